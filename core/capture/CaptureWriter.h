// The writer process of a capture file on disk. A buffered write to a file
// can stop between two pages when the process is killed, leaving half a
// record. So each text goes, in one write to a pipe, to a process of our own
// that writes only whole texts to the file, many at a time, and still writes
// what it was handed when the tool is killed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <limits.h>
#include <sys/types.h>

#include "CaptureWait.h"

class CaptureWriter {
public:
    // A text goes over the pipe after a header of its size, all of it in one
    // write of at most PIPE_BUF bytes, which a pipe takes whole or not at all.
    static constexpr size_t kHeaderSize = sizeof(uint32_t);
    static constexpr size_t kLargestText = PIPE_BUF - kHeaderSize;

    CaptureWriter() = default;
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;
    ~CaptureWriter() { Finish(); }

    // Starts the process on `fileFd` (open read-write), which it then owns:
    // closed here on success, left open on failure. A torn last text a
    // killed writer left is cut off first, unless another writer of ours
    // is at work on the file.
    bool Start(int fileFd);
    bool Running() const { return m_pid > 0; }

    // Hands over the text of `size` bytes at frame + kHeaderSize (at most
    // kLargestText); `record` counts it in RecordsWritten once written.
    // False when the writer has failed or gone.
    bool Hand(char *frame, size_t size, bool record);
    // Waits until everything handed over is in the file; false when not.
    bool Flush();
    // Ends the process once it has written everything; false when it failed
    // or did not end by the deadline (left to end on its own).
    bool Finish();
    // Records in the file, as far as the writer has told; kept after Finish.
    uint64_t RecordsWritten() const;
    // Every wait for the writer gives up at `deadline`; from any thread.
    void LimitWaits(CaptureWait::Clock::time_point deadline) { m_wait.SetDeadline(deadline); }

    struct Shared {
        std::atomic<bool> failed{false};  // set when the writer stops on a failure
        std::atomic<uint64_t> records{0};  // records it has written
    };

private:
    bool HandFrame(const char *frame, size_t size);
    bool WaitForRoom();
    char ReadAnswer();

    pid_t m_pid = -1;
    Shared *m_shared = nullptr;  // shared with the writer
    int m_file = -1;     // the file, kept to cut off what a killed writer tore
    int m_texts = -1;    // our end of the text pipe, non-blocking
    int m_replies = -1;  // answers to Flush; the end of the file when the writer goes
    uint64_t m_recordsWritten = 0;  // at Finish
    CaptureWait m_wait;
};
