// Waiting on the window's thread for work that needs that thread.
#pragma once

#include <functional>

// Serves the calling thread's events until done() holds.
void ServeEventsUntil(const std::function<bool()> &done);
