// Why an open failed, on the window's status line: the words of the reason's
// row in OpenCodes.h, which the command line says too.
#pragma once

#include <cstdint>

// The line for a ZQ645GetLastOpenError reason the user can fix (no
// permission, interface busy), else null.
const char *OpenFailureText(int32_t reason);
