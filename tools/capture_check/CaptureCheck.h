// Strict reader of capture files, written apart from the capture writer so
// that a fault in one is not mirrored by the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct CaptureCheckOptions {
    // Other processes or other capture files took record numbers between
    // runs: numbers rise by one within a run only.
    bool shared = false;
    // Writers were killed: a run may end after a complete record (or its
    // header) without the "**" trailer, at the end of the file or where the
    // next run's header follows. The run after a cut one was written by a
    // new process, so its numbering starts afresh.
    bool allowUnterminated = false;
};

struct CaptureCheckResult {
    bool ok = false;
    size_t faultOffset = 0;  // byte offset of the first fault, when !ok
    std::string fault;       // what was wrong there, when !ok
    size_t runs = 0;         // run headers read
    size_t terminatedRuns = 0;
    size_t records = 0;
    uint64_t dataBytes = 0;  // sum of the records' length fields
    int64_t firstRecordNo = 0;  // 0 when there is no record
    int64_t lastRecordNo = 0;
};

CaptureCheckResult CheckCaptureText(std::string_view bytes, const CaptureCheckOptions &options = {});
// The whole file; false with what went wrong when it cannot be read.
bool ReadCaptureBytes(const std::string &path, std::string &bytes, std::string &error);
// A file that cannot be read is a fault at offset 0.
CaptureCheckResult CheckCaptureFile(const std::string &path, const CaptureCheckOptions &options = {});
// "ok: ..." or "offset N: ..." for messages and test output.
std::string DescribeCaptureCheck(const CaptureCheckResult &result);
