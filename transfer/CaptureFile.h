// The capture file: an append-only text file of capture runs (header,
// one record per received packet, trailer). Every write lands at the end of
// the file, also when another writer has extended it, and a record goes out
// in one write call so that a run cut short never leaves half a record.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "PayloadText.h"
#include "zq645.h"

struct CaptureTime {
    int year, month, day;
    int hour, minute, second, millisecond;
};

// Local time now, to the millisecond. The calendar is worked out once a
// second on each thread; the rest comes from the clock.
CaptureTime LocalCaptureTime();

// Waits for a capture write under way and holds every later one, for good.
// Called just before the process ends: the end of a process can cut a write
// short between pages, which would leave half a record. A write that does
// not return within about a second (a pipe nobody reads) is given up on.
void StopCaptureWrites();

// The system call every capture write goes through. Tests put another in its
// place to act out a disk that fills up part-way; nullptr restores write(2).
using CaptureWriteCall = ssize_t (*)(int fd, const void *data, size_t size);
void SetCaptureWriteCall(CaptureWriteCall call);

class CaptureFile {
public:
    CaptureFile() = default;
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;
    ~CaptureFile();

    // Opens the file for appending, creating it when missing; never truncates.
    bool Open(const char *path);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    // Each returns false unless everything was written. A text that fails
    // part-way is cut off the file again, unless the file grew meanwhile.
    bool WriteHeader(const CaptureTime &time);
    // The record of a packet of at most ZQ645_MAX_READ bytes: its prefix and
    // its dump line.
    bool WriteRecord(uint64_t recordNo, const CaptureTime &time, const uint8_t *bytes, size_t byteCount);
    bool WriteTrailer();

private:
    static constexpr size_t kPrefixSize = 128;

    bool WriteAll(const char *data, size_t size);
    void CutBack(off_t start, size_t written);

    int m_fd = -1;
    char m_record[kPrefixSize + DumpLineLength(ZQ645_MAX_READ) + 1];
};
