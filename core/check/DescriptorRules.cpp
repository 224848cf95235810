// The rules that read descriptors only.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "RuleChecks.h"

namespace rule_checks {
namespace {

// bDescriptorType values. The capability type is legal only after the header of a BOS;
// DescriptorType refuses it inside a configuration.
constexpr uint8_t kDevice = 0x01, kConfiguration = 0x02, kString = 0x03, kInterface = 0x04, kEndpoint = 0x05,
                  kQualifier = 0x06, kOtherSpeed = 0x07, kBos = 0x0F, kCapability = 0x10;

std::string Number(uint64_t n) { return std::to_string(n); }

// `digits` is a minimum width padded with zeros, so Hex(0x81, 2) gives "0x81" and Hex(0x200, 4)
// gives "0x0200". The buffer has room for 13 digits after the prefix, far more than the bytes and
// words passed here.
std::string Hex(uint64_t n, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(n));
    return text;
}

// Gives "configuration 0", "string 2 lang 0x0409", or the bare kind such as "bos". String 0 gets
// no language, since it is the list of languages itself.
std::string SourcePath(const DescriptorSource &s)
{
    if (s.kind == "string")
        return "string " + Number(uint64_t(s.number)) + (s.number ? " lang " + Hex(s.language, 4) : "");
    if (s.kind == "configuration")
        return "configuration " + Number(uint64_t(s.number));
    return s.kind;
}

std::string DescriptorPath(const DescriptorSource &s, const Descriptor &d)
{
    if (&d == &s.descriptors.front())
        return SourcePath(s);
    return SourcePath(s) + "/" + d.kind + " @" + Number(d.offset);
}

// Turns a field's place in its descriptor into its place in the source's bytes: field 4 of an
// endpoint descriptor at offset 18 is byte 22.
int64_t At(const Descriptor &d, size_t field) { return int64_t(d.offset + field); }

// The lengths the standard gives a descriptor; none: any from 2.
std::vector<size_t> LegalLengths(const Descriptor &d)
{
    if (d.kind == "device") return {18};
    // For a configuration this is the header alone; the bytes that follow it are the concern of
    // config.total-length.
    if (d.kind == "configuration" || d.kind == "other_speed_configuration" || d.kind == "interface") return {9};
    if (d.kind == "endpoint") return {7, 9};  // 9: audio endpoints
    if (d.kind == "interface_association") return {8};
    if (d.kind == "qualifier") return {10};
    if (d.kind == "bos") return {5};
    if (d.kind == "superspeed_endpoint_companion") return {6};
    // Class, vendor and other kinds end up here; DescriptorLength takes the empty list as nothing
    // to compare with.
    return {};
}

// The type the first descriptor of a source must have. A kind not named here is taken for a
// string.
uint8_t FirstType(const std::string &kind)
{
    if (kind == "device") return kDevice;
    if (kind == "configuration") return kConfiguration;
    if (kind == "bos") return kBos;
    if (kind == "qualifier") return kQualifier;
    return kString;
}

// The string indices the descriptors use, with where.
std::map<uint8_t, std::string> UsedStrings(const DeviceLayout &layout)
{
    // Keyed by index, so findings come out in index order. emplace keeps the entry already there:
    // an index used in several places is reported at the first one only.
    std::map<uint8_t, std::string> used;
    for (const DescriptorSource &s : layout.sources) {
        if (s.kind != "device" && s.kind != "configuration")
            continue;
        // Index 0 means that the descriptor has no such string, so it is not counted as used.
        for (const Descriptor &d : s.descriptors)
            for (const DescriptorField &f : d.fields)
                if (f.format == FieldFormat::StringIndex && f.value != 0)
                    used.emplace(uint8_t(f.value), DescriptorPath(s, d) + "/" + f.name);
    }
    return used;
}

// String 0 is no text but the list of language IDs; nullptr when the layout has no such source.
const DescriptorSource *LanguageList(const DeviceLayout &layout)
{
    for (const DescriptorSource &s : layout.sources)
        if (s.kind == "string" && s.number == 0)
            return &s;
    return nullptr;
}

std::vector<uint16_t> Languages(const DescriptorSource &list)
{
    std::vector<uint16_t> languages;
    // Language IDs follow the two header bytes, low byte first: 04 03 09 04 yields 0x0409. The
    // loop stops at the shorter of the bytes read and bLength, and a lone last byte is dropped.
    // The size is tested first, so an empty source is never indexed.
    for (size_t at = 2; at + 1 < list.bytes.size() && at + 1 < list.bytes[0]; at += 2)
        languages.push_back(uint16_t(list.bytes[at] | list.bytes[at + 1] << 8));
    return languages;
}

bool IsPeriodic(const EndpointAt &e) { return e.Type() == ZQ645_TYPE_INTERRUPT || e.Type() == ZQ645_TYPE_ISOCHRONOUS; }

// What wMaxPacketSize may be; empty when legal.
std::string MaxPacketProblem(int32_t speed, const EndpointAt &e)
{
    // Bits 10..0 are the packet size and bits 12..11 the extra transactions per microframe: 0x1400
    // is 1024 bytes with 2 extra, so 3 transactions.
    const uint32_t size = e.maxPacketSize & 0x07FF;
    const uint32_t extra = (e.maxPacketSize >> 11) & 0x03;
    const uint8_t type = e.Type();
    if (e.maxPacketSize >> 13)
        return "保留位 15..13 应为 0";
    // Handled before the other speeds and types because only here may the extra transactions be
    // other than 0. Every path in this block returns, so the high speed case below sees bulk and
    // control endpoints only.
    if (speed == ZQ645_SPEED_HIGH && IsPeriodic(e)) {
        if (extra == 3)
            return "每微帧附加事务数 3 是保留值";
        if (size > 1024)
            return "高速" + std::string(type == ZQ645_TYPE_INTERRUPT ? "中断" : "同步") + "端点至多 1024 字节";
        // More transactions are legal only with packets too large for fewer: 0x0A00 means 512
        // bytes with 1 extra and is reported, while 0x0A01, 513 bytes, passes.
        if (extra == 1 && size < 513)
            return "每微帧 2 个事务时包长应为 513 到 1024";
        if (extra == 2 && size < 683)
            return "每微帧 3 个事务时包长应为 683 到 1024";
        // An isochronous endpoint may state 0 to reserve no bandwidth; an interrupt endpoint may
        // not.
        return size == 0 && type == ZQ645_TYPE_INTERRUPT ? "中断端点包长不能为 0" : "";
    }
    // From here on bits 15..11 are known to be 0, so `size` is the whole of wMaxPacketSize.
    if (extra != 0)
        return "只有高速的中断与同步端点能用位 12..11";
    switch (speed) {
    case ZQ645_SPEED_LOW:
        if (type == ZQ645_TYPE_BULK || type == ZQ645_TYPE_ISOCHRONOUS)
            return "低速设备没有批量与同步端点";
        return size >= 1 && size <= 8 ? "" : "低速中断端点为 1 到 8 字节";
    case ZQ645_SPEED_FULL:
        if (type == ZQ645_TYPE_BULK || type == ZQ645_TYPE_CONTROL)
            return size == 8 || size == 16 || size == 32 || size == 64 ? "" : "全速批量端点为 8、16、32 或 64 字节";
        if (type == ZQ645_TYPE_INTERRUPT)
            return size >= 1 && size <= 64 ? "" : "全速中断端点为 1 到 64 字节";
        // No lower bound, so an isochronous endpoint of 0 bytes passes at full speed as well.
        return size <= 1023 ? "" : "全速同步端点至多 1023 字节";
    case ZQ645_SPEED_HIGH:
        if (type == ZQ645_TYPE_BULK)
            return size == 512 ? "" : "高速批量端点为 512 字节";
        return type == ZQ645_TYPE_CONTROL && size != 64 ? "高速控制端点为 64 字节" : "";
    // For a speed not listed above, SuperSpeed and unknown included, only the checks of the upper
    // bits have been made.
    default:
        return "";
    }
}

}  // namespace

void DescriptorLength(const CheckDevice &device, CheckFindings &findings)
{
    for (const DescriptorSource &s : device.layout.sources) {
        if (s.kind == "string")
            continue;  // string.descriptor
        for (const Descriptor &d : s.descriptors) {
            // Here raw is reported as what was left of the source, with its first byte as the
            // stated length: bLength 9 with 5 bytes left gives "bLength 9" against a limit of 5.
            // Such a descriptor has no length to look up, so the rest of the loop is skipped.
            if (d.kind == "malformed") {
                findings.Error(DescriptorPath(s, d), At(d, 0), "bLength " + Number(d.raw.empty() ? 0 : d.raw[0]),
                               "至少 2，且不越出剩下的 " + Number(d.raw.size()) + " 字节", d.raw);
                continue;
            }
            const std::vector<size_t> legal = LegalLengths(d);
            // For a descriptor that is not malformed, raw.size() stands for bLength. Without a
            // fixed length for the kind there is nothing to report.
            if (legal.empty() || std::find(legal.begin(), legal.end(), d.raw.size()) != legal.end())
                continue;
            std::string expected;
            // Joins the choices for the message: an endpoint gives "7 或 9".
            for (size_t n : legal)
                expected += (expected.empty() ? "" : " 或 ") + Number(n);
            findings.Error(DescriptorPath(s, d), At(d, 0), "bLength " + Number(d.raw.size()), expected, d.raw);
        }
    }
}

void DescriptorType(const CheckDevice &device, CheckFindings &findings)
{
    for (const DescriptorSource &s : device.layout.sources) {
        for (const Descriptor &d : s.descriptors) {
            // Already reported by descriptor.length, and its raw may be too short to hold the type
            // byte read next.
            if (d.kind == "malformed")
                continue;
            const uint8_t type = d.raw[1];
            const bool first = &d == &s.descriptors.front();
            // Stays empty when the type fits its place. In a configuration only the listed
            // standard types are refused, so class types such as 0x24 pass; after a BOS header
            // only capabilities may follow; in any other source a second descriptor is wrong
            // whatever its type.
            std::string expected;
            if (first && type != FirstType(s.kind))
                expected = Hex(FirstType(s.kind), 2);
            else if (!first && s.kind == "configuration" &&
                     (type == kDevice || type == kConfiguration || type == kString || type == kQualifier ||
                      type == kOtherSpeed || type == kBos || type == kCapability))
                expected = "接口、端点、接口关联、类专用或厂商描述符";
            else if (!first && s.kind == "bos" && type != kCapability)
                expected = Hex(kCapability, 2) + "（设备能力）";
            else if (!first && s.kind != "configuration" && s.kind != "bos")
                expected = "其后没有描述符";
            if (!expected.empty())
                findings.Error(DescriptorPath(s, d), At(d, 1), "bDescriptorType " + Hex(type, 2), expected, d.raw);
        }
    }
}

void ConfigTotalLength(const CheckDevice &device, CheckFindings &findings)
{
    for (const ConfigurationAt &c : device.layout.configurations) {
        // wTotalLength is compared with the bytes really read, not with a sum of the parsed
        // lengths: 32 stated and 25 read is an error. The finding carries all the source's bytes,
        // as the header alone would not show the difference.
        const uint32_t total = DescriptorWord(*c.descriptor, 2);
        if (total != c.source->bytes.size())
            findings.Error(ConfigurationPath(c), At(*c.descriptor, 2), "wTotalLength " + Number(total),
                           Number(c.source->bytes.size()) + "（读到的配置字节数）", c.source->bytes);
    }
}

void ConfigNumInterfaces(const CheckDevice &device, CheckFindings &findings)
{
    for (const ConfigurationAt &c : device.layout.configurations) {
        const uint32_t declared = DescriptorByte(*c.descriptor, 4);
        // The same list iad.interfaces searches, so both rules agree on which interfaces a
        // configuration has.
        const size_t counted = DeviceLayout::InterfaceNumbers(c).size();
        if (declared != counted)
            findings.Error(ConfigurationPath(c), At(*c.descriptor, 4), "bNumInterfaces " + Number(declared),
                           Number(counted) + "（其后的接口数）", c.descriptor->raw);
    }
}

// Each alternate setting is compared on its own, since each has its own interface descriptor and
// endpoints. One that states 0 and has none passes.
void InterfaceNumEndpoints(const CheckDevice &device, CheckFindings &findings)
{
    for (const ConfigurationAt &c : device.layout.configurations)
        for (const AlternateAt &a : c.alternates)
            if (a.declaredEndpoints != a.endpoints.size())
                findings.Error(AlternatePath(c, a), At(*a.descriptor, 4), "bNumEndpoints " + Number(a.declaredEndpoints),
                               Number(a.endpoints.size()) + "（其后的端点描述符数）", a.descriptor->raw);
}

void AssociationInterfaces(const CheckDevice &device, CheckFindings &findings)
{
    for (const ConfigurationAt &c : device.layout.configurations) {
        const std::vector<uint8_t> numbers = DeviceLayout::InterfaceNumbers(c);
        for (const Descriptor *d : c.associations) {
            // Held in 32 bits so that the end of the range cannot wrap: interface 255 with a count
            // of 2 ends at 257, not at 1.
            const uint32_t firstInterface = DescriptorByte(*d, 2), count = DescriptorByte(*d, 3);
            const std::string where = DescriptorPath(*c.source, *d);
            // The loop below would run no round for a count of 0 and let it pass unnoticed.
            if (count == 0) {
                findings.Error(where, At(*d, 3), "bInterfaceCount 0", "至少 1", d->raw);
                continue;
            }
            // First interface 2 with a count of 3 covers 2, 3 and 4; in a configuration with
            // interfaces 0 to 3, interface 4 is reported.
            for (uint32_t n = firstInterface; n < firstInterface + count; ++n) {
                if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) {
                    findings.Error(where, At(*d, 2),
                                   "接口 " + Number(firstInterface) + " 起 " + Number(count) + " 个，接口 " + Number(n) +
                                       " 不存在",
                                   "只覆盖配置里有的接口", d->raw);
                    // One finding for each association is enough: a large count could otherwise
                    // give hundreds for a single wrong byte.
                    break;
                }
            }
        }
    }
}

void EndpointUniqueAddress(const CheckDevice &device, CheckFindings &findings)
{
    for (const ConfigurationAt &c : device.layout.configurations) {
        for (const AlternateAt &a : c.alternates) {
            // Starts empty for each alternate setting, because alternates of one interface may use
            // the same address again.
            std::set<uint8_t> seen;
            for (const EndpointAt &e : a.endpoints) {
                // An address with a bad number or reserved bits is reported for that alone and
                // never enters the set, so it is not called a duplicate too. The direction bit is
                // part of what is compared: 0x01 and 0x81 are different endpoints.
                if ((e.address & 0x0F) == 0 || (e.address & 0x70) != 0)
                    findings.Error(EndpointPath(c, a, e), At(*e.descriptor, 2), "bEndpointAddress " + Hex(e.address, 2),
                                   "端点号 1 到 15，位 6..4 为 0", e.descriptor->raw);
                else if (!seen.insert(e.address).second)
                    findings.Error(EndpointPath(c, a, e), At(*e.descriptor, 2), "bEndpointAddress " + Hex(e.address, 2) + " 重复",
                                   "同一备用设置里各不相同", e.descriptor->raw);
            }
        }
    }
}

// At most one finding for an endpoint: MaxPacketProblem returns the first problem it meets, and
// that text serves as the expected value.
void EndpointMaxPacket(const CheckDevice &device, CheckFindings &findings)
{
    for (const ConfigurationAt &c : device.layout.configurations)
        for (const AlternateAt &a : c.alternates)
            for (const EndpointAt &e : a.endpoints)
                if (const std::string problem = MaxPacketProblem(device.speed, e); !problem.empty())
                    findings.Error(EndpointPath(c, a, e), At(*e.descriptor, 4), "wMaxPacketSize " + Hex(e.maxPacketSize, 4),
                                   problem, e.descriptor->raw);
}

void DeviceMaxPacket0(const CheckDevice &device, CheckFindings &findings)
{
    const DescriptorSource *s = device.layout.device;
    // bMaxPacketSize0 is byte 7, so 8 bytes are needed; a shorter device descriptor is reported by
    // descriptor.length.
    if (!s || s->descriptors.empty() || s->descriptors.front().raw.size() < 8)
        return;
    const Descriptor &d = s->descriptors.front();
    const uint32_t size = DescriptorByte(d, 7);
    // Stays empty for SuperSpeed and unknown speeds, for which nothing is compared here.
    std::string expected;
    if (device.speed == ZQ645_SPEED_LOW && size != 8)
        expected = "低速为 8";
    else if (device.speed == ZQ645_SPEED_FULL && size != 8 && size != 16 && size != 32 && size != 64)
        expected = "全速为 8、16、32 或 64";
    else if (device.speed == ZQ645_SPEED_HIGH && size != 64)
        expected = "高速为 64";
    if (!expected.empty())
        findings.Error("device", At(d, 7), "bMaxPacketSize0 " + Number(size), expected, d.raw);
}

void EndpointInterval(const CheckDevice &device, CheckFindings &findings)
{
    // At these speeds an interrupt endpoint's bInterval is an exponent: n means 2^(n-1)
    // microframes, so 4 is 8 microframes or 1 ms. At low and full speed it counts frames directly.
    const bool high = device.speed == ZQ645_SPEED_HIGH || device.speed == ZQ645_SPEED_SUPER;
    for (const ConfigurationAt &c : device.layout.configurations) {
        for (const AlternateAt &a : c.alternates) {
            for (const EndpointAt &e : a.endpoints) {
                // An isochronous interval is an exponent at every speed, hence the same 1 to 16
                // throughout. At low and full speed an interrupt interval needs no upper test, as
                // a byte ends at 255. Bulk and control endpoints are not judged.
                std::string expected;
                if (e.Type() == ZQ645_TYPE_ISOCHRONOUS && (e.interval < 1 || e.interval > 16))
                    expected = "同步端点为 1 到 16";
                else if (e.Type() == ZQ645_TYPE_INTERRUPT && high && (e.interval < 1 || e.interval > 16))
                    expected = "高速中断端点为 1 到 16";
                else if (e.Type() == ZQ645_TYPE_INTERRUPT && !high && e.interval < 1)
                    expected = "全速与低速中断端点为 1 到 255";
                if (!expected.empty())
                    findings.Error(EndpointPath(c, a, e), At(*e.descriptor, 6), "bInterval " + Number(e.interval),
                                   expected, e.descriptor->raw);
            }
        }
    }
}

void ConfigMaxPower(const CheckDevice &device, CheckFindings &findings)
{
    const bool super = device.speed == ZQ645_SPEED_SUPER;
    // bMaxPower counts 8 mA steps at SuperSpeed and 2 mA steps otherwise. At high speed 250 is 500
    // mA and passes, 251 is 502 mA and fails. At SuperSpeed 112 is 896 mA and passes, 113 is 904
    // mA; the message's limit, 900 / 8, rounds down to that same 112.
    const uint32_t unit = super ? 8 : 2, budget = super ? 900 : 500;
    for (const ConfigurationAt &c : device.layout.configurations) {
        const uint32_t power = DescriptorByte(*c.descriptor, 8);
        if (power * unit > budget)
            findings.Error(ConfigurationPath(c), At(*c.descriptor, 8),
                           "bMaxPower " + Number(power) + "（" + Number(power * unit) + " mA）",
                           "至多 " + Number(budget / unit) + "（" + Number(budget) + " mA）", c.descriptor->raw);
    }
}

void StringDescriptor(const CheckDevice &device, CheckFindings &findings)
{
    for (const DescriptorSource &s : device.layout.sources) {
        // String 0 is left to string.languages, which asks for at least one language as well.
        if (s.kind != "string" || s.number == 0)
            continue;
        const uint32_t length = s.bytes[0];
        // Two header bytes and two for each UTF-16 unit make every legal length even: "ab" takes
        // 6. This test comes before the type because passing it proves that byte 1 exists.
        if (length % 2 != 0 || length < 2 || length != s.bytes.size())
            findings.Error(SourcePath(s), 0, "bLength " + Number(length) + "，读到 " + Number(s.bytes.size()) + " 字节",
                           "偶数，且等于读到的字节数", s.bytes);
        else if (s.bytes[1] != kString)
            findings.Error(SourcePath(s), 1, "bDescriptorType " + Hex(s.bytes[1], 2), "0x03", s.bytes);
    }
}

void StringLanguages(const CheckDevice &device, CheckFindings &findings)
{
    const std::map<uint8_t, std::string> used = UsedStrings(device.layout);
    // A device whose descriptors use no string need not have string 0.
    if (used.empty())
        return;
    const DescriptorSource *list = LanguageList(device.layout);
    if (!list) {
        // There are no bytes to point at, hence -1. The lowest string index in use is named as the
        // example of why the list is needed.
        findings.Error("string 0", -1, "读不到字符串 0（" + used.begin()->second + " 用到字符串）", "列出语言的字符串 0");
        return;
    }
    const uint32_t length = list->bytes[0];
    // 4 is the two header bytes and one language ID. The type is tested last, once the length is
    // known to match the bytes read.
    if (length < 4 || length % 2 != 0 || length != list->bytes.size() || list->bytes[1] != kString)
        findings.Error("string 0", 0, "bLength " + Number(length) + "，读到 " + Number(list->bytes.size()) + " 字节",
                       "4 或更长的偶数，等于读到的字节数，至少一个语言 ID", list->bytes);
}

void StringPresent(const CheckDevice &device, CheckFindings &findings)
{
    const DescriptorSource *list = LanguageList(device.layout);
    // The missing list is one finding there; without it there is no language to look strings up
    // in.
    if (!list)
        return;  // string.languages
    // Every used index is looked up in every listed language, so 2 indices and 2 languages can
    // give up to 4 findings. `where` is the field that uses the string, as the string itself has
    // no bytes to show.
    for (const auto &[number, where] : UsedStrings(device.layout)) {
        for (uint16_t language : Languages(*list)) {
            const bool present =
                std::any_of(device.layout.sources.begin(), device.layout.sources.end(), [&](const DescriptorSource &s) {
                    return s.kind == "string" && s.number == number && s.language == language;
                });
            if (!present)
                findings.Error(where, -1, "字符串 " + Number(number) + " 在语言 " + Hex(language, 4) + " 里读不到",
                               "每个用到的字符串在每种语言里都有");
        }
    }
}

void BosTotalLength(const CheckDevice &device, CheckFindings &findings)
{
    const DescriptorSource *s = device.layout.bos;
    // A missing BOS is no fault by itself; device.bcd-usb decides whether there should be one.
    if (!s || s->descriptors.empty())
        return;
    const Descriptor &bos = s->descriptors.front();
    const uint32_t total = DescriptorWord(bos, 2);
    if (total != s->bytes.size())
        findings.Error("bos", At(bos, 2), "wTotalLength " + Number(total), Number(s->bytes.size()) + "（读到的 BOS 字节数）",
                       s->bytes);
    const uint32_t declared = DescriptorByte(bos, 4);
    // Counts by the raw type byte, not by the parsed kind. The size test keeps a one-byte
    // descriptor from being read past its end, and the BOS header has another type, so it does not
    // count itself.
    const auto counted = size_t(std::count_if(s->descriptors.begin(), s->descriptors.end(),
                                              [](const Descriptor &d) { return d.raw.size() > 1 && d.raw[1] == kCapability; }));
    // Independent of the length test above: a BOS wrong in both fields gives two findings.
    if (declared != counted)
        findings.Error("bos", At(bos, 4), "bNumDeviceCaps " + Number(declared), Number(counted) + "（其后的能力描述符数）",
                       s->bytes);
}

void BosCapabilityLength(const CheckDevice &device, CheckFindings &findings)
{
    const DescriptorSource *s = device.layout.bos;
    if (!s)
        return;
    for (const Descriptor &d : s->descriptors) {
        if (d.raw.size() < 2 || d.raw[1] != kCapability)
            continue;
        const uint32_t capability = DescriptorByte(d, 2);
        // 0 stands for a capability type without a fixed length here, for which only the minimum
        // of 3 bytes applies. Type 0x03, for example, must have exactly 10.
        const size_t legal = capability == 0x02 ? 7 : capability == 0x03 ? 10 : capability == 0x04 ? 20 : 0;
        if (d.raw.size() < 3 || (legal && d.raw.size() != legal))
            findings.Error(DescriptorPath(*s, d), At(d, 0), "bLength " + Number(d.raw.size()),
                           legal ? Number(legal) + "（能力类型 " + Hex(capability, 2) + "）" : "至少 3", d.raw);
    }
}

void DeviceQualifier(const CheckDevice &device, CheckFindings &findings)
{
    const DescriptorSource *q = device.layout.qualifier;
    if (!q || q->descriptors.empty()) {
        // Only a high speed device must have a qualifier; at other speeds its absence is accepted,
        // but one that is there is still checked below.
        if (device.speed == ZQ645_SPEED_HIGH)
            findings.Error("qualifier", -1, "读不到设备限定描述符", "高速设备回答 GET_DESCRIPTOR(DEVICE_QUALIFIER)");
        return;
    }
    if (!device.layout.device || q->descriptors.front().raw.size() < 10)
        return;  // descriptor.length
    const Descriptor &qd = q->descriptors.front(), &dd = device.layout.device->descriptors.front();
    // Both offsets are kept because the two layouts part after byte 7: the device descriptor has
    // its IDs and string indices there, so bNumConfigurations is byte 17 in it and byte 8 in the
    // qualifier.
    struct Pair {
        const char *name;
        size_t inQualifier, inDevice;
    };
    for (const Pair &p : {Pair{"bDeviceClass", 4, 4}, Pair{"bDeviceSubClass", 5, 5}, Pair{"bDeviceProtocol", 6, 6},
                          Pair{"bNumConfigurations", 8, 17}})
        if (DescriptorByte(qd, p.inQualifier) != DescriptorByte(dd, p.inDevice))
            findings.Error("qualifier", At(qd, p.inQualifier), std::string(p.name) + " " + Number(DescriptorByte(qd, p.inQualifier)),
                           Number(DescriptorByte(dd, p.inDevice)) + "（设备描述符的）", qd.raw);
    if (DescriptorWord(qd, 2) < 0x0200)
        findings.Error("qualifier", At(qd, 2), "bcdUSB " + Hex(DescriptorWord(qd, 2), 4), "0x0200 或更高", qd.raw);
    const uint32_t size = DescriptorByte(qd, 7);
    // The qualifier describes the device at its other speed, so the 64 that device.max-packet0
    // demands at high speed does not apply and all four sizes pass.
    if (size != 8 && size != 16 && size != 32 && size != 64)
        findings.Error("qualifier", At(qd, 7), "bMaxPacketSize0 " + Number(size), "8、16、32 或 64", qd.raw);
}

void DeviceBcdUsb(const CheckDevice &device, CheckFindings &findings)
{
    const DescriptorSource *s = device.layout.device;
    // bcdUSB takes up bytes 2 and 3.
    if (!s || s->descriptors.front().raw.size() < 4)
        return;
    const Descriptor &d = s->descriptors.front();
    const uint32_t bcd = DescriptorWord(d, 2);
    // BCD versions keep their order when compared as plain numbers: 0x0210 is above 0x0201, 0x0200
    // below it.
    if (bcd >= 0x0201 && !device.layout.bos)
        findings.Error("device", At(d, 2), "bcdUSB " + Hex(bcd, 4) + "，却读不到 BOS", "2.01 及以上的设备有 BOS 描述符", d.raw);
    else if (bcd < 0x0201 && device.layout.bos)
        findings.Warning("device", At(d, 2), "bcdUSB " + Hex(bcd, 4) + "，却有 BOS", "有 BOS 时 0x0201 或更高（主机才会去读）",
                         d.raw);
    // Tested apart from the BOS, so both can report: a high speed device with 0x0110 and a BOS
    // gets the warning and this error. For other speeds the least is 0, which no version is below.
    const uint32_t least = device.speed == ZQ645_SPEED_SUPER ? 0x0300 : device.speed == ZQ645_SPEED_HIGH ? 0x0200 : 0;
    if (bcd < least)
        findings.Error("device", At(d, 2), "bcdUSB " + Hex(bcd, 4), "这个速度的设备为 " + Hex(least, 4) + " 或更高", d.raw);
}

}  // namespace rule_checks
