// descriptors: every descriptor of a device, decoded where the standard
// defines it and raw where it does not, without opening it where the system
// keeps the bytes.
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <map>

#include "CommandArguments.h"
#include "CtlCommand.h"
#include "DeviceDescriptors.h"
#include "ExitCode.h"
#include "Summary.h"
#include "zq645.h"

// Declared ahead because kDescriptorsCommand takes its address before the definition below.
int RunDescriptors(const CtlOptions &options);

namespace {

constexpr CtlArgument kDescriptorsArguments[] = {kIndexArgument};

// Reads positional[0] without a size check, so the argument count must have been matched against
// kDescriptorsArguments before this is called.
QString CheckDescriptors(const CtlArguments &arguments, CtlOptions &options)
{
    return ReadIndex(arguments.positional[0], options.index);
}

}  // namespace

// A const at namespace scope is local to its file by default; extern lets the command table refer
// to it. The run is a single read and print, hence no loops to stop.
extern const CtlCommand kDescriptorsCommand = {
    .name = "descriptors",
    .summary = "设备的全部描述符：标准定义的逐字段解码，类专用的按类给出原始字节",
    .arguments = kDescriptorsArguments,
    .check = CheckDescriptors,
    .run = RunDescriptors,
    .runsLoops = false,
};

namespace {

// Two lower-case digits per byte, with the separator only between bytes: 0x12 0x01 gives "12 01"
// with a space and "1201" with an empty separator.
std::string Hex(const std::vector<uint8_t> &bytes, const char *separator)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += (i && *separator ? separator : "") + std::string(pair);
    }
    return text;
}

// Each string's text in the first language the device lists.
std::map<uint64_t, std::string> StringTexts(const std::vector<DescriptorSource> &sources)
{
    // Number 0 is left out because it holds the language list, not text. The first source seen for
    // a number wins, so the order of sources decides the language. Keys are 64-bit to match
    // DescriptorField::value in Meaning.
    std::map<uint64_t, std::string> texts;
    for (const DescriptorSource &s : sources)
        if (s.kind == "string" && s.number != 0 && !texts.count(uint64_t(s.number)))
            texts[uint64_t(s.number)] = StringDescriptorText(s.bytes);
    return texts;
}

// The readable note beside a field's value, or empty when there is none. A string index without a
// known text, 0 included, gives nothing. For Bytes fields the text is the value's own hex, so it
// is not repeated as a meaning.
std::string Meaning(const DescriptorField &field, const std::map<uint64_t, std::string> &strings)
{
    if (field.format == FieldFormat::StringIndex) {
        const auto found = strings.find(field.value);
        return found == strings.end() ? "" : found->second;
    }
    return field.format == FieldFormat::Bytes ? "" : field.text;
}

void PrintText(const std::vector<DescriptorSource> &sources)
{
    // Collected before anything is printed, since a descriptor can name a string that comes from
    // another source.
    const auto strings = StringTexts(sources);
    for (const DescriptorSource &source : sources) {
        if (source.kind == "string") {
            if (source.number == 0) {
                std::printf("语言列表：");
                // Skips the length and type bytes, then reads little-endian pairs: 04 03 09 04
                // prints 0x0409. The bound drops an odd byte at the end.
                for (size_t at = 2; at + 1 < source.bytes.size(); at += 2)
                    std::printf(" 0x%04x", source.bytes[at] | source.bytes[at + 1] << 8);
                std::printf("\n");
            } else {
                std::printf("字符串 %d（语言 0x%04x）：%s\n", source.number, source.language,
                            StringDescriptorText(source.bytes).c_str());
            }
            continue;
        }
        for (const Descriptor &d : source.descriptors) {
            const std::string indent(size_t(d.depth) * 2, ' ');
            std::printf("%s%s：\n", indent.c_str(), d.title.c_str());
            // These kinds are shown as raw bytes. A capability is the exception: its bytes are
            // printed and its decoded fields follow.
            if (d.kind == "class_specific" || d.kind == "vendor_specific" || d.kind == "unknown" ||
                d.kind == "malformed" || d.kind == "capability") {
                std::printf("%s  %s\n", indent.c_str(), Hex(d.raw, " ").c_str());
                if (d.kind != "capability")
                    continue;
            }
            for (const DescriptorField &f : d.fields) {
                const std::string meaning = Meaning(f, strings);
                std::printf("%s  %-22s %6s%s%s\n", indent.c_str(), f.name.c_str(), FieldValueText(f).c_str(),
                            meaning.empty() ? "" : " ", meaning.c_str());
            }
        }
    }
}

// Unlike PrintText, gives every descriptor both its raw bytes and its fields, whatever its kind.
QJsonObject DescriptorJson(const Descriptor &d, const std::map<uint64_t, std::string> &strings)
{
    QJsonArray fields;
    for (const DescriptorField &f : d.fields) {
        QJsonObject field{{"name", QString::fromStdString(f.name)}, {"size", f.size}};
        // Lower-cased to match the digits Hex writes for raw. Other fields carry a number, cast
        // because QJsonValue has no unsigned 64-bit form.
        if (f.format == FieldFormat::Bytes)
            field["hex"] = QString::fromStdString(f.text).toLower();
        else
            field["value"] = static_cast<qint64>(f.value);
        if (const std::string meaning = Meaning(f, strings); !meaning.empty())
            field["text"] = QString::fromStdString(meaning);
        fields.append(field);
    }
    QJsonObject object{
        {"kind", QString::fromStdString(d.kind)},
        {"depth", d.depth},
        {"offset", static_cast<qint64>(d.offset)},
        {"length", static_cast<qint64>(d.raw.size())},
        {"raw", QString::fromStdString(Hex(d.raw, ""))},
        {"fields", fields},
    };
    // The class code is added only for this kind, with its key alongside so that a reader needs no
    // table.
    if (d.kind == "class_specific")
        object["class"] = QJsonObject{{"code", d.classCode}, {"key", ClassKey(d.classCode)}};
    return object;
}

void PrintJsonOf(const CtlOptions &options, const std::vector<DescriptorSource> &sources, int exitCode)
{
    const auto strings = StringTexts(sources);
    QJsonArray list;
    for (const DescriptorSource &source : sources) {
        QJsonArray descriptors;
        for (const Descriptor &d : source.descriptors)
            descriptors.append(DescriptorJson(d, strings));
        QJsonObject object{
            {"source", QString::fromStdString(source.kind)},
            {"number", source.number},
            {"raw", QString::fromStdString(Hex(source.bytes, ""))},
            {"descriptors", descriptors},
        };
        // The language list has number 0 and gets no text; its content is still in raw.
        if (source.kind == "string") {
            object["language"] = source.language;
            if (source.number != 0)
                object["text"] = QString::fromStdString(StringDescriptorText(source.bytes));
        }
        list.append(object);
    }
    PrintJson(QJsonObject{{"command", "descriptors"}, {"index", options.index}, {"sources", list},
                          {"exit_code", exitCode}});
}

}  // namespace

// An empty result covers both a missing device and unreadable descriptors, and both end with
// kExitNoDevice. Once there is a source the exit code is kExitOk, even if some descriptors are
// malformed.
int RunDescriptors(const CtlOptions &options)
{
    const std::vector<DescriptorSource> sources = ReadDeviceDescriptors(options.index);
    if (sources.empty())
        return FinishEarly(options, "descriptors", kExitNoDevice,
                           "序号 " + std::to_string(options.index) + " 上没有设备，或读不到它的描述符");
    if (options.json)
        PrintJsonOf(options, sources, kExitOk);
    else
        PrintText(sources);
    return kExitOk;
}
