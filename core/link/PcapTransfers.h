// A usbmon pcap read back as transfers (each submit with its completion), and
// the first place where two runs' transfers differ: what a replay reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PcapTransfer {
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t endpoint = 0;  // number, 0x80 for IN
    uint8_t type = 0;      // usbmon's: 1 interrupt, 2 control, 3 bulk
    uint32_t submitted = 0;  // length asked (OUT: sent)
    std::vector<uint8_t> setup;  // control: the 8-byte setup packet
    std::vector<uint8_t> out;    // OUT data with the submit
    bool completed = false;
    int32_t status = 0;  // 0 or a negative errno
    uint32_t actual = 0;
    std::vector<uint8_t> in;  // IN data with the completion

    bool operator==(const PcapTransfer &) const = default;
};

// Every transfer of the file, in the order of their submits. False, with why,
// when the file cannot be opened or is not a usbmon pcap.
bool ReadPcapTransfers(const std::string &path, std::vector<PcapTransfer> &transfers, std::string &error);

// The first transfer (counted from 0) where a replay differs from the
// recording: in itself, or by one run having it and the other not.
struct TransferDifference {
    bool found = false;
    size_t index = 0;
    std::string text;  // in words, both sides shown
};
TransferDifference FirstTransferDifference(const std::vector<PcapTransfer> &recorded,
                                           const std::vector<PcapTransfer> &replayed);

// One transfer in words: endpoint, direction, lengths, data, how it ended.
std::string TransferText(const PcapTransfer &transfer);
