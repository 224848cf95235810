#include "RecordState.h"

std::atomic<int32_t> g_nRandSeq{0};
std::atomic<uint64_t> g_nRecordNo{0};
