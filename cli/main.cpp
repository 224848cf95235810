// zq640ctl: the tool's transfers without a window, for scripts, soak tests
// and production lines.
#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BackendStart.h"
#include "CommandArguments.h"
#include "CommandLine.h"
#include "CommandTable.h"
#include "CommonOptions.h"
#include "CtlOptions.h"
#include "ExitCode.h"
#include "QtChineseTexts.h"
#include "RunControl.h"
#include "TerminalText.h"

namespace {

// Everything standard output was given must have gone out (a full disk, a
// closed pipe): a lost line or summary fails the run.
int FinishOutput(int code)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return code;
    std::fprintf(stderr, "zq640ctl: 标准输出写入失败：%s\n", std::strerror(errno));
    return code == kExitOk ? kExitFailure : code;
}

// replay learns from this file that the command it replayed ended by
// itself, and how: umockdev-run's own exit code cannot tell that from a
// signal.
int ReportExit(int code)
{
    if (const char *path = std::getenv("ZQ640CTL_EXIT_FILE"))
        if (FILE *file = std::fopen(path, "w")) {
            std::fprintf(file, "%d\n", code);
            std::fclose(file);
        }
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    // Before any thread starts: only the run's waiting thread takes them.
    HoldStopSignals();
    KeepCommandLineBytes(argc, argv);
    // A reader that went away ends the run through a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zq640ctl"));
    InstallQtChineseTexts(app);

    CtlOptions options;
    const CtlParse parse = ParseCtlCommandLine(QCoreApplication::arguments(), options);
    if (parse.what == CtlParse::ShowText) {
        std::fputs(parse.text.toLocal8Bit().constData(), stdout);
        return ReportExit(FinishOutput(kExitOk));
    }
    if (parse.what == CtlParse::UsageError) {
        std::fprintf(stderr, "zq640ctl: %s\n", TerminalText(parse.text.toLocal8Bit().toStdString()).c_str());
        return ReportExit(kExitUsage);
    }

    if (parse.command->usesDevice) {
        if (const char *warning = StartBackend({options.simulate, options.usbIds, options.simDevices}))
            std::fprintf(stderr, "zq640ctl: %s\n", warning);
        if (const int code = ResolveSelection(options, parse.command->name))
            return ReportExit(FinishOutput(code));
    }

    return ReportExit(FinishOutput(RunCtlCommand(*parse.command, options)));
}
