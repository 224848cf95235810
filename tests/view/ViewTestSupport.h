// Shared by the receive view's tests: dump lines, their checks, and waits
// that are bounded but generous. The application object comes from
// ViewTestApplication.cpp.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The line the upload worker shows for a packet.
inline std::string dumpLine(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    for (uint8_t byte : bytes) {
        line += digits[byte >> 4];
        line += digits[byte & 15];
        line += ' ';
    }
    return line + "\r\n";
}

// A packet of size bytes that carries a tag and a sequence number first.
inline std::vector<uint8_t> taggedPacket(uint8_t tag, uint32_t sequence, size_t size)
{
    std::vector<uint8_t> packet(size, 0x5A);
    packet[0] = tag;
    packet[1] = uint8_t(sequence >> 16);
    packet[2] = uint8_t(sequence >> 8);
    packet[3] = uint8_t(sequence);
    return packet;
}

// Decodes a line made by dumpLine(taggedPacket(...)); false for any other line.
inline bool parseTaggedLine(const QString &line, uint8_t *tag, uint32_t *sequence)
{
    if (line.size() < 12)
        return false;
    bool ok[4] = {};
    const uint32_t values[4] = {line.mid(0, 2).toUInt(&ok[0], 16), line.mid(3, 2).toUInt(&ok[1], 16),
                                line.mid(6, 2).toUInt(&ok[2], 16), line.mid(9, 2).toUInt(&ok[3], 16)};
    *tag = uint8_t(values[0]);
    *sequence = values[1] << 16 | values[2] << 8 | values[3];
    return ok[0] && ok[1] && ok[2] && ok[3];
}

inline QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

// The retained lines must be whole, consecutive and end with the newest.
inline void expectNewestRun(const QStringList &lines, uint32_t newest)
{
    ASSERT_FALSE(lines.isEmpty());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        uint8_t tag = 0;
        uint32_t sequence = 0;
        ASSERT_TRUE(parseTaggedLine(lines[i], &tag, &sequence)) << lines[i].toStdString();
        EXPECT_EQ(sequence, newest - uint32_t(lines.size() - 1 - i));
    }
}

// Runs the event loop until done() holds or the timeout passes.
inline bool waitFor(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
