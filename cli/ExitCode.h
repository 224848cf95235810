// zq640ctl's exit codes, as --help and the README give them.
#pragma once

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // loopback mismatch, transfer failure
inline constexpr int kExitUsage = 2;     // the command line is wrong
inline constexpr int kExitNoDevice = 3;  // no such device, no access
