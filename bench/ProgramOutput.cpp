#include "ProgramOutput.h"

#include <cstdio>

#include <sys/wait.h>

bool RunForOutput(const std::string &command, std::string &output, int &exitCode)
{
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status))
        return false;
    exitCode = WEXITSTATUS(status);
    return true;
}
