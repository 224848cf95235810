// A capture file as a sink of the receive path: each packet becomes the
// next record, numbered from the process's record count.
#pragma once

#include <cstdint>
#include <functional>

#include "CaptureFile.h"
#include "PacketSink.h"

class CaptureSink : public PacketSink {
public:
    // `wanted`, when given, is asked for each packet (the window's saving
    // can be turned off during a run); without it every packet is a record.
    explicit CaptureSink(CaptureFile &file, std::function<bool()> wanted = nullptr)
        : m_file(file), m_wanted(std::move(wanted)) {}

    bool Take(const uint8_t *bytes, uint32_t length) override;
    // Records handed over that the file took (as far as it has told).
    uint64_t Records() const { return m_records; }

private:
    CaptureFile &m_file;
    const std::function<bool()> m_wanted;
    uint64_t m_records = 0;
};
