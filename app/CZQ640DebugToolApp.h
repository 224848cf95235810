// The application object: picks the device backend from the command line and
// runs the window modally.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

struct AppOptions {
    bool simulate = false;                                // --simulate
    std::vector<std::pair<uint16_t, uint16_t>> usbIds;    // --usb-id VVVV:PPPP, repeatable
};

// false with a reason in error when an argument is not understood.
bool ParseAppOptions(const QStringList &arguments, AppOptions &options, QString &error);

class CZQ640DebugToolApp : public QApplication {
    Q_OBJECT

public:
    CZQ640DebugToolApp(int &argc, char **argv);
    // Runs the whole tool; returns only when the command line is wrong.
    int InitInstance();
};
