#include "CompletionData.h"

#include <QCommandLineOption>
#include <QStringList>

#include "CommandHelp.h"
#include "CommandTable.h"
#include "CommonOptions.h"

namespace {

QString Words(std::span<const CtlOption> options)
{
    QStringList words;
    for (const CtlOption &option : options)
        words << QStringLiteral("--") + QLatin1String(option.name);
    return words.join(u' ');
}

}  // namespace

QString CompletionData()
{
    QStringList lines;
    QStringList values;
    QStringList files;
    auto collect = [&](std::span<const CtlOption> options) {
        for (const CtlOption &option : options) {
            const QString word = QStringLiteral("--") + QLatin1String(option.name);
            if (option.valueName && !values.contains(word))
                values << word;
            if (option.valueName && QLatin1String(option.valueName) == QLatin1String("FILE") && !files.contains(word))
                files << word;
        }
    };
    for (const CtlCommand *command : CtlCommands()) {
        lines << (QStringLiteral("command ") + QLatin1String(command->name) + u' ' + Words(command->options)).trimmed();
        collect(command->options);
    }
    lines << QStringLiteral("command help");
    QString common = QStringLiteral("common ") + Words(CommonOptions());
    for (const QCommandLineOption &option : {HelpOption(), HelpAllOption(), VersionOption()})
        common += QStringLiteral(" --") + option.names().last();
    lines << common;
    collect(CommonOptions());
    lines << QStringLiteral("value ") + values.join(u' ') << QStringLiteral("file ") + files.join(u' ');
    return lines.join(u'\n') + u'\n';
}
