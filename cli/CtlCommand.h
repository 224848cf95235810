// A subcommand of zq640ctl as data: its arguments, its options and their
// checks, its help, and what runs it. Each lives in the subcommand's own
// file; CommandTable.cpp lists them.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <span>

#include "CtlOptions.h"

struct CtlOption {
    enum Need { Optional, Required, OneOf };  // OneOf: exactly one of the command's OneOf options
    const char *name;
    const char *description;  // UTF-8
    const char *valueName = nullptr;  // null: a switch
    Need need = Optional;
};

struct CtlArgument {
    const char *name;
    const char *description;  // UTF-8
};

// What a command's check reads: the options as parsed, and the arguments
// after the command's name.
struct CtlArguments {
    const QCommandLineParser &parser;
    QStringList positional;
    QStringList command;  // what came after "--", for a command that takes one

    bool IsSet(const char *name) const { return parser.isSet(QLatin1String(name)); }
    QString Value(const char *name) const { return parser.value(QLatin1String(name)); }
    QStringList Values(const char *name) const { return parser.values(QLatin1String(name)); }
};

struct CtlCommand {
    const char *name;
    const char *summary;  // UTF-8, one line
    std::span<const CtlArgument> arguments = {};
    std::span<const CtlOption> options = {};
    // Fills the command's settings; what is wrong, empty when nothing is.
    QString (*check)(const CtlArguments &arguments, CtlOptions &options) = nullptr;
    int (*run)(const CtlOptions &options) = nullptr;  // the exit code
    // Whether the run has loops for Ctrl+C and SIGTERM to stop; without
    // them a signal ends the process at once.
    bool runsLoops = true;
    // Takes a zq640ctl command line after "--" (record, replay).
    bool takesCommand = false;
    // Uses the device library in this process (replay runs another that does).
    bool usesDevice = true;
};
