// Finding a capture's writer process (zq640-capture) among the children of
// a process, to kill or stop it as a fault would.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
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
