// A capture's writer process outlives the tool it writes for. A test that
// ends or kills the tool adopts such orphans and waits for them before it
// reads the file.
#pragma once

#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>

inline bool AdoptOrphans()
{
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// True once every process this one started or adopted has ended (at most
// `limit`); each is reaped.
inline bool WaitForDescendants(std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
        if (reaped < 0 && errno == ECHILD)
            return true;
        if (reaped > 0)
            continue;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
