#include "ReceiveViewStore.h"

#include <algorithm>
#include <cstring>

#include "PayloadText.h"

namespace {

constexpr uint32_t kDumpFlag = 0x80000000u;
constexpr uint32_t kOffsetMask = 0x7fffffffu;
constexpr size_t kMinLineWeight = 8;
constexpr size_t kMaxChunkBytes = size_t(1) << 20;
constexpr size_t kMinChunkBytes = 64;

// Upper case only: a line in any other form is kept as it came.
int hexValue(char c)
{
    return c < 'a' ? HexDigitValue(c) : -1;
}

// Exactly the form the upload worker writes: "%02X " per byte, then CR LF.
bool isDumpLine(const char *text, size_t length)
{
    if (length < 2 || (length - 2) % 3 != 0 || text[length - 2] != '\r' || text[length - 1] != '\n')
        return false;
    for (size_t i = 0; i + 2 < length; i += 3) {
        if (hexValue(text[i]) < 0 || hexValue(text[i + 1]) < 0 || text[i + 2] != ' ')
            return false;
    }
    return true;
}

size_t lineWeight(size_t storedBytes)
{
    return std::max(storedBytes, kMinLineWeight);
}

int lineEndLength(const QString &line)
{
    if (!line.endsWith(QLatin1Char('\n')))
        return 0;
    return line.size() >= 2 && line.at(line.size() - 2) == QLatin1Char('\r') ? 2 : 1;
}

} // namespace

void ReceiveViewStore::append(const char *text, size_t length)
{
    std::lock_guard lock(m_mutex);
    size_t pos = 0;
    while (pos < length) {
        const void *lf = std::memchr(text + pos, '\n', length - pos);
        const size_t end = lf ? size_t(static_cast<const char *>(lf) - text) + 1 : length;
        appendLine(text + pos, end - pos, lf != nullptr);
        pos = end;
    }
    dropOldest();
}

void ReceiveViewStore::clear()
{
    std::lock_guard lock(m_mutex);
    if (!m_chunks.empty())
        m_spare = std::move(m_chunks.back());
    m_chunks.clear();
    m_lastLineOpen = false;
    m_weight = 0;
}

void ReceiveViewStore::setRetainedBytesLimit(size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_limit = bytes;
    dropOldest();
}

void ReceiveViewStore::appendLine(const char *text, size_t length, bool ended)
{
    if (!m_lastLineOpen && isDumpLine(text, length)) {
        appendDump(text, length);
        return;
    }
    const QString line = QString::fromUtf8(text, qsizetype(length));
    if (m_lastLineOpen) {
        appendToOpenLine(line, ended);
        return;
    }
    const size_t bytes = size_t(line.size()) * sizeof(QChar);
    Chunk &chunk = chunkFor(lineWeight(bytes));
    const char *utf16 = reinterpret_cast<const char *>(line.constData());
    chunk.data.insert(chunk.data.end(), utf16, utf16 + bytes);
    const uint32_t charStart = chunk.entries.empty() ? 0 : chunk.entries.back().charEnd;
    chunk.entries.push_back({uint32_t(chunk.data.size()), charStart + uint32_t(line.size())});
    chunk.weight += lineWeight(bytes);
    m_weight += lineWeight(bytes);
    chunk.widestRow = std::max(chunk.widestRow, int(line.size()) - lineEndLength(line));
    ++m_nextLine;
    m_endChar += line.size();
    m_lastLineOpen = !ended;
}

void ReceiveViewStore::appendPacket(const uint8_t *bytes, size_t length)
{
    std::unique_lock lock(m_mutex);
    if (!m_lastLineOpen) {
        storeDump(length, [bytes, length](char *out) {
            if (length > 0)
                std::memcpy(out, bytes, length);
        });
        dropOldest();
        return;
    }
    lock.unlock();
    // The line joins the open text line, as its text would.
    std::vector<char> line(DumpLineLength(length) + 1);
    append(line.data(), FormatDumpLine(bytes, length, line.data()));
}

void ReceiveViewStore::appendDump(const char *text, size_t length)
{
    const size_t bytes = (length - 2) / 3;
    storeDump(bytes, [text, bytes](char *out) {
        for (size_t i = 0; i < bytes; ++i)
            out[i] = char(hexValue(text[3 * i]) << 4 | hexValue(text[3 * i + 1]));
    });
}

template <typename Fill>
void ReceiveViewStore::storeDump(size_t bytes, Fill fill)
{
    const size_t length = DumpLineLength(bytes);
    Chunk &chunk = chunkFor(lineWeight(bytes));
    const size_t start = chunk.data.size();
    chunk.data.resize(start + bytes);
    fill(chunk.data.data() + start);
    const uint32_t charStart = chunk.entries.empty() ? 0 : chunk.entries.back().charEnd;
    chunk.entries.push_back({uint32_t(chunk.data.size()) | kDumpFlag, charStart + uint32_t(length)});
    chunk.weight += lineWeight(bytes);
    m_weight += lineWeight(bytes);
    chunk.widestRow = std::max(chunk.widestRow, int(length - 2));
    ++m_nextLine;
    m_endChar += int64_t(length);
}

// The open line is always the last entry of the last chunk, and a text line.
void ReceiveViewStore::appendToOpenLine(const QString &text, bool ended)
{
    Chunk &chunk = m_chunks.back();
    Entry &entry = chunk.entries.back();
    const size_t start = chunk.entries.size() > 1 ? chunk.entries[chunk.entries.size() - 2].dataEnd & kOffsetMask : 0;
    const size_t oldWeight = lineWeight((entry.dataEnd & kOffsetMask) - start);
    const char *utf16 = reinterpret_cast<const char *>(text.constData());
    chunk.data.insert(chunk.data.end(), utf16, utf16 + text.size() * sizeof(QChar));
    entry.dataEnd = uint32_t(chunk.data.size());
    entry.charEnd += uint32_t(text.size());
    const size_t newWeight = lineWeight(chunk.data.size() - start);
    chunk.weight += newWeight - oldWeight;
    m_weight += newWeight - oldWeight;
    const QString line = lineText(chunk, chunk.entries.size() - 1, true);
    chunk.widestRow = std::max(chunk.widestRow, int(line.size()) - lineEndLength(line));
    m_endChar += text.size();
    m_lastLineOpen = !ended;
}

ReceiveViewStore::Chunk &ReceiveViewStore::chunkFor(size_t weight)
{
    const size_t capacity = std::clamp(m_limit / 16, kMinChunkBytes, kMaxChunkBytes);
    if (m_chunks.empty() || m_chunks.back().weight + weight > capacity) {
        Chunk &chunk = m_chunks.emplace_back();
        if (m_spare && m_spare->data.capacity() >= capacity) {
            chunk.data = std::move(m_spare->data);
            chunk.entries = std::move(m_spare->entries);
            chunk.data.clear();
            chunk.entries.clear();
        }
        m_spare.reset();
        chunk.firstRow = m_nextLine;
        chunk.firstChar = m_endChar;
        chunk.data.reserve(capacity);
    }
    return m_chunks.back();
}

// Whole chunks go, oldest first, as long as what stays is still over the limit;
// the chunk being filled always stays.
void ReceiveViewStore::dropOldest()
{
    while (m_chunks.size() > 1 && m_weight - m_chunks.front().weight >= m_limit) {
        m_weight -= m_chunks.front().weight;
        m_spare = std::move(m_chunks.front());
        m_chunks.pop_front();
    }
}

ReceiveViewStore::Extent ReceiveViewStore::extent() const
{
    std::lock_guard lock(m_mutex);
    return extentLocked();
}

ReceiveViewStore::Extent ReceiveViewStore::extentLocked() const
{
    Extent extent;
    extent.firstRow = m_chunks.empty() ? m_nextLine : m_chunks.front().firstRow;
    extent.endRow = m_nextLine + (m_lastLineOpen ? 0 : 1);
    extent.firstChar = m_chunks.empty() ? m_endChar : m_chunks.front().firstChar;
    extent.endChar = m_endChar;
    for (const Chunk &chunk : m_chunks)
        extent.widestRow = std::max(extent.widestRow, chunk.widestRow);
    extent.retainedBytes = m_weight;
    return extent;
}

int ReceiveViewStore::chunkOfRow(int64_t row) const
{
    auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), row,
                               [](int64_t r, const Chunk &c) { return r < c.firstRow; });
    return int(it - m_chunks.begin()) - 1;
}

int ReceiveViewStore::chunkOfChar(int64_t charPos) const
{
    auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), charPos,
                               [](int64_t p, const Chunk &c) { return p < c.firstChar; });
    return int(it - m_chunks.begin()) - 1;
}

QString ReceiveViewStore::lineText(const Chunk &chunk, size_t index, bool withLineEnd) const
{
    const Entry &entry = chunk.entries[index];
    const size_t start = index > 0 ? chunk.entries[index - 1].dataEnd & kOffsetMask : 0;
    const size_t end = entry.dataEnd & kOffsetMask;
    const char *data = chunk.data.data() + start;
    if (!(entry.dataEnd & kDumpFlag)) {
        // Copied bytewise: after a dump line of odd length the UTF-16 is unaligned.
        QString line(qsizetype((end - start) / sizeof(QChar)), Qt::Uninitialized);
        std::memcpy(line.data(), data, end - start);
        if (!withLineEnd)
            line.chop(lineEndLength(line));
        return line;
    }
    const size_t bytes = end - start;
    QString line(qsizetype(3 * bytes + (withLineEnd ? 2 : 0)), Qt::Uninitialized);
    QChar *out = line.data();
    for (size_t i = 0; i < bytes; ++i) {
        const auto byte = uint8_t(data[i]);
        *out++ = QLatin1Char(kHexDigits[byte >> 4]);
        *out++ = QLatin1Char(kHexDigits[byte & 15]);
        *out++ = QLatin1Char(' ');
    }
    if (withLineEnd) {
        *out++ = QLatin1Char('\r');
        *out++ = QLatin1Char('\n');
    }
    return line;
}

std::vector<ReceiveViewStore::Row> ReceiveViewStore::rows(int64_t first, int count) const
{
    std::lock_guard lock(m_mutex);
    const Extent extent = extentLocked();
    std::vector<Row> rows;
    const int64_t end = std::min(first + count, extent.endRow);
    for (int64_t number = std::max(first, extent.firstRow); number < end; ++number) {
        Row row;
        row.number = number;
        if (number == m_nextLine) {
            row.charStart = m_endChar;
        } else {
            const Chunk &chunk = m_chunks[size_t(chunkOfRow(number))];
            const size_t index = size_t(number - chunk.firstRow);
            const uint32_t charStart = index > 0 ? chunk.entries[index - 1].charEnd : 0;
            row.charStart = chunk.firstChar + charStart;
            row.length = int(chunk.entries[index].charEnd - charStart);
            row.text = lineText(chunk, index, false);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

int64_t ReceiveViewStore::rowOf(int64_t charPos) const
{
    std::lock_guard lock(m_mutex);
    return rowOfLocked(charPos);
}

int64_t ReceiveViewStore::rowOfLocked(int64_t charPos) const
{
    const Extent extent = extentLocked();
    if (charPos >= extent.endChar || m_chunks.empty())
        return extent.endRow - 1;
    charPos = std::max(charPos, extent.firstChar);
    const Chunk &chunk = m_chunks[size_t(chunkOfChar(charPos))];
    const auto relative = uint32_t(charPos - chunk.firstChar);
    auto it = std::upper_bound(chunk.entries.begin(), chunk.entries.end(), relative,
                               [](uint32_t p, const Entry &e) { return p < e.charEnd; });
    return chunk.firstRow + (it - chunk.entries.begin());
}

QString ReceiveViewStore::text(int64_t from, int64_t to) const
{
    std::lock_guard lock(m_mutex);
    const Extent extent = extentLocked();
    from = std::max(from, extent.firstChar);
    to = std::min(to, extent.endChar);
    QString text;
    if (from >= to)
        return text;
    text.reserve(qsizetype(to - from));
    size_t chunkIndex = size_t(chunkOfChar(from));
    size_t index = size_t(rowOfLocked(from) - m_chunks[chunkIndex].firstRow);
    for (; chunkIndex < m_chunks.size(); ++chunkIndex, index = 0) {
        const Chunk &chunk = m_chunks[chunkIndex];
        for (; index < chunk.entries.size(); ++index) {
            const int64_t lineStart = chunk.firstChar + (index > 0 ? chunk.entries[index - 1].charEnd : 0);
            if (lineStart >= to)
                return text;
            const QString line = lineText(chunk, index, true);
            const int64_t skip = std::max<int64_t>(from - lineStart, 0);
            const int64_t take = std::min<int64_t>(to - lineStart, line.size()) - skip;
            text.append(QStringView(line).mid(qsizetype(skip), qsizetype(take)));
        }
    }
    return text;
}
