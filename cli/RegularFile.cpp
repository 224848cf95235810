#include "RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileRead ReadRegularFile(const std::string &name, int64_t maxBytes, std::vector<uint8_t> &bytes)
{
    // The type is known before open: opening some device nodes does something.
    struct stat info{};
    if (::stat(name.c_str(), &info) != 0)
        return FileRead::Unreadable;
    if (!S_ISREG(info.st_mode))
        return FileRead::NotRegular;
    // It may have been replaced since: O_NONBLOCK keeps a FIFO from blocking.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FileRead::Unreadable;
    FileRead result = FileRead::Ok;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        result = FileRead::NotRegular;
    bytes.clear();
    // The size it reports may be wrong (files of /proc and /sys give 0).
    bytes.resize(static_cast<size_t>(maxBytes) + 1);
    size_t filled = 0;
    while (result == FileRead::Ok && filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR)
            result = FileRead::Unreadable;
        else if (got > 0)
            filled += static_cast<size_t>(got);
    }
    ::close(fd);
    if (result == FileRead::Ok && filled > static_cast<size_t>(maxBytes))
        result = FileRead::TooLarge;
    bytes.resize(result == FileRead::Ok ? filled : 0);
    return result;
}

bool IsUnfitForOutput(const std::string &path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
           !S_ISCHR(info.st_mode);
}
