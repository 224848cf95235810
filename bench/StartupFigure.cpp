#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchWindow.h"
#include "Measurements.h"

extern char **environ;

namespace {

// The program prints this line at its first paint and ends, when asked to.
const char kMarker[] = "first-paint";
const char kAskVariable[] = "ZQ640_EXIT_AFTER_FIRST_PAINT=1";

// Milliseconds from the spawn to the marker; negative when it never came.
double TimeOneStart(const std::string &binary)
{
    std::vector<std::string> variables;
    for (char **entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0)
            variables.emplace_back(*entry);
    variables.emplace_back("QT_QPA_PLATFORM=offscreen");
    variables.emplace_back(kAskVariable);
    std::vector<char *> envp;
    for (std::string &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = binary;
    std::string simulate = "--simulate";
    char *argv[] = {program.data(), simulate.data(), nullptr};

    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    const auto start = BenchClock::now();
    const int spawned = posix_spawn(&child, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return -1;
    }
    std::string printed;
    double elapsedMs = -1;
    char chunk[256];
    ssize_t got;
    while ((got = read(out[0], chunk, sizeof chunk)) > 0) {
        printed.append(chunk, static_cast<size_t>(got));
        if (elapsedMs < 0 && printed.find(kMarker) != std::string::npos)
            elapsedMs = SecondsSince(start) * 1000;
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsedMs : -1;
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
