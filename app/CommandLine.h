// The tool's command line, read before any window system exists, so that
// --help, --version and a wrong option work without a display.
#pragma once

#include <QString>
#include <QStringList>

#include "BackendStart.h"

#include <cstdint>
#include <utility>
#include <vector>

// --simulate, --sim-devices N and --usb-id VVVV:PPPP (repeatable): all the tool takes.
struct AppOptions : BackendChoice {};

struct CommandLine {
    enum Outcome { Run, Help, Version, Wrong };
    Outcome outcome = Run;
    AppOptions options;  // for Run
    QString text;        // help or version text for stdout, the fault for stderr
};

// Needs no application object; with one that has Qt's Chinese texts
// installed, the parser's own words are Chinese too.
CommandLine ReadCommandLine(const QStringList &arguments);

// false with a reason in error when an argument is not understood (also for
// --help and --version, which do not run the tool).
bool ParseAppOptions(const QStringList &arguments, AppOptions &options, QString &error);

// Prints what a command line that does not run the tool asks for; returns
// the exit code (0 for help and version, 2 for a wrong option).
int AnswerCommandLine(const CommandLine &commandLine);

// The one line for a start without a display, and whether the environment
// names one (an X11 or Wayland display, or a Qt platform of its own).
extern const char kNoDisplayText[];
bool DisplayInEnvironment();
