#include "ConnectionEnding.h"

#include "CZQ640DebugToolDlg.h"
#include "ToolState.h"

bool ConnectionEnding(const CZQ640DebugToolDlg &dlg, ZQ645_HANDLE usedChannel, ZQ645_HANDLE currentChannel)
{
    return dlg.m_bClosing || usedChannel != currentChannel || !ZQ645GetDeviceName(g_nDevIndex);
}
