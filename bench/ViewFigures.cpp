// The receive view's figures come from its own bench, run as a program of its
// own so that its memory figure sees a fresh process.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Measurements.h"

namespace {

// The first number after the figure's name on the line that names it.
bool FindFigure(const std::string &output, const std::string &name, double &value)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find(name);
        if (at == std::string::npos)
            continue;
        const char *rest = line.c_str() + at + name.size();
        while (*rest && !(std::isdigit(static_cast<unsigned char>(*rest)) || *rest == '.'))
            ++rest;
        char *end = nullptr;
        value = std::strtod(rest, &end);
        if (end != rest)
            return true;
    }
    return false;
}

}  // namespace

void MeasureView(const BenchOptions &options, Figures &figures)
{
    const std::string command = "'" + options.viewBench + "'" + (options.quick ? " --quick" : "") + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        figures.fail("view", "cannot run " + options.viewBench);
        return;
    }
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    const int status = pclose(pipe);
    if (status != 0) {
        figures.fail("view", options.viewBench + " failed:\n" + output);
        return;
    }
    double value = 0;
    if (FindFigure(output, "view_append_ratio", value))
        figures.add({"view_append_ratio", value, "", Goal::AtMost, 1.5});
    else
        figures.fail("view_append_ratio", "not in the view bench's output");
    if (FindFigure(output, "view_bytes_per_byte", value))
        figures.add({"view_bytes_per_byte", value, "", Goal::AtMost, 2});
    else
        figures.fail("view_bytes_per_byte", "not in the view bench's output");
}
