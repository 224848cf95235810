// A program run to its end by record and replay: its output kept, Ctrl+C and
// SIGTERM passed on to it, and (for replay) a bound after which it and every
// process it started are killed.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>

struct ChildRunSettings {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    bool echo = false;       // also pass its output on as it comes
    bool ownGroup = false;   // a process group of its own, killed whole at the bound
    int64_t boundMs = 0;     // 0: none
};

struct ChildRunEnd {
    bool started = false;
    bool exited = false;   // ended by itself, not killed by a signal
    int exitCode = -1;     // when exited
    bool pastBound = false;
    bool interrupted = false;  // a stop signal came and was passed on
    int64_t elapsedMs = 0;
    QByteArray out, err;
};

// Needs the stop signals held (HoldStopSignals), as main does.
ChildRunEnd RunChild(const ChildRunSettings &settings);
