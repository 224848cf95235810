// The calling thread's last transfer outcome and open failure, and the text
// copy the device facts share.
#include <cstring>

#include "backend.h"

namespace {
thread_local int32_t t_transferResult = ZQ645_RESULT_NONE;
thread_local int32_t t_systemError = 0;
thread_local int32_t t_openError = ZQ645_OPEN_OK;
}  // namespace

extern "C" {

void zq645_set_transfer_result(int32_t result, int32_t system_error)
{
    t_transferResult = result;
    t_systemError = system_error;
}

void zq645_set_transfer_done(uint32_t asked, uint32_t moved)
{
    zq645_set_transfer_result(moved >= asked ? ZQ645_RESULT_COMPLETE : ZQ645_RESULT_SHORT, 0);
}

void zq645_set_open_error(int32_t reason) { t_openError = reason; }

void zq645_copy_string(char *field, const char *text)
{
    size_t n = text ? std::strlen(text) : 0;
    if (n >= ZQ645_STRING_SIZE) {
        n = ZQ645_STRING_SIZE - 1;
        // Back off continuation bytes so no character is cut in half.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n > 0)
        std::memcpy(field, text, n);
    field[n] = '\0';
}

int32_t ZQ645GetLastTransferResult(void) { return t_transferResult; }
int32_t ZQ645GetLastSystemError(void) { return t_systemError; }
int32_t ZQ645GetLastOpenError(void) { return t_openError; }

}  // extern "C"
