// The ASCII names of outcomes and open reasons: the command line's JSON
// keys, kept here so that every program that prints them says the same.
#include <cstddef>

#include "zq645.h"

namespace {

struct Name {
    int32_t value;
    const char *name;
};

constexpr Name kResultNames[] = {
    {ZQ645_RESULT_NONE, "none"},
    {ZQ645_RESULT_COMPLETE, "complete"},
    {ZQ645_RESULT_SHORT, "short"},
    {ZQ645_RESULT_STALL, "stalled"},
    {ZQ645_RESULT_OVERFLOW, "overflow"},
    {ZQ645_RESULT_NO_DEVICE, "device_gone"},
    {ZQ645_RESULT_ABORTED, "aborted"},
    {ZQ645_RESULT_NO_ENDPOINT, "no_endpoint"},
    {ZQ645_RESULT_FAILED, "other"},
    {ZQ645_RESULT_TIMEOUT, "timeout"},
};

constexpr Name kOpenErrorNames[] = {
    {ZQ645_OPEN_OK, "ok"},
    {ZQ645_OPEN_NO_DEVICE, "no_device"},
    {ZQ645_OPEN_ALREADY_OPEN, "already_open"},
    {ZQ645_OPEN_NO_PERMISSION, "no_permission"},
    {ZQ645_OPEN_BUSY, "busy"},
    {ZQ645_OPEN_FAILED, "failed"},
};

template <std::size_t N>
const char *NameOf(const Name (&names)[N], int32_t value)
{
    for (const Name &entry : names)
        if (entry.value == value)
            return entry.name;
    return "unknown";
}

}  // namespace

extern "C" {

const char *ZQ645ResultName(int32_t result) { return NameOf(kResultNames, result); }
const char *ZQ645OpenErrorName(int32_t reason) { return NameOf(kOpenErrorNames, reason); }

}  // extern "C"
