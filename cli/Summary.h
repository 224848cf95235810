// The summary printed at the end of a run: a JSON object on standard output
// with --json, else a few lines on standard error (standard output may be
// carrying the received data).
#pragma once

#include <QJsonObject>

#include <optional>
#include <string>

#include "LoopbackCheck.h"
#include "StressMatrix.h"
#include "Session.h"

struct RunResults {
    const LoopbackReport *loopback = nullptr;  // loop --verify
    bool loopbackOk = true;
    uint64_t captureRecords = 0;  // recv --capture
    std::string loopbackVerdict;  // what happened, in one line
    std::optional<uint64_t> lost;  // loop --verify: packets lost
    const std::vector<StressStep> *stress = nullptr;  // stress: its steps, in order
    uint32_t stressPacketSize = 0;
    const QJsonObject *figures = nullptr;  // a command's own figures, merged into the JSON summary
    // Another run of planned steps (bench: its cells, the round trips, the pace):
    // cut short of them, it is incomplete.
    uint64_t stepsPlanned = 0;
    uint64_t stepsDone = 0;
    uint64_t bytesChecked = 0;  // what those steps read back and accounted for
};

// Prints the summary; returns the exit code.
int FinishRun(Session &session, const char *command, const RunResults &results);

// For commands that end before any transfer: the exit code and why.
int FinishEarly(const CtlOptions &options, const char *command, int exitCode, const std::string &error);

// While one lives, PrintJson on its thread keeps the object in `into`
// instead of printing it (--all gathers every device's summary).
class CollectSummary {
public:
    explicit CollectSummary(QJsonObject &into);
    ~CollectSummary();
    CollectSummary(const CollectSummary &) = delete;
    CollectSummary &operator=(const CollectSummary &) = delete;
};

// Writes a JSON object (one line) to standard output.
void PrintJson(const QJsonObject &object);
