// The rules that send standard requests; each leaves the device as it found it.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "RuleChecks.h"
#include "TracedTransfer.h"
#include "TransferCodes.h"

namespace rule_checks {
namespace {

constexpr uint8_t kGetStatus = 0x00, kClearFeature = 0x01, kSetFeature = 0x03, kGetDescriptor = 0x06,
                  kGetConfiguration = 0x08, kGetInterface = 0x0A, kSetInterface = 0x0B;
// Reserved in the standard's request table: no device may do anything with it.
constexpr uint8_t kReservedRequest = 0x02;
constexpr uint16_t kEndpointHalt = 0;
// A halt that did not clear at the first request gets this many more, to put the device back.
constexpr int kRestoreTries = 3;
// Queued IN packets taken off an endpoint after the halt rule wrote to the device, at most.
constexpr int kDrainReads = 64;

constexpr uint8_t kIn = ZQ645_REQUEST_IN;

// The result of one control request. bytes holds only what was moved, so its size tells a short
// answer from a full one.
struct Reply {
    bool ok = false;
    LinkOutcome outcome = LinkOutcome::Other;
    std::vector<uint8_t> bytes;
};

// Sends one control request and waits at most the check's request timeout. With length 0 there is
// no data stage and the buffer pointer is null. The direction comes from type: callers add kIn to
// read and leave it out for requests that carry no data back.
Reply Request(const CheckDevice &device, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
              uint32_t length = 0)
{
    Reply reply;
    reply.bytes.resize(length);
    uint32_t n = length;
    const TracedResult r = TracedControl(device.channel, {type, request, value, index},
                                         length ? reply.bytes.data() : nullptr, &n, device.requestTimeoutMs, nullptr);
    reply.ok = r.ok;
    reply.outcome = r.outcome;
    // Cuts the buffer to what arrived: asking for 2 bytes and getting 1 leaves a size of 1, not a
    // padded zero that would look like an answer.
    reply.bytes.resize(r.moved);
    return reply;
}

// digits is a minimum width, padded with zeros: 0x81 with 4 digits gives 0x0081. The buffer has
// room for 13 digits after the prefix.
std::string Hex(uint64_t n, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(n));
    return text;
}

std::string BytesText(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char pair[4];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += (text.empty() ? "" : " ") + std::string(pair);
    }
    return text.empty() ? "（无数据）" : text;
}

// For a reply that is not ok. A timeout is worded here so that the text can name the bound that
// ran out; other outcomes use the shared transfer texts.
std::string FailureText(const CheckDevice &device, const Reply &reply)
{
    if (reply.outcome == LinkOutcome::TimedOut)
        return std::string("没有在 ") + std::to_string(device.requestTimeoutMs) + " 毫秒内回答";
    return TransferCodeOf(reply.outcome).text;
}

std::string Setup(const char *name, uint16_t value, uint16_t index)
{
    return std::string(name) + " wValue " + Hex(value, 4) + " wIndex " + Hex(index, 4);
}

// Needs a reply of at least two bytes, so callers check the size first. Low byte first: 01 00
// gives 0x0001.
uint16_t Status(const Reply &reply) { return uint16_t(reply.bytes[0] | reply.bytes[1] << 8); }

// The configuration that is set, and each of its interfaces' current setting.
const ConfigurationAt *ActiveConfiguration(const CheckDevice &device)
{
    // Asks the device at every call. If it does not answer, or names a value that no configuration
    // describes (0 when none is set), the first configuration stands in, so the other rules still
    // have something to test. Null is returned only when no configuration was described.
    const Reply r = Request(device, kIn, kGetConfiguration, 0, 0, 1);
    for (const ConfigurationAt &c : device.layout.configurations)
        if (r.ok && r.bytes.size() == 1 && r.bytes[0] == c.value)
            return &c;
    return device.layout.configurations.empty() ? nullptr : &device.layout.configurations.front();
}

std::vector<const AlternateAt *> CurrentAlternates(const CheckDevice &device, const ConfigurationAt &c)
{
    std::vector<const AlternateAt *> current;
    for (uint8_t number : DeviceLayout::InterfaceNumbers(c)) {
        const Reply r = Request(device, kIn | ZQ645_RECIPIENT_INTERFACE, kGetInterface, 0, number, 1);
        // An interface that gives no usable answer is taken to be at setting 0. If the reported
        // setting is not described, the interface adds nothing to the list.
        const uint8_t alternate = r.ok && r.bytes.size() == 1 ? r.bytes[0] : 0;
        for (const AlternateAt &a : c.alternates)
            if (a.number == number && a.alternate == alternate)
                current.push_back(&a);
    }
    return current;
}

// Whether the endpoint number is one the library's read and write calls are used for here. The
// direction bit is masked off: 0x82 gives 2.
bool HasDataCalls(const EndpointAt &e)
{
    const int number = e.address & 0x0F;
    return number >= 1 && number <= ZQ645_MAX_ENDPOINT;
}

// One packet through the library: a read of one packet, or a write of one.
LinkOutcome OnePacket(const CheckDevice &device, const EndpointAt &e)
{
    // The low 11 bits are the packet size, the bits above them the extra packets of high
    // bandwidth: 0x1400 gives 0x0400, so 1024 bytes. The lower bound of 1 keeps a declared size of
    // 0 from making an empty transfer.
    const uint32_t size = std::clamp<uint32_t>(e.maxPacketSize & 0x07FF, 1, ZQ645_MAX_READ);
    std::vector<uint8_t> buffer(size);
    uint32_t length = size;
    const int32_t ok = e.address & ZQ645_ENDPOINT_IN
                           ? ZQ645ReadEndP(device.channel, e.address & 0x0F, buffer.data(), &length)
                           : ZQ645WriteEndP(device.channel, e.address & 0x0F, buffer.data(), &length);
    // The outcome of a failed call is fetched right after it, since it describes the last
    // transfer.
    return ok ? LinkOutcome::Complete : TransferCodeOfResult(ZQ645GetLastTransferResult()).outcome;
}

// Takes what the halt rule's writes left queued on the IN endpoints.
void Drain(const CheckDevice &device, const std::vector<const EndpointAt *> &endpoints)
{
    std::vector<uint8_t> buffer(ZQ645_MAX_READ);
    for (const EndpointAt *e : endpoints) {
        if (!(e->address & ZQ645_ENDPOINT_IN))
            continue;
        // The first read that fails ends the loop, so an empty endpoint costs one failed read. The
        // cap stops an endpoint that always has data from holding the check here forever.
        for (int i = 0; i < kDrainReads; ++i) {
            // Set anew for each read because the call gets it by pointer and may change it.
            uint32_t length = ZQ645_MAX_READ;
            if (!ZQ645ReadEndP(device.channel, e->address & 0x0F, buffer.data(), &length))
                break;
        }
    }
}

// Whether GET_STATUS reports the endpoint halted; nothing when it does not answer.
std::optional<bool> Halted(const CheckDevice &device, uint8_t address)
{
    // Three answers are possible: true, false, or nothing when the request fails or the size is
    // not 2. Callers must treat nothing as a case of its own, not as "not halted".
    const Reply r = Request(device, kIn | ZQ645_RECIPIENT_ENDPOINT, kGetStatus, 0, address, 2);
    if (!r.ok || r.bytes.size() != 2)
        return std::nullopt;
    return (Status(r) & 1) != 0;
}

}  // namespace

void StatusDevice(const CheckDevice &device, CheckFindings &findings)
{
    const Reply r = Request(device, kIn, kGetStatus, 0, 0, 2);
    const std::string where = Setup("GET_STATUS(device)", 0, 0);
    // Self powered and remote wakeup; at super speed also the link power bits.
    const uint16_t defined = device.speed == ZQ645_SPEED_SUPER ? 0x001F : 0x0003;
    // The order matters: the size is checked before Status reads two bytes. A status of 0x0004 is
    // an error below super speed, where only bits 0 and 1 are defined, but passes at super speed,
    // whose mask is 0x001F.
    if (!r.ok)
        findings.Error(where, -1, FailureText(device, r), "2 字节状态");
    else if (r.bytes.size() != 2)
        findings.Error(where, -1, std::to_string(r.bytes.size()) + " 字节：" + BytesText(r.bytes), "2 字节状态", r.bytes);
    else if (Status(r) & ~defined)
        findings.Error(where, 0, "状态 " + Hex(Status(r), 4), "保留位为 0（只用位 " + std::string(defined == 3 ? "1..0" : "4..0") + "）",
                       r.bytes);
}

void StatusInterface(const CheckDevice &device, CheckFindings &findings)
{
    const ConfigurationAt *c = ActiveConfiguration(device);
    if (!c)
        return;
    for (uint8_t number : DeviceLayout::InterfaceNumbers(*c)) {
        const Reply r = Request(device, kIn | ZQ645_RECIPIENT_INTERFACE, kGetStatus, 0, number, 2);
        const std::string where = Setup("GET_STATUS(interface)", 0, number);
        // The comparison with two zero bytes catches a wrong length as well as a bit that is set.
        if (!r.ok)
            findings.Error(where, -1, FailureText(device, r), "2 字节 0");
        else if (r.bytes != std::vector<uint8_t>{0, 0})
            findings.Error(where, -1, BytesText(r.bytes), "00 00", r.bytes);
    }
}

void StatusEndpoint(const CheckDevice &device, CheckFindings &findings)
{
    // The default control endpoint comes first and is tested even when no configuration was
    // described.
    std::vector<uint8_t> addresses = {0x00};
    if (const ConfigurationAt *c = ActiveConfiguration(device))
        for (const AlternateAt *a : CurrentAlternates(device, *c))
            for (const EndpointAt &e : a->endpoints)
                addresses.push_back(e.address);
    for (uint8_t address : addresses) {
        const Reply r = Request(device, kIn | ZQ645_RECIPIENT_ENDPOINT, kGetStatus, 0, address, 2);
        const std::string where = Setup("GET_STATUS(endpoint)", 0, address);
        // Any set bit is an error here. Exactly 0x0001 is worded as an endpoint that was already
        // halted when the check began; any other value, such as 0x0003, is reported as reserved
        // bits in use.
        if (!r.ok)
            findings.Error(where, -1, FailureText(device, r), "2 字节状态");
        else if (r.bytes.size() != 2)
            findings.Error(where, -1, BytesText(r.bytes), "2 字节状态", r.bytes);
        else if (Status(r) != 0)
            findings.Error(where, 0, "状态 " + Hex(Status(r), 4),
                           Status(r) == 1 ? "0（自检开始时就处于停止状态）" : "0（保留位为 0）", r.bytes);
    }
}

void ConfigurationGet(const CheckDevice &device, CheckFindings &findings)
{
    const Reply r = Request(device, kIn, kGetConfiguration, 0, 0, 1);
    // Collected only for the message, so the reader can compare the answer with the values
    // described.
    std::string values;
    for (const ConfigurationAt &c : device.layout.configurations)
        values += (values.empty() ? "" : "、") + std::to_string(c.value);
    const std::string where = Setup("GET_CONFIGURATION", 0, 0);
    // Asks directly instead of using ActiveConfiguration, whose fallback would hide the very
    // answers this rule must report, such as a value of 0 that no configuration describes.
    const bool described = r.ok && r.bytes.size() == 1 &&
                           std::any_of(device.layout.configurations.begin(), device.layout.configurations.end(),
                                       [&](const ConfigurationAt &c) { return c.value == r.bytes[0]; });
    if (!r.ok)
        findings.Error(where, -1, FailureText(device, r), "1 字节配置值");
    else if (!described)
        findings.Error(where, -1, BytesText(r.bytes), "已设的配置值，描述的是 " + values, r.bytes);
}

void InterfaceAlternates(const CheckDevice &device, CheckFindings &findings)
{
    const ConfigurationAt *c = ActiveConfiguration(device);
    if (!c)
        return;
    for (uint8_t number : DeviceLayout::InterfaceNumbers(*c)) {
        std::vector<const AlternateAt *> alternates;
        for (const AlternateAt &a : c->alternates)
            if (a.number == number)
                alternates.push_back(&a);
        // An interface with a single setting is left out: the standard lets a device stall
        // SET_INTERFACE for it.
        if (alternates.size() < 2)
            continue;
        // The current setting must be known before any switch, or it could not be put back.
        // Without a one-byte answer the interface is reported and left untouched.
        const Reply before = Request(device, kIn | ZQ645_RECIPIENT_INTERFACE, kGetInterface, 0, number, 1);
        if (!before.ok || before.bytes.size() != 1) {
            findings.Error(Setup("GET_INTERFACE", 0, number), -1, before.ok ? BytesText(before.bytes) : FailureText(device, before),
                           "1 字节当前备用设置", before.bytes);
            continue;
        }
        for (const AlternateAt *a : alternates) {
            const std::string where = AlternatePath(*c, *a);
            const Reply set = Request(device, ZQ645_RECIPIENT_INTERFACE, kSetInterface, a->alternate, number);
            // After a refused switch the device is not known to be in this setting, so its
            // endpoints are not checked against it.
            if (!set.ok) {
                findings.Error(where, -1, Setup("SET_INTERFACE", a->alternate, number) + "：" + FailureText(device, set),
                               "设备接受描述过的备用设置");
                continue;
            }
            const Reply now = Request(device, kIn | ZQ645_RECIPIENT_INTERFACE, kGetInterface, 0, number, 1);
            // Compares the whole answer, so a missing or extra byte fails as well as a wrong
            // setting number.
            if (!now.ok || now.bytes != std::vector<uint8_t>{a->alternate})
                findings.Error(where, -1, "GET_INTERFACE：" + (now.ok ? BytesText(now.bytes) : FailureText(device, now)),
                               std::to_string(a->alternate), now.bytes);
            // The endpoints of this setting should exist only now that it is selected. An endpoint
            // that gives no usable status and one that is halted are both errors, told apart in
            // the text.
            for (const EndpointAt &e : a->endpoints) {
                const std::optional<bool> halted = Halted(device, e.address);
                if (!halted || *halted)
                    findings.Error(EndpointPath(*c, *a, e), -1,
                                   "GET_STATUS：" + std::string(halted ? "停止状态" : "没有回答"),
                                   "换到这个设置后端点存在、未停止");
            }
        }
        // Runs whatever the settings above gave. The result is read back too, because an accepted
        // SET_INTERFACE alone does not prove that the old setting is in force again.
        const Reply back = Request(device, ZQ645_RECIPIENT_INTERFACE, kSetInterface, before.bytes[0], number);
        const Reply after = Request(device, kIn | ZQ645_RECIPIENT_INTERFACE, kGetInterface, 0, number, 1);
        if (!back.ok || !after.ok || after.bytes != before.bytes)
            findings.Error(Setup("SET_INTERFACE", before.bytes[0], number), -1,
                           "没能换回原来的备用设置：" + (back.ok ? BytesText(after.bytes) : FailureText(device, back)),
                           std::to_string(before.bytes[0]));
    }
}

void EndpointHalt(const CheckDevice &device, CheckFindings &findings)
{
    const ConfigurationAt *c = ActiveConfiguration(device);
    if (!c)
        return;
    // Set before the first packet: an IN endpoint with nothing to send makes a read wait out the
    // whole timeout, and this rule reads from many endpoints.
    ZQ645SetTransferTimeout(device.channel, device.transferTimeoutMs);
    std::vector<const EndpointAt *> tested;
    bool wrote = false;
    for (const AlternateAt *a : CurrentAlternates(device, *c)) {
        for (const EndpointAt &e : a->endpoints) {
            // Only bulk and interrupt endpoints are halted; control and isochronous ones are
            // passed over.
            if (e.Type() != ZQ645_TYPE_BULK && e.Type() != ZQ645_TYPE_INTERRUPT)
                continue;
            const std::string where = EndpointPath(*c, *a, e);
            const Reply set = Request(device, ZQ645_RECIPIENT_ENDPOINT, kSetFeature, kEndpointHalt, e.address);
            // Without an accepted halt the steps below would test nothing, so the endpoint is left
            // after this one finding.
            if (!set.ok) {
                findings.Error(where, -1, "SET_FEATURE(ENDPOINT_HALT)：" + FailureText(device, set), "设备接受");
                continue;
            }
            tested.push_back(&e);
            // Endpoints outside the library's range skip the packet but still get the status
            // checks.
            if (HasDataCalls(e)) {
                const LinkOutcome halted = OnePacket(device, e);
                // Only a stall passes. A timeout is an error too, since a halted endpoint has to
                // refuse the packet, not leave it waiting.
                if (halted != LinkOutcome::Stalled)
                    findings.Error(where, -1, std::string("停止后的传输：") + TransferCodeOf(halted).text, "STALL");
            }
            if (const std::optional<bool> h = Halted(device, e.address); !h || !*h)
                findings.Error(where, -1, std::string("停止后 GET_STATUS：") + (h ? "未停止" : "没有回答"), "位 0 为 1");
            // Sent once as a plain request, because the rule judges what a single clear does. The
            // ZQ645ClearHalt calls further down serve only to put the device back.
            const Reply clear = Request(device, ZQ645_RECIPIENT_ENDPOINT, kClearFeature, kEndpointHalt, e.address);
            if (!clear.ok)
                findings.Error(where, -1, "CLEAR_FEATURE(ENDPOINT_HALT)：" + FailureText(device, clear), "设备接受");
            std::optional<bool> h = Halted(device, e.address);
            if (!h) {
                findings.Error(where, -1, "CLEAR_FEATURE 后 GET_STATUS：没有回答", "一次清除后位 0 为 0");
                // Whether it cleared cannot be told: one more clear, to be sure.
                ZQ645ClearHalt(device.channel, e.address);
            } else if (*h) {
                findings.Error(where, -1, "CLEAR_FEATURE 后 GET_STATUS：仍停止", "一次清除后位 0 为 0");
                // value_or(true) counts a missing answer as still halted, so the loop goes on
                // until the device says clearly that the halt is gone. If the second try works,
                // the third is not made.
                for (int i = 0; i < kRestoreTries && h.value_or(true); ++i) {
                    ZQ645ClearHalt(device.channel, e.address);
                    h = Halted(device, e.address);
                }
                // Still halted after all tries: the packet test is skipped, since its stall would
                // only repeat this finding.
                if (h.value_or(true)) {
                    findings.Error(where, -1, "再清除 " + std::to_string(kRestoreTries) + " 次仍停止，设备留在停止状态",
                                   "能恢复");
                    continue;
                }
            }
            if (HasDataCalls(e)) {
                const LinkOutcome after = OnePacket(device, e);
                // Only a completed write to an OUT endpoint counts, as it may make the device
                // queue data on an IN endpoint. Once true, the flag stays true for the rest of the
                // rule.
                wrote = wrote || (!(e.address & ZQ645_ENDPOINT_IN) && after == LinkOutcome::Complete);
                // An IN endpoint with nothing to send times out: it did not stall.
                if (after == LinkOutcome::Stalled || after == LinkOutcome::DeviceGone || after == LinkOutcome::Other)
                    findings.Error(where, -1, std::string("清除后的传输：") + TransferCodeOf(after).text, "传输照常");
            }
        }
    }
    // Done after the last endpoint, so one pass covers the data of all the writes. Without it,
    // packets caused by this rule could reach whoever reads the endpoints next.
    if (wrote)
        Drain(device, tested);
}

void RequestUnsupported(const CheckDevice &device, CheckFindings &findings)
{
    // Two bytes are asked for so that a device that answers has something to show in the finding.
    const Reply r = Request(device, kIn, kReservedRequest, 0, 0, 2);
    const std::string where = Setup("bRequest 0x02（保留）", 0, 0);
    // Three ways out: an answer is only a warning, a stall is what is wanted and gives no finding,
    // and any other failure, such as a timeout, is an error.
    if (r.ok)
        findings.Warning(where, -1, "回答了：" + BytesText(r.bytes), "STALL", r.bytes);
    else if (r.outcome != LinkOutcome::Stalled)
        findings.Error(where, -1, FailureText(device, r), "STALL");
}

void DescriptorShortRead(const CheckDevice &device, CheckFindings &findings)
{
    struct Prefix {
        const DescriptorSource *source;
        uint16_t value;
        uint32_t length;
    };
    // Each entry pairs a short request with the source whose first bytes it must match.
    std::vector<Prefix> prefixes;
    if (device.layout.device)
        prefixes.push_back({device.layout.device, uint16_t(ZQ645_DESCRIPTOR_DEVICE << 8), 8});
    // The low byte of wValue is the descriptor index, hence the source's number and not the
    // configuration value: type 2 with index 1 gives 0x0201. Nine bytes are just the configuration
    // descriptor itself, whose total length field must still cover the whole set in a short read.
    for (const ConfigurationAt &c : device.layout.configurations)
        prefixes.push_back({c.source, uint16_t(ZQ645_DESCRIPTOR_CONFIGURATION << 8 | c.source->number), 9});
    for (const Prefix &p : prefixes) {
        const Reply r = Request(device, kIn, kGetDescriptor, p.value, 0, p.length);
        // The expected bytes come from the descriptors read at the start of the check. The smaller
        // of the two lengths is taken so that a source shorter than the prefix is not read past
        // its end.
        const std::vector<uint8_t> expected(p.source->bytes.begin(),
                                            p.source->bytes.begin() + long(std::min<size_t>(p.length, p.source->bytes.size())));
        const std::string where = Setup("GET_DESCRIPTOR", p.value, 0) + " wLength " + std::to_string(p.length);
        if (!r.ok)
            findings.Error(where, -1, FailureText(device, r), BytesText(expected));
        else if (r.bytes != expected)
            findings.Error(where, -1, BytesText(r.bytes), BytesText(expected), r.bytes);
    }
}

}  // namespace rule_checks
