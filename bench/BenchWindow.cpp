#include "BenchWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <thread>

#include "zq645_sim.h"

double SecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

void ServeFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

namespace {
std::atomic<int> g_nNotices{0};
}

BenchWindow::BenchWindow()
{
    using namespace std::chrono_literals;
    zq645_sim_reset();
    setDialogSeam(&m_seam);
    // The arrival notice must have gone by before the window starts.
    g_nNotices = 0;
    ZQ645SetDeviceNotify(0, nullptr, [](int32_t) { ++g_nNotices; });
    zq645_sim_plug(0, 0x1209, 0x0001);
    ServeUntil([] { return g_nNotices > 0; }, 10s);

    m_window = std::make_unique<CZQ640DebugToolDlg>();
    m_window->show();
    ServeUntil([this] { return m_window->isVisible(); }, 10s);
    m_window->ComboSetCurSel(IDC_DEVICE_INDEX, 0);
    m_window->ClickDlgItem(IDC_OPEN);
}

BenchWindow::~BenchWindow()
{
    m_window.reset();
    setDialogSeam(nullptr);
    zq645_sim_reset();
}

void BenchWindow::setText(int id, const QString &text)
{
    m_window->SetDlgItemText(id, text.toUtf8().constData());
}

QString BenchWindow::text(int id)
{
    char buffer[512] = {};
    m_window->GetDlgItemText(id, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

void BenchWindow::setChecked(int id, bool on)
{
    for (QCheckBox *box : m_window->findChildren<QCheckBox *>())
        if (box->property("controlId").toInt() == id)
            box->setChecked(on);
}

void BenchWindow::click(int id)
{
    m_window->ClickDlgItem(id);
}

bool BenchWindow::workersEnded()
{
    using namespace std::chrono_literals;
    return ServeUntil([this] { return m_window->m_nLiveWorkers == 0; }, 30s);
}

bool SaveScreen(const char *path)
{
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    return !screen.isNull() && screen.save(QString::fromLocal8Bit(path));
}
