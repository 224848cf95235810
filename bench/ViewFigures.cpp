// The receive view's figures come from its own bench, run as a program of its
// own so that its memory figure sees a fresh process.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Measurements.h"
#include "ProgramOutput.h"

namespace {

// The view bench prints "label   value  goal" with the label in 52 columns.
constexpr size_t kLabelColumns = 52;

// The value on the line whose label starts with labelStart.
bool FindFigure(const std::string &output, const std::string &labelStart, double &value)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, labelStart.size(), labelStart) != 0 ||
            line.size() <= kLabelColumns)
            continue;
        const char *text = line.c_str() + kLabelColumns;
        char *end = nullptr;
        value = std::strtod(text, &end);
        return end != text;
    }
    return false;
}

}  // namespace

void MeasureView(const BenchOptions &options, Figures &figures)
{
    const std::string command = "'" + options.viewBench + "'" + (options.quick ? " --quick" : "");
    std::string output;
    int exitCode = 0;
    // The view bench exits 3 when it measured everything and missed a goal:
    // its figures are read, and the goals judged here, as for every figure.
    if (!RunForOutput(command, output, exitCode) || (exitCode != 0 && exitCode != 3)) {
        figures.fail("view", options.viewBench + " failed:\n" + output);
        return;
    }
    const struct {
        const char *labelStart;
        Figure figure;
    } wanted[] = {
        {"ratio full / empty (64-byte lines)", {"view_append_ratio", 0, "", Goal::AtMost, 1.5}},
        {"ratio full / empty (1026-byte lines)", {"view_append_ratio_1026", 0, "", Goal::AtMost, 1.5}},
        {"memory growth / bytes received", {"view_bytes_per_byte", 0, "", Goal::AtMost, 2}},
        {"paint one frame, ", {"view_paint_frame_us", 0, "us"}},
    };
    for (const auto &w : wanted) {
        Figure figure = w.figure;
        if (FindFigure(output, w.labelStart, figure.value))
            figures.add(figure);
        else
            figures.fail(figure.name, "not in the view bench's output:\n" + output);
    }
}
