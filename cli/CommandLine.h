// The command line of zq640ctl: a subcommand, its arguments, and options
// accepted before or after it.
#pragma once

#include <QString>
#include <QStringList>

#include "CtlCommand.h"

// The outcome of reading the command line.
struct CtlParse {
    enum { Run, ShowText, UsageError } what = UsageError;
    QString text;                       // the help or version text, or what was wrong
    const CtlCommand *command = nullptr;  // with Run
};

// Reads `arguments` (program name first) into `options`.
CtlParse ParseCtlCommandLine(const QStringList &arguments, CtlOptions &options);
