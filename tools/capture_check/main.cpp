// capture_check [--shared] [--allow-unterminated] FILE...
// Exit code 0 when every file is sound, 1 at a fault, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <vector>

#include "CaptureCheck.h"

int main(int argc, char **argv)
{
    CaptureCheckOptions options;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--shared") == 0)
            options.shared = true;
        else if (std::strcmp(argv[i], "--allow-unterminated") == 0)
            options.allowUnterminated = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "capture_check: unknown option %s\n", argv[i]);
            files.clear();
            break;
        } else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: capture_check [--shared] [--allow-unterminated] FILE...\n"
                             "  --shared              record numbers rise by one within a run only\n"
                             "  --allow-unterminated  runs cut short by a killed writer may lack their trailer\n");
        return 2;
    }
    int status = 0;
    for (const char *file : files) {
        const CaptureCheckResult result = CheckCaptureFile(file, options);
        std::printf("%s: %s\n", file, DescribeCaptureCheck(result).c_str());
        if (!result.ok)
            status = 1;
    }
    return status;
}
