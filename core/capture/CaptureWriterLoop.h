// The writer's side of a capture: every text the tool publishes in the
// shared ring goes to the file, many at a time, until the tool is gone or
// done. Run by the zq640-capture helper (and, when a test replaces the write
// call, in a forked child of the tool).
#pragma once

#include "CaptureRing.h"

// The answers on `replies`.
constexpr char kCaptureRoomMade = 'R';
constexpr char kCaptureFinished = 'E';

// Holds the ring's lock of life, writes until the bell's pipe ends, and
// returns the process's exit code (0: everything written).
int RunCaptureWriter(int bell, int replies, int fileFd, capture_ring::Mapping ring);
