// How often the program wakes while nobody uses it: each time one of its
// threads goes back to sleep the kernel counts a voluntary context switch.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "Measurements.h"
#include "ToolProcess.h"

namespace {

// Voluntary context switches of all the process's threads; -1 when gone.
long long SleepsSoFar(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    long long sum = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string key;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:") {
                long long count = 0;
                status >> count;
                sum += count;
                break;
            }
        }
    }
    closedir(dir);
    return sum;
}

}  // namespace

void MeasureIdle(const BenchOptions &options, Figures &figures)
{
    using namespace std::chrono;
    const seconds settle{options.quick ? 1 : 12};
    const seconds span{options.quick ? 1 : 10};
    ToolProcess tool;
    if (!StartTool(options.toolBinary, nullptr, tool)) {
        figures.fail("idle_wakeups_per_s", "cannot start " + options.toolBinary);
        return;
    }
    std::this_thread::sleep_for(settle);
    const long long before = SleepsSoFar(tool.pid);
    std::this_thread::sleep_for(span);
    const long long after = SleepsSoFar(tool.pid);
    EndTool(tool, true);
    if (before < 0 || after < before) {
        figures.fail("idle_wakeups_per_s", "the program ended while idle");
        return;
    }
    figures.add({"idle_wakeups_per_s", static_cast<double>(after - before) / span.count(), "1/s", Goal::AtMost, 1});
}
