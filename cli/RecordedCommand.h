// The subcommand record runs and replay runs again: which ones can be
// recorded, its check, and its command line with the device index put in.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "CtlCommand.h"

// Checks `command` (the subcommand and its arguments, without the index) as
// zq640ctl would read it for the device at `index`, into `settings`; what is
// wrong, empty when nothing is.
QString CheckRecordedCommand(const QStringList &command, int32_t index, CtlOptions &settings);

// The subcommand's name, the index, then its arguments.
QStringList WithIndex(const QStringList &command, int32_t index);

// The command after "--", as CtlOptions keeps it and back.
std::vector<std::string> CommandWords(const QStringList &command);
QStringList CommandList(const std::vector<std::string> &words);
