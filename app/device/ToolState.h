// Process-wide state of the window, for the plug/unplug routine (which has no
// window pointer) and the totals shared with the workers.
#pragma once

#include <atomic>
#include <cstdint>

#include "DeviceSession.h"
#include "RecordState.h"
#include "zq645.h"

class CZQ640DebugToolDlg;

extern std::atomic<CZQ640DebugToolDlg *> g_hMainDlg;
extern std::atomic<int32_t> g_nDevIndex;
extern std::atomic<ZQ645_HANDLE> g_hDevice;
extern std::atomic<uint64_t> g_nDownTotal;
extern std::atomic<uint64_t> g_nUpTotal;
// The window's device, kept in g_nDevIndex and g_hDevice.
extern DeviceSession g_deviceSession;
