// Bounded polling for tests: generous limits, short naps, no assumption of speed.
#ifndef TESTS_USB_WAIT_FOR_H
#define TESTS_USB_WAIT_FOR_H

#include <chrono>
#include <thread>

// Polls `condition` until it holds or `seconds` pass.
template <typename Condition> bool WaitFor(Condition condition, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

#endif
