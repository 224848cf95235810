// Whether a replay gave what the recorded run gave: the same transfers, the
// same standard output byte for byte and the same exit code, from a command
// that ended by itself.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

#include "ChildRun.h"
#include "PcapTransfers.h"
#include "RecordFiles.h"

struct ReplayFacts {
    RecordedRun recorded;
    QByteArray recordedOut;
    std::vector<PcapTransfer> recordedTransfers;
    ChildRunEnd end;                 // of umockdev-run
    std::optional<int> commandExit;  // as the replayed command itself reported it; none: it did not end by itself
    std::optional<std::vector<PcapTransfer>> replayedTransfers;  // none: its pcap could not be read
    int64_t boundMs = 0;
};

// What differs, one line each; empty when the replay matches.
QStringList ReplayDifferences(const ReplayFacts &facts);

// Where two outputs first differ, in words; empty when they are the same.
QString OutputDifference(const QByteArray &recorded, const QByteArray &replayed);
