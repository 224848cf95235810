// Every figure the tool must reach, in one run: a table, and with --json FILE
// one JSON object of "name": number pairs. --quick runs each for a moment.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

#include "BenchOptions.h"
#include "Figures.h"
#include "Measurements.h"

namespace {

bool ParseOptions(int argc, char **argv, BenchOptions &options)
{
    options.toolBinary = ZQ_TOOL_BINARY;
    options.ctlBinary = ZQ_CTL_BINARY;
    options.viewBench = ZQ_VIEW_BENCH;
    options.stormTest = ZQ_STORM_TEST;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick") {
            options.quick = true;
            options.run = std::chrono::milliseconds(150);
            options.warmUp = std::chrono::milliseconds(20);
            options.closeRepeats = 1;
            options.startupRepeats = 1;
        } else if (arg == "--json" && hasValue) {
            options.jsonPath = argv[++i];
        } else if (arg == "--tool" && hasValue) {
            options.toolBinary = argv[++i];
        } else if (arg == "--skip" && hasValue) {
            options.skip = argv[++i];
        } else if (arg == "--only" && hasValue) {
            options.only = argv[++i];
        } else if (arg == "--view-bench" && hasValue) {
            options.viewBench = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    BenchOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: tool_bench [--quick] [--json FILE] [--tool PROGRAM] [--view-bench PROGRAM]\n"
                     "                  [--only GROUP] [--skip GROUP]\n"
                     "groups: upload cli download close view startup link storm idle\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const struct {
        const char *name;
        void (*measure)(const BenchOptions &, Figures &);
    } groups[] = {{"upload", MeasureUpload}, {"cli", MeasureCli},         {"download", MeasureDownload},
                  {"close", MeasureClose},   {"view", MeasureView},       {"startup", MeasureStartup},
                  {"link", MeasureLink},     {"storm", MeasureStorm},     {"idle", MeasureIdle}};
    Figures figures;
    for (const auto &group : groups)
        if ((options.only.empty() || options.only == group.name) && options.skip != group.name)
            group.measure(options, figures);

    std::printf("%s\n", options.quick ? "quick run: figures are not meaningful" : "");
    figures.printTable(stdout);
    std::printf("%d goal(s) missed\n", figures.missed());
    if (!options.jsonPath.empty() && !figures.writeJson(options.jsonPath)) {
        std::fprintf(stderr, "cannot write %s\n", options.jsonPath.c_str());
        return 1;
    }
    // Missed goals are figures, not failures; a figure not measured is one.
    return figures.failed() ? 1 : 0;
}
