// The tool as it runs (its application object, --simulate), with a timer
// that starts both workers with a capture open and then ends the window
// under them: ending_driver CAPTURE_FILE escape|close MILLISECONDS.
// Message boxes are written to stderr instead of shown, so none can block.
#include <QCheckBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "CZQ640DebugToolApp.h"
#include "CZQ640DebugToolDlg.h"
#include "ControlIds.h"
#include "DialogSeam.h"
#include "ThreadWaits.h"
#include "zq645_sim.h"

namespace {

class PrintingSeam : public DialogSeam {
public:
    void messageBox(QWidget *, const QString &text, const QString &, MessageIcon) override
    {
        std::fprintf(stderr, "message box: %s\n", text.toUtf8().constData());
    }
    bool question(QWidget *, const QString &text, const QString &) override
    {
        std::fprintf(stderr, "question: %s\n", text.toUtf8().constData());
        return false;
    }
    QString saveFileName(QWidget *, const QString &, const QString &) override { return QString(); }
    int execModal(QDialog &) override { return 0; }
};

CZQ640DebugToolDlg *FindWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dlg = qobject_cast<CZQ640DebugToolDlg *>(widget))
            return dlg;
    return nullptr;
}

void Check(CZQ640DebugToolDlg *dlg, int id)
{
    for (QCheckBox *box : dlg->findChildren<QCheckBox *>())
        if (box->property("controlId").toInt() == id)
            box->setChecked(true);
}

// Serves the window's thread until done holds (at most ten seconds).
template <class Done>
bool Serve(Done done)
{
    for (int i = 0; i < 10000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QTest::qSleep(1);
    }
    return done();
}

void Fail(const char *why)
{
    std::fprintf(stderr, "ending_driver: %s\n", why);
    std::_Exit(3);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "escape") != 0 && std::strcmp(argv[2], "close") != 0)) {
        std::fprintf(stderr, "usage: ending_driver CAPTURE_FILE escape|close MILLISECONDS\n");
        return 2;
    }
    const char *capture = argv[1];
    const bool escape = std::strcmp(argv[2], "escape") == 0;
    const int runFor = std::atoi(argv[3]);

    int appArgc = 2;
    static char name[] = "ZQ640DebugTool";
    static char simulate[] = "--simulate";
    static char *appArgv[] = {name, simulate, nullptr};
    CZQ640DebugToolApp app(appArgc, appArgv);
    static PrintingSeam seam;
    setDialogSeam(&seam);

    QTimer::singleShot(0, [=] {
        CZQ640DebugToolDlg *dlg = FindWindow();
        if (!dlg)
            Fail("no window");
        dlg->ComboSetCurSel(IDC_DEVICE_INDEX, 0);
        dlg->ClickDlgItem(IDC_OPEN);
        if (!dlg->m_bOpened)
            Fail("device did not open");
        // Downloads go to endpoint 2, dropped there; uploads come from a
        // source on endpoint 1 that never waits: both workers never rest.
        zq645_sim_sink(0, 2, 1);
        zq645_sim_source(0, 1, 1026);
        Check(dlg, IDC_AUTO_DOWN);
        Check(dlg, IDC_RANDOM);
        Check(dlg, IDC_AUTO_UP);
        Check(dlg, IDC_SAVE_TO_FILE);
        dlg->SetDlgItemText(IDC_INTERVAL, "0");
        dlg->SetDlgItemText(IDC_SAVE_FILE, capture);
        dlg->ComboSetCurSel(IDC_ENDPOINT, 1);
        dlg->ClickDlgItem(IDC_DOWNLOAD);
        if (!Serve([] { return zq645_sim_count(ZQ645_SIM_WRITE) > 0; }))
            Fail("download did not start");
        dlg->ComboSetCurSel(IDC_ENDPOINT, 0);
        dlg->ClickDlgItem(IDC_UPLOAD);
        if (!Serve([] { return zq645_sim_bytes_read() > 0; }))
            Fail("upload did not start");
        QTimer::singleShot(runFor, [=] {
            if (!dlg->m_bWriting || !dlg->m_bReading)
                Fail("a worker stopped before the end");
            // A pipe nobody reads: end only once a capture write waits on it for certain.
            struct stat target{};
            if (::stat(capture, &target) == 0 && S_ISFIFO(target.st_mode)) {
                if (!Serve([=] { return SomeThreadWaitsToWrite(capture); }))
                    Fail("no capture write waited on the pipe");
                std::fprintf(stderr, "ending with a capture write waiting\n");
            }
            std::fprintf(stderr, "ending with %llu bytes read, %llu written\n",
                         static_cast<unsigned long long>(zq645_sim_bytes_read()),
                         static_cast<unsigned long long>(zq645_sim_bytes_written()));
            if (escape)
                QTest::keyClick(dlg, Qt::Key_Escape);
            else
                dlg->close();
        });
    });
    return app.InitInstance();
}
