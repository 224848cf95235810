// The writer process of a capture file on disk. A buffered write to a file
// can stop between two pages when the process is killed, leaving half a
// record. So each text is formatted into a ring of memory shared with a
// process of our own (zq640-capture) and published whole; that process
// writes only whole published texts to the file, many at a time, and still
// writes every one of them when the tool is killed. Should the writer be
// killed instead, the tool writes what it left.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "CaptureRing.h"
#include "CaptureWait.h"

class CaptureWriter {
public:
    static constexpr size_t kLargestText = capture_ring::kLargestText;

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

    // Room for a text of up to kLargestText bytes (and a terminating zero)
    // in the ring, waited for while the ring is full; nullptr when the
    // writer has failed or gone, or the wait gave up.
    char *Room();
    // Publishes the text of `size` bytes just made at Room(): the writer
    // sees it whole. `record` counts it in RecordsWritten once written.
    void Publish(size_t size, bool record);
    // Waits until everything published is in the file; false when not.
    bool Flush();
    // Ends the process once it has written everything; false when it failed
    // or did not end by the deadline (left to end on its own).
    bool Finish();
    // Records in the file, as far as the writer has told; kept after Finish.
    uint64_t RecordsWritten() const;
    // Every wait for the writer gives up at `deadline`; from any thread.
    void LimitWaits(CaptureWait::Clock::time_point deadline) { m_wait.SetDeadline(deadline); }

private:
    bool Gone();
    bool WaitForWriter(uint64_t entries, uint64_t bytes);
    char ReadAnswer();
    // Once the writer was killed: the texts it had not written, written here.
    void WriteWhatItLeft();

    pid_t m_pid = -1;
    capture_ring::Mapping m_ring;  // shared with the writer
    uint64_t m_published = 0;      // texts published
    uint64_t m_head = 0;           // bytes published
    bool m_gone = false;           // the writer has gone; what it left is written
    int m_file = -1;     // the file, kept to cut off what a killed writer tore
    int m_bell = -1;     // wakes a writer waiting for texts; its end is the tool's end
    int m_unrung = -1;   // its other end, kept so that a dead writer never brings SIGPIPE
    int m_replies = -1;  // room made, the final answer; its end is the writer's end
    uint64_t m_recordsWritten = 0;  // at Finish, or once the writer has gone
    CaptureWait m_wait;
};
