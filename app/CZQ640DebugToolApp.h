// The application object: picks the device backend from the command line and
// runs the window modally.
#pragma once

#include <QApplication>

class CZQ640DebugToolApp : public QApplication {
    Q_OBJECT

public:
    CZQ640DebugToolApp(int &argc, char **argv);
    // Runs the whole tool; returns only when the command line does not ask
    // for the window (help, version, a wrong option), with the exit code.
    int InitInstance();
};
