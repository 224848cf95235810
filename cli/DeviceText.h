// Words and numbers the command line shows about devices and transfers.
#pragma once

#include <cstdint>
#include <string>

#include "TransferCounters.h"
#include "zq645.h"

// "打开N#设备失败!" and the reason, in the window's words where it has them.
std::string OpenFailureMessage(int32_t index, int32_t reason);
// The reason alone, for list: ok, the window's status line, or why not.
std::string OpenReasonText(int32_t reason);
// Short machine name of an open reason for JSON: ok, no_permission, busy, ...
const char *OpenReasonKey(int32_t reason);

// Short machine names for JSON (the Chinese words are in LinkText.h).
const char *SpeedKey(int32_t speed);
const char *TypeKey(uint8_t type);
// "1.4.2", the ports from the root hub down.
std::string PortPathText(const ZQ645_DEVICE_INFO &info);

// What an outcome was, with the system's error when it gave one.
std::string TransferFailureText(LinkOutcome outcome, int32_t systemError);
// Short machine name of an outcome for JSON.
const char *OutcomeKey(LinkOutcome outcome);
// Transfers that failed, all kinds together.
uint64_t FailureCount(const TransferFigures &figures);
