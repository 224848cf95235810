#include "ToolState.h"

std::atomic<CZQ640DebugToolDlg *> g_hMainDlg{nullptr};
std::atomic<int32_t> g_nDevIndex{0};
std::atomic<ZQ645_HANDLE> g_hDevice{0};
std::atomic<uint64_t> g_nDownTotal{0};
std::atomic<uint64_t> g_nUpTotal{0};
DeviceSession g_deviceSession(g_nDevIndex, g_hDevice);
