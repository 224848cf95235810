// The capture file: an append-only text file of capture runs (header,
// one record per received packet, trailer). Every text lands whole at the
// end of the file, also when another writer has extended it, so that a run
// cut short never leaves half a record. A file on disk is written by a
// process of its own (CaptureWriter), which outlives a killed tool: each text
// is formatted into the memory it writes from. Other files (pipes, devices)
// take one write call per text. A pipe's writes wait
// for room without end until LimitWaits is called.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "CaptureAppend.h"
#include "CaptureWriter.h"
#include "PayloadText.h"
#include "zq645.h"

struct CaptureTime {
    int year, month, day;
    int hour, minute, second, millisecond;
};

// Local time now, to the millisecond. The calendar is worked out once a
// second on each thread; the rest comes from the clock.
CaptureTime LocalCaptureTime();

// The most a record's text can take: its prefix and the dump line of
// ZQ645_MAX_READ bytes.
constexpr size_t kLargestRecordText = 128 + DumpLineLength(ZQ645_MAX_READ);

// Writes the text of a record (its prefix, its dump line) of at most
// ZQ645_MAX_READ bytes at `out`, which holds kLargestRecordText + 1
// characters; returns its size.
size_t FormatCaptureRecord(char *out, uint64_t recordNo, const CaptureTime &time, const uint8_t *bytes,
                           size_t byteCount);

// Waits for a capture write under way and holds every later one, for good.
// Called just before the process ends: the end of a process can cut a write
// to a pipe or device short. A write that does not return within about a
// second (a pipe nobody reads) is given up on.
void StopCaptureWrites();

// How long a capture may still wait for its file once its run is to end.
constexpr std::chrono::milliseconds kCaptureWaitAfterStop{1500};

class CaptureFile {
public:
    CaptureFile() = default;
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;
    ~CaptureFile();

    // Opens the file for appending, creating it when missing; never truncates
    // (but cuts a torn last text of ours off a file on disk). A FIFO nobody
    // reads is waited for about a second, then refused.
    bool Open(const char *path);
    bool IsOpen() const { return m_fd >= 0 || m_writer.Running(); }
    // Waits until every text so far is in the file. False unless all are.
    bool Flush();
    // False unless every text since Open is in the file.
    bool Close();

    // Each returns false when the text, or one before it, could not be
    // written: a file on disk reports a failure when its writer has met it,
    // a text or more later (Flush and Close always do). A text that fails
    // part-way is cut off the file again, unless the file grew meanwhile.
    bool WriteHeader(const CaptureTime &time);
    // The record of a packet of at most ZQ645_MAX_READ bytes: its prefix and
    // its dump line.
    bool WriteRecord(uint64_t recordNo, const CaptureTime &time, const uint8_t *bytes, size_t byteCount);
    bool WriteTrailer();

    // From any thread, when the run is to end: every wait for the file from
    // `wait` after now gives up, failing its text or the Close.
    void LimitWaits(std::chrono::milliseconds wait);
    // Records of this file's texts known to be in the file; after Close, all
    // of them that reached it.
    uint64_t RecordsWritten() const { return m_recordsWritten + m_writer.RecordsWritten(); }

private:
    static constexpr size_t kPrefixSize = 128;
    static constexpr size_t kLargestText = kLargestRecordText;
    static_assert(kLargestText <= CaptureWriter::kLargestText, "a record fits the writer's room");

    // Where the next text is made, the capture's lock taken; nullptr (the
    // lock let go) when it cannot be written.
    char *BeginText();
    // Writes the text of `size` bytes made at BeginText and lets the lock go.
    bool EndText(char *text, size_t size, bool record = false);
    bool WriteToPipe(const char *text, size_t size);

    CaptureWriter m_writer;
    int m_fd = -1;  // written here when there is no writer
    bool m_pipe = false;  // m_fd is a pipe or FIFO, non-blocking
    bool m_allWritten = true;
    uint64_t m_recordsWritten = 0;  // written here
    CaptureWait m_wait;
    // The text when there is no writer.
    char m_text[kLargestText + 1];
};
