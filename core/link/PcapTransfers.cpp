/*
 * Reads a usbmon capture into a list of transfers and finds the first place where two such lists
 * differ. The reader pairs each submit event with its completion by id and keeps the transfers in
 * order of submission. The comparison walks a recorded and a replayed list side by side and
 * describes the first difference using the same text helpers for both sides.
 */
#include "PcapTransfers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include <pcap/pcap.h>

#include "UsbmonHeader.h"

namespace {

// Data shown in a difference: enough to see it, not a screenful.
constexpr size_t kShownBytes = 16;

// Twenty bytes come out as sixteen pairs separated by spaces, then an ellipsis; an empty vector
// gives an empty string.
std::string HexText(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += (i ? " " : "") + std::string(pair);
    }
    if (bytes.size() > kShownBytes)
        text += " …";
    return text;
}

const char *TypeText(uint8_t type)
{
    switch (type) {
    case 1: return "中断";
    case 2: return "控制";
    case 3: return "批量";
    default: return "同步";
    }
}

}  // namespace

// Success is judged by error being empty at the end, so it must be empty on entry. After a failure
// midway, transfers still holds what was read up to then.
bool ReadPcapTransfers(const std::string &path, std::vector<PcapTransfer> &transfers, std::string &error)
{
    transfers.clear();
    char reason[PCAP_ERRBUF_SIZE] = {};
    pcap_t *file = pcap_open_offline(path.c_str(), reason);
    if (!file) {
        error = reason;
        return false;
    }
    // Event headers are copied straight into a struct below, which only works for this link type's
    // layout and the host's byte order.
    if (pcap_datalink(file) != DLT_USB_LINUX_MMAPPED || pcap_is_swapped(file)) {
        error = "不是本机字节序的 usbmon pcap 文件";
        pcap_close(file);
        return false;
    }
    // The transfers still open, by id, oldest first: usbmon reuses the ids of ended ones.
    std::unordered_map<uint64_t, std::deque<size_t>> open;
    pcap_pkthdr *header = nullptr;
    const u_char *bytes = nullptr;
    int got = 0;
    while ((got = pcap_next_ex(file, &header, &bytes)) == 1) {
        // Also keeps the subtraction below from wrapping: caplen is at least the header size once
        // this has passed.
        if (header->caplen < sizeof(UsbmonHeader)) {
            error = "事件不完整";
            break;
        }
        UsbmonHeader event;
        std::memcpy(&event, bytes, sizeof event);
        // The event may claim more data than the file holds for it, so the smaller count bounds
        // the read.
        const uint32_t captured = std::min<uint32_t>(event.captured, header->caplen - uint32_t(sizeof event));
        const std::vector<uint8_t> data(bytes + sizeof event, bytes + sizeof event + captured);
        if (event.type == 'S') {
            PcapTransfer transfer;
            transfer.bus = static_cast<uint8_t>(event.bus);
            transfer.device = event.device;
            transfer.endpoint = event.endpoint;
            transfer.type = event.transferType;
            transfer.submitted = event.length;
            // In usbmon a setup flag of 0 means that the setup bytes are present; for other
            // transfers the vector stays empty.
            if (event.setupFlag == 0)
                transfer.setup.assign(event.setup, event.setup + 8);
            transfer.out = data;
            // Holds an index rather than a pointer, since the vector may move its elements as it
            // grows. It is taken before the push_back, so it is the new transfer's own position.
            open[event.id].push_back(transfers.size());
            transfers.push_back(std::move(transfer));
            continue;
        }
        const auto waiting = open.find(event.id);
        // A completion without a submit belongs to a transfer begun before the capture did, and is
        // passed over.
        if (waiting == open.end())
            continue;
        // The oldest open transfer with this id gets the completion: after two submits with id 7,
        // the first completion ends the first one. Removing the entry below leaves this reference
        // valid, as it points into transfers.
        PcapTransfer &transfer = transfers[waiting->second.front()];
        waiting->second.pop_front();
        if (waiting->second.empty())
            open.erase(waiting);
        transfer.completed = true;
        transfer.status = event.status;
        transfer.actual = event.length;
        transfer.in = data;
    }
    // Leaving the loop on a short event keeps got at 1, so that message is not overwritten. The
    // normal end of a file is a different negative value and sets no error. The text belongs to
    // the handle, so it is copied before the close.
    if (got == PCAP_ERROR)
        error = pcap_geterr(file);
    pcap_close(file);
    return error.empty();
}

std::string TransferText(const PcapTransfer &t)
{
    char head[96];
    std::snprintf(head, sizeof head, "端点 0x%02X %s %s，", t.endpoint, t.endpoint & 0x80 ? "IN" : "OUT",
                  TypeText(t.type));
    std::string text = head;
    if (!t.setup.empty())
        text += "请求 " + HexText(t.setup) + "，";
    text += (t.endpoint & 0x80 ? "请求 " : "发送 ") + std::to_string(t.submitted) + " 字节";
    if (!t.out.empty())
        text += "（" + HexText(t.out) + "）";
    // Status and actual length come from the completion event, so an open transfer's text ends
    // here.
    if (!t.completed)
        return text + "，未结束";
    text += "，状态 " + std::to_string(t.status) + "，传输 " + std::to_string(t.actual) + " 字节";
    if (!t.in.empty())
        text += "（" + HexText(t.in) + "）";
    return text;
}

TransferDifference FirstTransferDifference(const std::vector<PcapTransfer> &recorded,
                                           const std::vector<PcapTransfer> &replayed)
{
    TransferDifference difference;
    const size_t common = std::min(recorded.size(), replayed.size());
    // Comparing by position makes order matter: the same transfers submitted in another order
    // count as different.
    for (size_t i = 0; i < common; ++i) {
        // The device's bus and address may differ between machines; what moved may not.
        PcapTransfer mine = replayed[i];
        mine.bus = recorded[i].bus;
        mine.device = recorded[i].device;
        if (mine == recorded[i])
            continue;
        difference = {true, i,
                      "传输 #" + std::to_string(i) + " 不同：录制的是 " + TransferText(recorded[i]) + "；重放的是 " +
                          TransferText(replayed[i])};
        return difference;
    }
    // Reached only when the common part is equal. With 5 recorded and 3 replayed, common is 3,
    // which is also the index of the first transfer not replayed, so the element access is in
    // range.
    if (recorded.size() > common)
        difference = {true, common,
                      "传输 #" + std::to_string(common) + " 起重放没有做（录制 " + std::to_string(recorded.size()) +
                          " 个，重放 " + std::to_string(replayed.size()) + " 个）：录制的是 " +
                          TransferText(recorded[common])};
    else if (replayed.size() > common)
        difference = {true, common,
                      "传输 #" + std::to_string(common) + " 起是重放多出的（录制 " + std::to_string(recorded.size()) +
                          " 个，重放 " + std::to_string(replayed.size()) + " 个）：重放的是 " +
                          TransferText(replayed[common])};
    // Two lists of equal length and content, including two empty ones, return the
    // default-constructed value.
    return difference;
}
