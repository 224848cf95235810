#include <QCoreApplication>

#include <cstdio>

#include "CZQ640DebugToolApp.h"
#include "CommandLine.h"
#include "QtChineseTexts.h"

int main(int argc, char **argv)
{
    // The options first, with no window system: --help, --version and a
    // wrong option answer without a display, in Chinese like the rest.
    {
        QCoreApplication core(argc, argv);
        InstallQtChineseTexts(core);
        const CommandLine commandLine = ReadCommandLine(QCoreApplication::arguments());
        if (commandLine.outcome != CommandLine::Run)
            return AnswerCommandLine(commandLine);
    }
    // Qt would abort, advising a reinstall, without one.
    if (!DisplayInEnvironment()) {
        std::fprintf(stderr, "%s\n", kNoDisplayText);
        return 1;
    }
    CZQ640DebugToolApp app(argc, argv);
    return app.InitInstance();
}
