// Whether a failed transfer is one the user is not told about.
#pragma once

class CZQ640DebugToolDlg;

// The connection is being closed, or its device is gone: a removal fails the
// transfers at once, before its notice has closed the connection.
bool ConnectionEnding(const CZQ640DebugToolDlg &dlg);
