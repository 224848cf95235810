// The two worker thread procedures; param is the window. The start command
// raises the worker's running flag and m_nLiveWorkers before the start; the
// worker lowers m_nLiveWorkers as its very last action.
#pragma once

// Size of the download worker's data text buffer.
constexpr int DOWN_TEXT_SIZE = 512;

unsigned DownloadThread(void *param);
unsigned UploadThread(void *param);
