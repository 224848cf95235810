// The tool's program started with no display at all: options answer, a
// plain start says why it cannot run, and nothing aborts.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

namespace {

struct ToolRun {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

ToolRun Start(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(TOOL_BINARY), arguments);
    ToolRun run;
    if (!tool.waitForFinished(20000)) {
        tool.kill();
        tool.waitForFinished();
        return run;
    }
    run.crashed = tool.exitStatus() != QProcess::NormalExit;
    run.exitCode = tool.exitCode();
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

QProcessEnvironment WithoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));  // Chinese whatever the locale
    return environment;
}

TEST(ToolStart, WithoutDisplayTheOptionsAnswerAndAPlainStartSaysWhy)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        QString out;  // contained in stdout
        QString err;  // contained in stderr
    };
    const Case cases[] = {
        {{"--help"}, 0, "--usb-id <VVVV:PPPP>", ""},
        {{"-h", "--simulate"}, 0, "--simulate", ""},
        {{"--version"}, 0, "ZQ640DebugTool 1.0.0.1\n", ""},
        {{"-v"}, 0, "ZQ640DebugTool 1.0.0.1\n", ""},
        {{"--bogus"}, 2, "", "未知选项“bogus”"},
        {{"-simulate"}, 2, "", "应写作 --simulate"},
        {{"-usb-id=1209:0001"}, 2, "", "应写作 --usb-id"},
        {{"--usb-id", "1209"}, 2, "", "VVVV:PPPP"},
        {{"stray"}, 2, "", "多余的参数：stray"},
        {{}, 1, "", "找不到图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY），请在桌面会话中运行，或用 xvfb-run 运行。\n"},
        {{"--simulate"}, 1, "", "xvfb-run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ToolRun run = Start(c.arguments, WithoutDisplay());
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        if (c.exitCode == 0)
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        else
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

TEST(ToolStart, HelpDescribesEveryOption)
{
    const ToolRun run = Start({"--help"}, WithoutDisplay());
    for (const char *line : {"-h, --help, -?", "-v, --version", "--simulate", "--usb-id <VVVV:PPPP>"})
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(run.out.contains(QStringLiteral("用法："))) << "Qt's own words in Chinese";
}

TEST(ToolStart, WithoutUsbSubsystemOneLineNamesTheSimulatedDevice)
{
    QProcessEnvironment environment = WithoutDisplay();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ZQ640_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
    const QString line = QStringLiteral("找不到 USB 总线（没有 /dev/bus/usb），用 --simulate 可使用模拟设备。");
    const ToolRun usb = Start({}, environment);
    EXPECT_EQ(usb.exitCode, 0);
    EXPECT_EQ(usb.out, QStringLiteral("first-paint\n"));
    EXPECT_EQ(usb.err.contains(line), access("/dev/bus/usb", F_OK) != 0) << usb.err.toStdString();
    const ToolRun simulated = Start({"--simulate"}, environment);
    EXPECT_EQ(simulated.exitCode, 0);
    EXPECT_FALSE(simulated.err.contains(line));
}

}  // namespace
