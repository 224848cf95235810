#pragma once

#include <chrono>
#include <string>

struct BenchOptions {
    bool quick = false;                          // a moment per figure, so the bench cannot rot
    std::chrono::milliseconds run{3000};         // each timed transfer run
    std::chrono::milliseconds warmUp{300};
    int closeRepeats = 7;
    int startupRepeats = 7;
    std::string toolBinary;                      // the real program, for the start-up figure
    std::string ctlBinary;                       // zq640ctl, for its figures
    std::string viewBench;                       // the receive view's own bench
    std::string stormTest;                       // the fault storm's test program, if built
    std::string jsonPath;
    std::string only;                            // one group of figures, for profiling
    std::string skip;                            // a group measured elsewhere
};
