#include "CaptureSink.h"

#include "RecordState.h"

bool CaptureSink::Take(const uint8_t *bytes, uint32_t length)
{
    // The format has no record of no bytes: such a packet is in the counts
    // and the pcap only.
    if (length == 0 || (m_wanted && !m_wanted()))
        return true;
    if (!m_file.WriteRecord(++g_nRecordNo, LocalCaptureTime(), bytes, length))
        return false;
    ++m_records;
    return true;
}
