#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchWindow.h"
#include "Measurements.h"
#include "ToolProcess.h"

namespace {

// The program prints this line at its first paint and ends, when asked to.
const char kMarker[] = "first-paint";
const char kAskVariable[] = "ZQ640_EXIT_AFTER_FIRST_PAINT=1";

// Milliseconds from the spawn to the marker; negative when it never came.
double TimeOneStart(const std::string &binary)
{
    const auto start = BenchClock::now();
    ToolProcess tool;
    if (!StartTool(binary, kAskVariable, tool))
        return -1;
    std::string printed;
    double elapsedMs = -1;
    char chunk[256];
    ssize_t got;
    while ((got = read(tool.output, chunk, sizeof chunk)) > 0) {
        printed.append(chunk, static_cast<size_t>(got));
        if (elapsedMs < 0 && printed.find(kMarker) != std::string::npos)
            elapsedMs = SecondsSince(start) * 1000;
    }
    return EndTool(tool, false) ? elapsedMs : -1;
}

}  // namespace

void MeasureStartup(const BenchOptions &options, Figures &figures)
{
    std::vector<double> times;
    for (int i = 0; i < options.startupRepeats; ++i) {
        const double ms = TimeOneStart(options.toolBinary);
        if (ms < 0) {
            figures.fail("startup_ms", "the program did not report its first paint: " + options.toolBinary);
            return;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    figures.add({"startup_ms", times[times.size() / 2], "ms", Goal::AtMost, 300});
    figures.add({"startup_max_ms", times.back(), "ms"});
}
