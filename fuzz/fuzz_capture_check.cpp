// The capture checker's parser with any bytes. The first byte picks the
// options; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CaptureCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    CaptureCheckOptions options;
    options.shared = data[0] & 1;
    options.allowUnterminated = data[0] & 2;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const CaptureCheckResult r = CheckCaptureText(text, options);

    if (!r.ok && (r.faultOffset > text.size() || r.fault.empty()))
        __builtin_trap();
    if (r.ok) {
        const bool allTerminated = r.terminatedRuns == r.runs;
        if (r.runs == 0 || r.terminatedRuns > r.runs)
            __builtin_trap();
        if (!options.allowUnterminated && !allTerminated)
            __builtin_trap();
        // Every byte costs three characters in a dump.
        if (r.dataBytes * 3 > text.size() || r.records > r.dataBytes)
            __builtin_trap();
        if (!options.shared && allTerminated && r.records > 0 &&
            r.lastRecordNo - r.firstRecordNo + 1 != static_cast<int64_t>(r.records))
            __builtin_trap();
    }
    return 0;
}
