// Words and numbers the command line shows about devices and transfers.
#pragma once

#include <cstdint>
#include <string>

#include "LinkText.h"
#include "TransferCounters.h"
#include "zq645.h"

// "打开N#设备失败!" and the reason, in the words of OpenCodes.h.
std::string OpenFailureMessage(int32_t index, int32_t reason);

// Seconds as given: "30", "2.5".
std::string SecondsText(double seconds);

// Transfers that failed, all kinds together.
uint64_t FailureCount(const TransferFigures &figures);
