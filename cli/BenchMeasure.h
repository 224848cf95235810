// The transfers of zq640ctl bench on an open session, through its taps.
// Each returns false when a transfer failed or the run was stopped.
#pragma once

#include <cstdint>
#include <vector>

#include "BenchFigures.h"

class Session;

// One cell of the table, timed for `seconds` (longer when its first transfer
// takes longer), then the device drained: every byte written is read back
// before it returns.
//   Out:  `depth` writers, the echo read with ZQ645_DEFAULT_IN_FLIGHT reads in flight;
//   In:   ZQ645_DEFAULT_IN_FLIGHT writers keeping the device fed, reads with `depth` in flight;
//   Loop: one writer at most `depth` transfers ahead of the reads, reads
//         with `depth` in flight.
// With completionsUs set, the time of each read's end (from the cell's start).
bool MeasureCell(Session &session, BenchCell &cell, double seconds, std::vector<double> *completionsUs = nullptr);

// Round trips of one `size`-byte packet: written, then read back whole.
// At most `count`, for at most `seconds`.
bool MeasurePings(Session &session, uint32_t size, uint32_t count, double seconds, std::vector<double> &samplesUs);
