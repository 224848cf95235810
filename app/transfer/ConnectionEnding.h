// Whether a failed transfer is one the user is not told about.
#pragma once

#include "zq645.h"

class CZQ640DebugToolDlg;

// The connection the transfer went through is being closed, or was closed
// already (the window's channel is no longer the one used: a new connection
// may have lowered the closing flag by now), or its device is gone: a removal
// fails the transfers at once, before its notice has closed the connection.
bool ConnectionEnding(const CZQ640DebugToolDlg &dlg, ZQ645_HANDLE usedChannel, ZQ645_HANDLE currentChannel);
