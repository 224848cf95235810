// The two worker thread procedures; param is the window. The start command
// raises the worker's running flag and m_nLiveWorkers before the start; the
// worker lowers m_nLiveWorkers as its very last action.
#pragma once

#include <cstdint>

// Longest pause after a download pass, in milliseconds (the form's bound).
constexpr uint32_t MAX_DOWN_INTERVAL = 5000;
// Size of the download worker's data text buffer.
constexpr int DOWN_TEXT_SIZE = 512;

unsigned DownloadThread(void *param);
unsigned UploadThread(void *param);
