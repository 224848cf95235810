#include "CZQ640DebugToolApp.h"

#include <cstdio>
#include <cstdlib>

#include "BackendStart.h"
#include "CZQ640DebugToolDlg.h"
#include "CaptureFile.h"
#include "CaretBlinkTimeout.h"
#include "CommandLine.h"
#include "DialogUnits.h"
#include "FirstPaintExit.h"
#include "QtChineseTexts.h"

CZQ640DebugToolApp::CZQ640DebugToolApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("ZQ640DebugTool"));
    setApplicationVersion(QStringLiteral(ZQ_VERSION));
    InstallQtChineseTexts(*this);
    setFont(DialogFont());
}

int CZQ640DebugToolApp::InitInstance()
{
    const CommandLine commandLine = ReadCommandLine(arguments());
    if (commandLine.outcome != CommandLine::Run)
        return AnswerCommandLine(commandLine);
    const AppOptions &options = commandLine.options;
    if (const char *warning = StartBackend(options))
        std::fprintf(stderr, "ZQ640DebugTool: %s\n", warning);

    StopCaretBlinkWhenIdle(*this);
    CZQ640DebugToolDlg dialog;
    ExitAfterFirstPaintWhenAsked(dialog);
    dialog.exec();
    // The process ends here, with the window object alive: workers may still
    // run, and none may reach a destroyed window (the window's destructor
    // stops them, for tests). A capture write under way is let finish first;
    // a file on disk has a writer process that writes what it was handed.
    StopCaptureWrites();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}
