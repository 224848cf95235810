// The subcommands; each returns the exit code.
#pragma once

#include "CtlOptions.h"

int RunList(const CtlOptions &options);
int RunInfo(const CtlOptions &options);
int RunSend(const CtlOptions &options);
int RunRecv(const CtlOptions &options);
int RunLoop(const CtlOptions &options);
