#include "AllDevices.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <thread>
#include <vector>

#include "CommonOptions.h"
#include "CtlCommand.h"
#include "DeviceSelector.h"
#include "DeviceText.h"
#include "ExitCode.h"
#include "Summary.h"
#include "TerminalText.h"
#include "zq645.h"

namespace {

// One device's line of the text summary.
std::string DeviceLine(const QJsonObject &summary)
{
    std::string line = "序号 " + std::to_string(summary["index"].toInt()) + "（序列号 " +
                       summary["serial"].toString().toStdString() + "，端口 " + summary["port"].toString().toStdString() +
                       "）：退出码 " + std::to_string(summary["exit_code"].toInt());
    for (auto [key, name] : {std::pair{"out", "下传"}, std::pair{"in", "上传"}})
        if (summary.contains(QLatin1String(key)))
            line += std::string("，") + name + " " +
                    SiText(summary[QLatin1String(key)].toObject()["bytes_per_second"].toDouble(), "B/s");
    if (summary.contains("loopback"))
        line += "，核对 " + summary["loopback"].toObject()["verdict"].toString().toStdString();
    if (summary.contains("error"))
        line += "，" + summary["error"].toString().toStdString();
    return TerminalText(line);
}

}  // namespace

int RunOnEveryDevice(const CtlOptions &options, const char *command, int (*run)(const CtlOptions &))
{
    const DeviceSelector selector = SelectorOf(options);
    std::vector<int32_t> indices;
    DeviceIdentity identity;
    for (int32_t index = 0; index < ZQ645_MAX_DEVICES; ++index)
        if (ReadDeviceIdentity(index, identity) && selector.Matches(identity))
            indices.push_back(index);
    if (indices.empty())
        return FinishEarly(options, command, kExitNoDevice, "没有找到设备（" + SelectionText(options) + "）");

    std::vector<QJsonObject> summaries(indices.size());
    std::vector<int> codes(indices.size(), kExitFailure);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < indices.size(); ++i)
        threads.emplace_back([&, i] {
            CtlOptions mine = options;
            mine.index = indices[i];
            mine.all = false;
            mine.json = true;  // collected, not printed
            mine.quiet = true;  // eight streams of hex lines would be one mess
            mine.progress = false;
            const CollectSummary collect(summaries[i]);
            codes[i] = run(mine);
        });
    for (std::thread &thread : threads)
        thread.join();

    int exitCode = kExitOk;
    for (int code : codes)
        if (code != kExitOk)
            exitCode = exitCode == kExitOk || exitCode == code ? code : kExitFailure;
    if (options.json) {
        QJsonArray devices;
        for (const QJsonObject &summary : summaries)
            devices.append(summary);
        PrintJson({{"command", QLatin1String(command)}, {"devices", devices}, {"exit_code", exitCode}});
    } else {
        for (const QJsonObject &summary : summaries)
            std::fprintf(stderr, "%s\n", DeviceLine(summary).c_str());
    }
    return exitCode;
}
