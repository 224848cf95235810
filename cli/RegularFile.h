// Files named on the command line that must be regular files: a FIFO would
// block in open (the stop signals are held by then), and a device node such
// as /dev/zero never ends.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

enum class FileRead { Ok, NotRegular, TooLarge, Unreadable };

// Reads a regular file of at most maxBytes; never blocks in open, and never
// reads more than maxBytes + 1.
FileRead ReadRegularFile(const std::string &path, int64_t maxBytes, std::vector<uint8_t> &bytes);

// Whether path names something an output file cannot be: a FIFO (its open
// blocks until someone reads), a socket or a directory. A regular file, a
// device such as /dev/null or /dev/full, or nothing yet are all fine.
bool IsUnfitForOutput(const std::string &path);
