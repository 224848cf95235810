// A transfer's outcome as the device library reports it, as the counters count it.
#pragma once

#include <cstdint>

#include "TransferCounters.h"

// From ZQ645GetLastTransferResult.
LinkOutcome OutcomeOfResult(int32_t result);
