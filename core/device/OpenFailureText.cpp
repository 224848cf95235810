/*
 * Gives a reason's text only when its row is flagged for the status line.
 */
#include "OpenFailureText.h"

#include "OpenCodes.h"

const char *OpenFailureText(int32_t reason)
{
    const OpenCode &code = OpenCodeOf(reason);
    return code.onStatusLine ? code.text : nullptr;
}
