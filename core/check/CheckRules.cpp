/*
 * Holds the table that ties a rule's id, severity, clause and one-line Chinese text to its check
 * function, and turns what a check reports into CheckFinding records. A check is called with the
 * device and a CheckFindings bound to its own table row. When it calls Error or Warning, the id
 * and clause are taken from that row and the finding is appended to the caller's vector, so checks
 * never name their rule themselves. FindCheckRule searches the same table, so both ways in give
 * out the same rows.
 */
#include "CheckRule.h"

#include "RuleChecks.h"

namespace {

using S = CheckSeverity;
namespace r = rule_checks;

}  // namespace

// The table is built on the first call and lives until the program ends, so references to it and
// pointers into it stay usable between calls.
const std::vector<CheckRule> &CheckRules()
{
    // Values are matched to CheckRule's fields by position. The bool must be true for a check that
    // sends requests: all rows up to device.bcd-usb have false, those from status.device on have
    // true, and a new row belongs in the matching group to keep the promised order.
    static const std::vector<CheckRule> rules = {
        {"descriptor.length", S::Error, "USB 2.0 9.5, 9.6", false, "每个描述符的 bLength 合乎它的类型，且不越出所在的字节", r::DescriptorLength},
        {"descriptor.type", S::Error, "USB 2.0 9.4.3, 9.6", false, "每个描述符的 bDescriptorType 合乎它所在的位置", r::DescriptorType},
        {"config.total-length", S::Error, "USB 2.0 9.6.3", false, "wTotalLength 等于配置连同其后全部描述符的字节数", r::ConfigTotalLength},
        {"config.num-interfaces", S::Error, "USB 2.0 9.6.3", false, "bNumInterfaces 等于配置里的接口数", r::ConfigNumInterfaces},
        {"interface.num-endpoints", S::Error, "USB 2.0 9.6.5", false, "bNumEndpoints 等于其后的端点描述符数", r::InterfaceNumEndpoints},
        {"iad.interfaces", S::Error, "USB 3.2 9.6.4", false, "接口关联描述符覆盖的接口都存在", r::AssociationInterfaces},
        {"endpoint.unique-address", S::Error, "USB 2.0 9.6.6", false, "同一备用设置里端点地址各不相同，且不是端点 0", r::EndpointUniqueAddress},
        {"endpoint.max-packet", S::Error, "USB 2.0 5.5.3, 5.6.3, 5.7.3, 5.8.3, 9.6.6", false, "wMaxPacketSize 合乎速度与传输类型（含高带宽位）", r::EndpointMaxPacket},
        {"device.max-packet0", S::Error, "USB 2.0 5.5.3, 9.6.1", false, "bMaxPacketSize0 合乎设备的速度", r::DeviceMaxPacket0},
        {"endpoint.interval", S::Error, "USB 2.0 9.6.6", false, "中断与同步端点的 bInterval 在其速度允许的范围内", r::EndpointInterval},
        {"config.max-power", S::Error, "USB 2.0 7.2.1, 9.6.3", false, "bMaxPower 不超过该速度的供电上限", r::ConfigMaxPower},
        {"string.descriptor", S::Error, "USB 2.0 9.6.7", false, "字符串描述符长度为偶数、与读到的字节数相等、类型为 3", r::StringDescriptor},
        {"string.languages", S::Error, "USB 2.0 9.6.7", false, "用到字符串时，字符串 0 列出至少一种语言", r::StringLanguages},
        {"string.present", S::Error, "USB 2.0 9.6.7", false, "描述符用到的每个字符串序号在每种语言里都读得到", r::StringPresent},
        {"bos.total-length", S::Error, "USB 3.2 9.6.2", false, "BOS 的 wTotalLength 与 bNumDeviceCaps 合乎其后的能力描述符", r::BosTotalLength},
        {"bos.capability-length", S::Error, "USB 3.2 9.6.2", false, "每个设备能力描述符的长度合乎它的能力类型", r::BosCapabilityLength},
        {"device.qualifier", S::Error, "USB 2.0 9.6.2", false, "高速设备有设备限定描述符，且与设备描述符相符", r::DeviceQualifier},
        {"device.bcd-usb", S::Error, "USB 2.0 9.6.1; USB 3.2 9.6.2", false, "bcdUSB 合乎速度，与 BOS 的有无一致", r::DeviceBcdUsb},
        {"status.device", S::Error, "USB 2.0 9.4.5", true, "设备的 GET_STATUS 回 2 字节，保留位为 0", r::StatusDevice},
        {"status.interface", S::Error, "USB 2.0 9.4.5", true, "每个接口的 GET_STATUS 回 2 字节 0", r::StatusInterface},
        {"status.endpoint", S::Error, "USB 2.0 9.4.5", true, "端点 0 与每个端点的 GET_STATUS 回 2 字节，未停止，保留位为 0", r::StatusEndpoint},
        {"configuration.get", S::Error, "USB 2.0 9.4.2", true, "GET_CONFIGURATION 回 1 字节，是描述的某个配置值", r::ConfigurationGet},
        {"interface.set-alternate", S::Error, "USB 2.0 9.4.4, 9.4.10", true, "SET_INTERFACE 到每个备用设置再回原处，其端点如所描述", r::InterfaceAlternates},
        {"endpoint.halt", S::Error, "USB 2.0 9.4.1, 9.4.5, 9.4.9", true, "SET_FEATURE(ENDPOINT_HALT) 使传输停止、状态报告停止，CLEAR_FEATURE 清除后传输照常", r::EndpointHalt},
        {"request.unsupported", S::Error, "USB 2.0 9.2.7", true, "设备不支持的请求以 STALL 拒绝，而不是不回答", r::RequestUnsupported},
        {"descriptor.short-read", S::Error, "USB 2.0 9.4.3", true, "wLength 短于描述符的 GET_DESCRIPTOR 回它的开头", r::DescriptorShortRead},
    };
    return rules;
}

// Compares the whole id, case included; an unknown or empty id gives nullptr. The result points
// into the static table and is not the caller's to free.
const CheckRule *FindCheckRule(const std::string &id)
{
    for (const CheckRule &rule : CheckRules())
        if (id == rule.id)
            return &rule;
    return nullptr;
}

// The severity comes from the method called, not from the rule's row.
void CheckFindings::Error(std::string where, int64_t offset, std::string found, std::string expected,
                          std::vector<uint8_t> bytes)
{
    m_out.push_back({m_rule.id, CheckSeverity::Error, m_rule.clause, std::move(where), offset, std::move(found),
                     std::move(expected), std::move(bytes)});
}

// Lets a rule listed as Error report something milder: device.bcd-usb does so for a BOS beside a
// bcdUSB below 0x0201.
void CheckFindings::Warning(std::string where, int64_t offset, std::string found, std::string expected,
                            std::vector<uint8_t> bytes)
{
    m_out.push_back({m_rule.id, CheckSeverity::Warning, m_rule.clause, std::move(where), offset, std::move(found),
                     std::move(expected), std::move(bytes)});
}
