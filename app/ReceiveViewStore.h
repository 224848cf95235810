// The receive view's text, held compactly and safe to use from any thread.
// Hex dump lines ("%02X " per byte, then CR LF) are kept as their bytes and
// turned back into text on demand; any other text is kept as UTF-16. Lines
// live in chunks so that appends never move old lines and the oldest lines
// can be dropped a chunk at a time. Rows and characters are numbered from
// the store's creation and never renumbered, so a position stays valid, or
// visibly gone, however much is appended, dropped or cleared meanwhile.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class ReceiveViewStore {
public:
    static constexpr size_t kDefaultRetainedBytes = size_t(256) << 20;

    // A row is one line of the text as split at LF; the last row is the
    // (possibly empty) text after the last line end.
    struct Row {
        int64_t number = 0;
        int64_t charStart = 0;
        int length = 0;         // characters, line end included
        QString text;           // without the line end (CR LF or LF)
    };

    struct Extent {
        int64_t firstRow = 0;
        int64_t endRow = 0;     // one past the last row; there is always one row
        int64_t firstChar = 0;
        int64_t endChar = 0;
        int widestRow = 0;      // characters of the longest retained row
        size_t retainedBytes = 0;
    };

    // Text is UTF-8; each call hands whole characters.
    void append(const char *text, size_t length);
    // The same as appending the packet's dump line, without making it.
    void appendPacket(const uint8_t *bytes, size_t length);
    void clear();
    // Lines are weighed by their stored bytes, at least 8 each (their index
    // entry), so the store never holds much more than twice the limit.
    void setRetainedBytesLimit(size_t bytes);

    Extent extent() const;
    // Rows first .. first+count-1 that are still retained.
    std::vector<Row> rows(int64_t first, int count) const;
    // The row holding a character position (clamped to the retained text).
    int64_t rowOf(int64_t charPos) const;
    // Characters from .. to-1, clamped to the retained text.
    QString text(int64_t from, int64_t to) const;

private:
    struct Entry {
        uint32_t dataEnd;  // bit 31 marks a hex dump line
        uint32_t charEnd;
    };
    // Leaves what resize makes room for as it is: the append writes it at once.
    template <class T>
    struct NoFillAllocator : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = NoFillAllocator<U>;
        };
        NoFillAllocator() = default;
        template <class U>
        NoFillAllocator(const NoFillAllocator<U> &) noexcept
        {
        }
        template <class U>
        void construct(U *at) noexcept
        {
            ::new (static_cast<void *>(at)) U;
        }
        template <class U, class... Args>
        void construct(U *at, Args &&...args)
        {
            ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
        }
    };
    struct Chunk {
        int64_t firstRow = 0;
        int64_t firstChar = 0;
        std::vector<char, NoFillAllocator<char>> data;
        std::vector<Entry> entries;
        size_t weight = 0;
        int widestRow = 0;
    };

    void appendLine(const char *text, size_t length, bool ended);
    void appendDump(const char *text, size_t length);
    // Stores a dump line of `bytes` bytes; fill writes them at `out`.
    template <typename Fill>
    void storeDump(size_t bytes, Fill fill);
    void appendToOpenLine(const QString &text, bool ended);
    Chunk &chunkFor(size_t weight);
    void dropOldest();
    Extent extentLocked() const;
    int chunkOfRow(int64_t row) const;
    int chunkOfChar(int64_t charPos) const;
    QString lineText(const Chunk &chunk, size_t index, bool withLineEnd) const;
    int64_t rowOfLocked(int64_t charPos) const;

    mutable std::mutex m_mutex;
    std::deque<Chunk> m_chunks;
    // The chunk dropped last, emptied: the next chunk reuses its memory, whose
    // pages are already there, instead of faulting in fresh ones.
    std::optional<Chunk> m_spare;
    bool m_lastLineOpen = false;   // the last stored line has no line end yet
    int64_t m_nextLine = 0;        // number the next stored line gets
    int64_t m_endChar = 0;
    size_t m_weight = 0;
    size_t m_limit = kDefaultRetainedBytes;
};
