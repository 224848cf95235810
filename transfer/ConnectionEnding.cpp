#include "ConnectionEnding.h"

#include "CZQ640DebugToolDlg.h"
#include "ToolState.h"

bool ConnectionEnding(const CZQ640DebugToolDlg &dlg)
{
    return dlg.m_bClosing || !ZQ645GetDeviceName(g_nDevIndex);
}
