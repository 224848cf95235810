// Whether a thread of this process is in the kernel waiting to write to a
// file: the moment a test knows a write is blocked, without guessing a time.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

// A thread waits in poll(2) to write to `path`: the descriptor it waits on is
// copied from its own request.
inline bool SomeThreadWaitsToWrite(const std::string &path)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        unsigned long fds = 0, count = 0;
        if (!(syscall >> number >> std::hex >> fds >> count) || (number != SYS_poll && number != SYS_ppoll) ||
            count != 1)
            continue;
        pollfd waited{};
        iovec to{&waited, sizeof waited};
        iovec from{reinterpret_cast<void *>(fds), sizeof waited};
        if (process_vm_readv(getpid(), &to, 1, &from, 1, 0) != sizeof waited || !(waited.events & POLLOUT))
            continue;
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(waited.fd), error) == path)
            return true;
    }
    return false;
}
