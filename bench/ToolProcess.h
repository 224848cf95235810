// The real program started on the simulated bus, offscreen, as a user would
// start it, for the figures that need a process of its own.
#pragma once

#include <string>

#include <sys/types.h>

struct ToolProcess {
    pid_t pid = -1;
    int output = -1;  // the program's standard output
};

// Starts `binary --simulate`; `variable` ("NAME=value") joins its environment
// when given. False when it could not be started.
bool StartTool(const std::string &binary, const char *variable, ToolProcess &process);
// Ends it (SIGTERM when `stop`) and waits; true when it exited with 0.
bool EndTool(ToolProcess &process, bool stop);
