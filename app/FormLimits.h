// Bounds the form checks on input; the workers hold to them too.
#pragma once

#include <cstdint>

// Longest pause after a download pass, in milliseconds.
constexpr uint32_t MAX_DOWN_INTERVAL = 5000;
