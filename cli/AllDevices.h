// --all: one run of a transfer command on every selected device at once,
// a thread each, and one summary of them all.
#pragma once

#include "CtlCommand.h"

inline constexpr CtlOption kAllOption{"all", "在每个所选的设备上同时运行（每个设备一个线程），此时不写 INDEX"};

// Runs `run` once per device the selector matches (INDEX ignored). The
// exit code is 0 when every run passed, else the one code they all ended
// with, else 1.
int RunOnEveryDevice(const CtlOptions &options, const char *command, int (*run)(const CtlOptions &));
