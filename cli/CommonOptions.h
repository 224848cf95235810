// The options every subcommand takes, before or after its name.
#pragma once

#include <span>

#include "CtlCommand.h"

std::span<const CtlOption> CommonOptions();

// Fills the common settings; what is wrong, empty when nothing is.
QString ReadCommonOptions(const CtlArguments &arguments, CtlOptions &options);
