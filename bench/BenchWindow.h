// The tool's window on the simulated bus with device 0 open, as the figures
// drive it: offscreen, every message box counted instead of shown.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

#include "CZQ640DebugToolDlg.h"
#include "DialogSeam.h"
#include "ServeUntil.h"

using BenchClock = std::chrono::steady_clock;

double SecondsSince(BenchClock::time_point start);

// Serves the window's thread for the given time.
void ServeFor(std::chrono::milliseconds duration);

class BenchWindow {
public:
    // Plugs device 0 in, starts the window and opens the device.
    BenchWindow();
    ~BenchWindow();
    BenchWindow(const BenchWindow &) = delete;
    BenchWindow &operator=(const BenchWindow &) = delete;

    bool opened() const { return m_window->m_bOpened != 0; }
    CZQ640DebugToolDlg &window() { return *m_window; }

    void setText(int id, const QString &text);
    QString text(int id);
    void setChecked(int id, bool on);
    void click(int id);
    // Waits, serving the window, until no worker is left.
    bool workersEnded();
    // Message boxes shown since the window started: any is a failed run.
    int messageCount() const { return m_seam.count; }

private:
    struct CountingSeam : DialogSeam {
        void messageBox(QWidget *, const QString &, const QString &, MessageIcon) override { ++count; }
        bool question(QWidget *, const QString &, const QString &) override
        {
            ++count;
            return false;
        }
        QString saveFileName(QWidget *, const QString &, const QString &) override { return {}; }
        int execModal(QDialog &) override { return 0; }
        std::atomic<int> count{0};
    };

    CountingSeam m_seam;
    std::unique_ptr<CZQ640DebugToolDlg> m_window;
};

// The whole screen as a PNG at `path`, for the pictures of the windows.
bool SaveScreen(const char *path);
