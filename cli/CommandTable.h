// zq640ctl's subcommands, one row each, and the run of the one chosen.
#pragma once

#include <QString>

#include <span>

#include "CtlCommand.h"

std::span<const CtlCommand *const> CtlCommands();
// Null when no subcommand has that name.
const CtlCommand *FindCtlCommand(const QString &name);

int RunCtlCommand(const CtlCommand &command, const CtlOptions &options);
