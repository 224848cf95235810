// Whether a run passed, as its exit code, the summary and the JUnit report
// say it: a failure, a run cut short of its --count or --seconds, a
// threshold the figures missed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CtlOptions.h"

// What the run did, as the verdict reads it.
struct RunFigures {
    uint64_t done = 0;  // packets of the counted direction (loop, send: sent; recv: received)
    double seconds = 0;
    bool interrupted = false;  // a signal ended it
    bool failed = false;       // a transfer or a file failed
    bool loopbackOk = true;
    struct Way {
        const char *key;  // "out", "in"
        bool used = false;
        double bytesPerSecond = 0;  // over the run
    } out{"out"}, in{"in"};
    uint64_t errors = 0;  // failed transfers that counted against the run
    std::optional<uint64_t> lost;  // loop --verify: packets lost
    // stress: a run of planned steps, those run to their end, the bytes they verified.
    bool stepped = false;
    uint64_t stepsPlanned = 0;
    uint64_t stepsDone = 0;
    uint64_t bytesVerified = 0;
};

// One threshold the command line set, against its figure.
struct ThresholdResult {
    const char *key;        // "min_rate", "max_errors", "max_lost"
    const char *direction;  // min_rate: "out" or "in"; else null
    double limit;
    double figure;
    bool ok;
    std::string text;  // Chinese: the threshold, the figure and the limit
};

struct RunVerdict {
    int exitCode = 0;
    // An end condition (--count, --seconds, a plan's steps) was not reached,
    // or a run of steps verified nothing.
    bool incomplete = false;
    std::string incompleteText;  // Chinese, when incomplete
    std::vector<ThresholdResult> thresholds;  // every one set, in option order
    // The first threshold that failed; null when none did.
    const ThresholdResult *FailedThreshold() const;
};

RunVerdict JudgeRun(const CtlOptions &options, const RunFigures &figures);

// "30M", "500k", "1.5G", "1000": bytes per second, SI prefixes; false when not a positive rate.
bool ReadRate(const std::string &text, double &bytesPerSecond);
