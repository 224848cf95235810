#include "CommandHelp.h"

#include <QCoreApplication>

#include "CommandTable.h"
#include "CommonOptions.h"
#include "HelpLayout.h"

namespace {

constexpr char kProgram[] = "zq640ctl";

constexpr char kAbout[] = "不开窗口的 ZQ640/ZQ645 设备测试工具，用于自动化测试。\n";
constexpr char kRunNotes[] =
    "不限包数与时间时一直运行到 Ctrl+C。Ctrl+C 或 SIGTERM 时中止传输，写完记录文件结尾\n"
    "与 pcap 文件，打印汇总后结束。汇总写到标准错误；有 --json 时写到标准输出。\n"
    "标准错误是终端时，显示一行实时进度（字节、速率、错误）。\n"
    "选项写在子命令前后都可以。\n";

constexpr char kExitCodes[] =
    "退出码：\n"
    "  0  成功（没有 --count、--seconds 时被 Ctrl+C 结束也算）\n"
    "  1  回环数据不符，传输失败或超时，压力测试有一步未通过，没做完 --count、--seconds\n"
    "     或计划的各步就结束，或未达门限\n"
    "  2  命令行用法错误，或它给的文件无法读取或创建\n"
    "  3  没有该设备，或无权访问、设备被占用\n";

// Qt's own words for its parser's help, in the language of its catalogue.
QString QtWord(const char *text)
{
    return QCoreApplication::translate("QCommandLineParser", text);
}

QString OptionName(const CtlOption &option)
{
    QString name = QStringLiteral("--") + QLatin1String(option.name);
    if (option.valueName)
        name += QStringLiteral(" <%1>").arg(QLatin1String(option.valueName));
    return name;
}

QString OptionName(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    return names.join(QStringLiteral(", "));
}

HelpRows OptionRows(std::span<const CtlOption> options)
{
    HelpRows rows;
    for (const CtlOption &option : options)
        rows.emplace_back(OptionName(option), QString::fromUtf8(option.description));
    return rows;
}

HelpRows CommonRows()
{
    HelpRows rows = OptionRows(CommonOptions());
    for (const QCommandLineOption &option : {HelpOption(), HelpAllOption(), VersionOption()})
        rows.emplace_back(OptionName(option), option.description());
    return rows;
}

QString NameAndArguments(const CtlCommand &command)
{
    QString text = QLatin1String(command.name);
    for (const CtlArgument &argument : command.arguments)
        text += u' ' + QLatin1String(argument.name);
    return text;
}

// The usage line: the options it cannot run without, "(A | B)" for those of
// which it needs one.
QString UsageLine(const CtlCommand &command)
{
    QString line = QStringLiteral("%1 %2").arg(QLatin1String(kProgram), NameAndArguments(command));
    QStringList oneOf;
    for (const CtlOption &option : command.options) {
        if (option.need == CtlOption::Required)
            line += u' ' + OptionName(option);
        if (option.need == CtlOption::OneOf)
            oneOf << OptionName(option);
    }
    if (!oneOf.isEmpty())
        line += QStringLiteral(" (%1)").arg(oneOf.join(QStringLiteral(" | ")));
    return QtWord("Usage: %1").arg(line + u' ' + QtWord("[options]"));
}

}  // namespace

QCommandLineOption HelpOption()
{
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("显示帮助；写在子命令后时显示该子命令的用法与选项"));
}

QCommandLineOption HelpAllOption()
{
    return QCommandLineOption(QStringLiteral("help-all"), QStringLiteral("显示总览与每个子命令的用法与选项"));
}

QCommandLineOption VersionOption()
{
    return QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                              QtWord("Displays version information."));
}

QString OverallHelp()
{
    HelpRows commands;
    for (const CtlCommand *command : CtlCommands())
        commands.emplace_back(NameAndArguments(*command), QString::fromUtf8(command->summary));
    commands.emplace_back(QStringLiteral("help [子命令]"), QStringLiteral("显示总览，或该子命令的用法与选项"));
    const QString usage = QStringLiteral("%1 %2 子命令 [参数]").arg(QLatin1String(kProgram), QtWord("[options]"));
    return QtWord("Usage: %1").arg(usage) + u'\n' + QString::fromUtf8(kAbout) + u'\n' +
           HelpSection(QStringLiteral("子命令："), commands) + u'\n' + QString::fromUtf8(kRunNotes) + u'\n' +
           HelpSection(QtWord("Options:"), CommonRows()) + u'\n' + QString::fromUtf8(kExitCodes);
}

QString CommandHelp(const CtlCommand &command)
{
    HelpRows arguments;
    for (const CtlArgument &argument : command.arguments)
        arguments.emplace_back(QLatin1String(argument.name), QString::fromUtf8(argument.description));
    QString text = UsageLine(command) + u'\n' + QString::fromUtf8(command.summary) + u'\n';
    for (const QString &section : {HelpSection(QtWord("Arguments:"), arguments),
                                   HelpSection(QtWord("Options:"), OptionRows(command.options)),
                                   HelpSection(QStringLiteral("通用选项："), CommonRows())})
        if (!section.isEmpty())
            text += u'\n' + section;
    return text;
}

QString FullHelp()
{
    QString text = OverallHelp();
    for (const CtlCommand *command : CtlCommands())
        text += u'\n' + CommandHelp(*command);
    return text;
}
