// How the form reads a number from a box's text.
#pragma once

#include <QStringView>

#include <cstdint>

// Only this many leading characters of a box take part in the read.
constexpr int NUMBER_TEXT_LIMIT = 63;

// Skips leading white space, takes an optional sign and at least one decimal
// digit, and stops at the first other character ("12abc" reads 12). Digits
// wrap modulo 2^32; a minus negates the result. Returns false when no digit
// follows the sign, which includes an empty or blank text.
bool ReadNumberText(QStringView text, uint32_t &value);
