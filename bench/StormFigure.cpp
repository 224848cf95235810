// The window's thread under the fault storm: the storm is a test of its own
// (tests/reliability), run here as a program; it prints its figures.
#include <cstdio>
#include <string>

#include "Measurements.h"
#include "ProgramOutput.h"

namespace {

// The number printed after `before` on the storm's summary line.
bool StormNumber(const std::string &output, const std::string &before, double &value)
{
    const size_t line = output.find("storm: ");
    if (line == std::string::npos)
        return false;
    const size_t at = output.find(before, line);
    if (at == std::string::npos || at > output.find('\n', line))
        return false;
    return std::sscanf(output.c_str() + at + before.size(), "%lf", &value) == 1;
}

}  // namespace

void MeasureStorm(const BenchOptions &options, Figures &figures)
{
    if (options.stormTest.empty()) {
        figures.fail("storm", "built without the tests, so without the storm");
        return;
    }
    const std::string command = std::string("ZQ_STORM_ACTIONS=") + (options.quick ? "50" : "1000") + " '" +
                                options.stormTest + "' --gtest_filter='FaultStorm.*'";
    std::string output;
    int exitCode = 0;
    if (!RunForOutput(command, output, exitCode) || exitCode != 0) {
        figures.fail("storm", "the storm failed:\n" + output);
        return;
    }
    double silence = 0;
    double bothRunning = 0;
    if (!StormNumber(output, "longest silence of the window's thread ", silence) ||
        !StormNumber(output, "both workers running after ", bothRunning)) {
        figures.fail("storm", "no figures in the storm's output:\n" + output);
        return;
    }
    figures.add({"storm_silence_ms", silence, "ms", Goal::AtMost, 1000});
    // The storm means to keep both workers busy most of the time.
    figures.add({"storm_both_running_pct", bothRunning, "%", Goal::AtLeast, 40});
}
