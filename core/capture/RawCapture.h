// The IN bytes exactly as they came, one packet after another, in a file of
// their own: the raw form other tools read (packet boundaries are not kept;
// the pcap has them). A sink of the receive path.
#pragma once

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PacketSink.h"

class RawCapture : public FileSink {
public:
    RawCapture() = default;
    RawCapture(const RawCapture &) = delete;
    RawCapture &operator=(const RawCapture &) = delete;
    ~RawCapture() override { Close(); }

    bool Open(const char *path) override
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // Without blocking: a FIFO nobody reads would hold the open for ever.
        m_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
        m_size = 0;
        if (m_fd < 0) {
            m_error = std::strerror(errno);
            return m_ok = false;
        }
        // A pipe's reader may stop reading, and every packet would wait on it.
        struct stat info{};
        if (::fstat(m_fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
            m_error = "不是普通文件或设备";
            ::close(m_fd);
            m_fd = -1;
            return m_ok = false;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        return m_ok = true;
    }

    // False once a write has failed: the file then ends at the last whole packet.
    bool Take(const uint8_t *bytes, uint32_t length) override
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (m_fd < 0 || !m_ok)
            return false;
        for (uint32_t done = 0; done < length;) {
            const ssize_t n = ::write(m_fd, bytes + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = std::strerror(n < 0 ? errno : ENOSPC);
                m_ok = false;
                // Cut back to the last whole packet; should that fail too, the error says why already.
                (void)!::ftruncate(m_fd, m_size);
                return false;
            }
            done += static_cast<uint32_t>(n);
        }
        m_size += length;
        return true;
    }

    bool Close() override
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (m_fd < 0)
            return false;
        if (::close(m_fd) != 0 && m_ok) {
            m_error = std::strerror(errno);
            m_ok = false;
        }
        m_fd = -1;
        return m_ok;
    }

    std::string Error() const override
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_error;
    }

private:
    mutable std::mutex m_lock;  // the window's worker writes while the link window may close it
    int m_fd = -1;
    bool m_ok = false;
    off_t m_size = 0;  // the whole packets written
    std::string m_error;
};
