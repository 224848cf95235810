// The process-wide counters both front ends draw from: the random packets'
// sequence byte and the capture records' numbers.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> g_nRandSeq;
extern std::atomic<uint64_t> g_nRecordNo;
