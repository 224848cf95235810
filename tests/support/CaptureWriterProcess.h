// Finding a capture's writer process (zq640-capture) among the children of
// a process, to kill or stop it as a fault would.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<pid_t> CaptureWriterPids(pid_t parent)
{
    std::vector<pid_t> writers;
    const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return writers;
    while (const dirent *task = readdir(dir)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream children(tasks + "/" + task->d_name + "/children");
        pid_t child;
        while (children >> child) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "zq640-capture")
                writers.push_back(child);
        }
    }
    closedir(dir);
    return writers;
}

// The one-letter state of a process (R, S, T, Z, ...), 0 when it is gone.
inline char ProcessState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}
