// Why an open failed, in the words of the window's status line: shared by the
// window and the command line so that both say the same.
#pragma once

#include <cstdint>

// The line for a ZQ645GetLastOpenError reason the user can fix (no
// permission, interface busy), else null.
const char *OpenFailureText(int32_t reason);
