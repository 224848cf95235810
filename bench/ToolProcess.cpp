#include "ToolProcess.h"

#include <cstring>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool StartTool(const std::string &binary, const char *variable, ToolProcess &process)
{
    std::vector<std::string> variables;
    for (char **entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0)
            variables.emplace_back(*entry);
    variables.emplace_back("QT_QPA_PLATFORM=offscreen");
    if (variable)
        variables.emplace_back(variable);
    std::vector<char *> envp;
    for (std::string &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = binary;
    std::string simulate = "--simulate";
    char *argv[] = {program.data(), simulate.data(), nullptr};

    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&process.pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    process.output = out[0];
    return true;
}

bool EndTool(ToolProcess &process, bool stop)
{
    if (stop)
        kill(process.pid, SIGTERM);
    close(process.output);
    int status = 0;
    waitpid(process.pid, &status, 0);
    return !stop && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
