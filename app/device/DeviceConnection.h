// The plug/unplug routine the library calls, and the window's way out of it.
#pragma once

#include <cstdint>

class CZQ640DebugToolDlg;

// 3: a device arrived; 0: a device was removed, which closes an open
// connection and returns once the close has run. Any thread but the window's.
void DeviceNotify(int32_t event);

// Stops the routine from reaching this window; returns once no call of it is
// still using the window. The window's thread, before the window goes.
void DetachMainDialog(CZQ640DebugToolDlg *dialog);
