#include "CommandLine.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstring>

#include "CommandArguments.h"
#include "CommandHelp.h"
#include "CommandTable.h"
#include "CompletionData.h"
#include "CommonOptions.h"

namespace {

CtlParse Usage(const QString &text)
{
    return {CtlParse::UsageError, text};
}

CtlParse Show(const QString &text)
{
    return {CtlParse::ShowText, text};
}

bool Takes(std::span<const CtlOption> options, const QString &name)
{
    return std::any_of(options.begin(), options.end(),
                       [&](const CtlOption &option) { return name == QLatin1String(option.name); });
}

// Every subcommand's options, each name once: options may come before the
// subcommand's name, so the parser must know them all. A name taken by
// several subcommands has the meaning (with a value or without) of `first`'s,
// else of the first to take it.
QStringList AddEveryOption(QCommandLineParser &parser, const CtlCommand *first = nullptr)
{
    QStringList names;
    auto add = [&](std::span<const CtlOption> options) {
        for (const CtlOption &option : options) {
            const QString name = QLatin1String(option.name);
            if (names.contains(name))
                continue;
            names << name;
            parser.addOption(option.valueName
                                 ? QCommandLineOption(name, {}, QLatin1String(option.valueName))
                                 : QCommandLineOption(name));
        }
    };
    add(CommonOptions());
    if (first)
        add(first->options);
    for (const CtlCommand *command : CtlCommands())
        add(command->options);
    return names;
}

QString CommandNames()
{
    QStringList names;
    for (const CtlCommand *command : CtlCommands())
        names << QLatin1String(command->name);
    return names.join(QStringLiteral("、"));
}

// help, help CMD, --help, CMD --help.
CtlParse Help(QStringList positional)
{
    if (!positional.isEmpty() && positional.first() == QLatin1String("help"))
        positional.removeFirst();
    if (positional.isEmpty())
        return Show(OverallHelp());
    const CtlCommand *command = FindCtlCommand(positional.first());
    if (!command)
        return Usage(QStringLiteral("未知的子命令：%1").arg(positional.first()));
    return Show(CommandHelp(*command));
}

}  // namespace

CtlParse ParseCtlCommandLine(const QStringList &arguments, CtlOptions &options)
{
    QCommandLineParser parser;
    const QCommandLineOption help = HelpOption();
    const QCommandLineOption helpAll = HelpAllOption();
    const QCommandLineOption version = VersionOption();
    // For the shell's completion, not listed in the help.
    const QCommandLineOption completionData(QStringLiteral("completion-data"));
    parser.addOptions({help, helpAll, version, completionData});
    const QStringList optionNames = AddEveryOption(parser);

    // A command that takes a command line keeps what follows "--" apart.
    QStringList own = arguments, after;
    if (const qsizetype split = arguments.indexOf(QStringLiteral("--")); split > 0) {
        QCommandLineParser head;
        AddEveryOption(head);
        const QStringList before = arguments.mid(0, split);
        const CtlCommand *taker = head.parse(before) && !head.positionalArguments().isEmpty()
                                      ? FindCtlCommand(head.positionalArguments().first())
                                      : nullptr;
        if (taker && taker->takesCommand) {
            own = before;
            after = arguments.mid(split + 1);
        }
    }

    bool parsed = parser.parse(own);
    // Parsed again knowing the subcommand, when one of its options is a
    // switch where another's takes a value (ctrl --out, loop --out EP).
    const CtlCommand *named =
        parser.positionalArguments().isEmpty() ? nullptr : FindCtlCommand(parser.positionalArguments().first());
    QCommandLineParser commandParser;
    if (named) {
        commandParser.addOptions({help, helpAll, version, completionData});
        AddEveryOption(commandParser, named);
        parsed = commandParser.parse(own);
    }
    const QCommandLineParser &used = named ? commandParser : parser;
    if (!parsed)
        return Usage(used.errorText());
    QStringList positional = used.positionalArguments();
    if (used.isSet(completionData))
        return Show(CompletionData());
    if (used.isSet(helpAll))
        return Show(FullHelp());
    if (used.isSet(help) || (!positional.isEmpty() && positional.first() == QLatin1String("help")))
        return Help(positional);
    if (used.isSet(version))
        return Show(QStringLiteral("zq640ctl %1\n").arg(QStringLiteral(ZQ_VERSION)));

    if (positional.isEmpty())
        return Usage(QStringLiteral("缺少子命令（%1），见 --help").arg(CommandNames()));
    const QString name = positional.takeFirst();
    const CtlCommand *command = FindCtlCommand(name);
    if (!command)
        return Usage(QStringLiteral("未知的子命令：%1").arg(name));
    // --serial and --port take the INDEX argument's place.
    const bool bySelection = (used.isSet(QStringLiteral("serial")) || used.isSet(QStringLiteral("port")) ||
                              (used.isSet(QStringLiteral("all")) && Takes(command->options, QStringLiteral("all")))) &&
                             !command->arguments.empty() && std::strcmp(command->arguments[0].name, kIndexArgument.name) == 0;
    const qsizetype expected = static_cast<qsizetype>(command->arguments.size()) - (bySelection ? 1 : 0);
    if (positional.size() != expected)
        return Usage(bySelection ? QStringLiteral("%1 与 --serial、--port 或 --all 同用时不写 INDEX，需要 %2 个参数，见 --help")
                                       .arg(name)
                                       .arg(expected)
                                 : QStringLiteral("%1 需要 %2 个参数，见 --help").arg(name).arg(expected));
    if (bySelection) {
        positional.prepend(QStringLiteral("0"));  // found once the backend runs
        options.indexFromSelection = true;
    }
    for (const QString &option : optionNames)
        if (used.isSet(option) && !Takes(CommonOptions(), option) && !Takes(command->options, option))
            return Usage(QStringLiteral("%1 不接受 --%2").arg(name, option));

    const CtlArguments given{used, positional, after};
    QString error = ReadCommonOptions(given, options);
    if (error.isEmpty() && command->check)
        error = command->check(given, options);
    if (!error.isEmpty())
        return Usage(error);
    return {CtlParse::Run, {}, command};
}
