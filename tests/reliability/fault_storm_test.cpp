// A seeded storm of user actions, plug events and device faults against the
// real window on the simulated bus, with both workers running most of the
// time. Seed and length come from ZQ_STORM_SEED and ZQ_STORM_ACTIONS.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QThreadPool>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CaptureCheck.h"
#include "ReliabilitySupport.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace {

enum class Action {
    OpenClose,
    Unplug,
    Plug,
    RemoveOtherDevice,
    StartDownload,
    StartUpload,
    ClearDown,
    ClearUp,
    AutoDown,
    AutoUp,
    Random,
    DownLength,
    UpLength,
    Interval,
    DownData,
    Endpoint,
    FailRead,
    FailWrite,
    ShortWrite,
    HoldWrites,
    Inject,
    Pump,
};

struct Weighted {
    Action action;
    int weight;
};

const Weighted kActions[] = {
    {Action::OpenClose, 3},  {Action::Unplug, 1},     {Action::Plug, 2},       {Action::RemoveOtherDevice, 1},
    {Action::StartDownload, 6}, {Action::StartUpload, 6}, {Action::ClearDown, 2}, {Action::ClearUp, 2},
    {Action::AutoDown, 3},   {Action::AutoUp, 3},     {Action::Random, 2},     {Action::DownLength, 3},
    {Action::UpLength, 3},   {Action::Interval, 2},   {Action::DownData, 2},   {Action::Endpoint, 1},
    {Action::FailRead, 2},   {Action::FailWrite, 2},  {Action::ShortWrite, 2}, {Action::HoldWrites, 1},
    {Action::Inject, 2},     {Action::Pump, 5},
};

// Valid settings first; BadSetting() picks from the rest now and then.
const char *const kDownLengths[] = {"1", "2", "16", "64", "100", "511", "4098", "12abc",
                                    "0", "-1", "", "abc", "4099"};
constexpr int kGoodDownLengths = 8;
const char *const kUpLengths[] = {"4096", "1026", "1", "3", "64", "1025", "-1", "0", "4099", "", "x"};
constexpr int kGoodUpLengths = 7;
const char *const kIntervals[] = {"0", "0", "1", "2", "5", "10", "20", "abc", ""};

class FaultStorm : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_FALSE(m_dir.path().empty());
        m_capture = m_dir.path() + "/storm.log";
    }

    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(m_random); }

    Action NextAction()
    {
        int total = 0;
        for (const Weighted &w : kActions)
            total += w.weight;
        int roll = Pick(total);
        for (const Weighted &w : kActions) {
            if (roll < w.weight)
                return w.action;
            roll -= w.weight;
        }
        return Action::Pump;
    }

    void SetChecked(int id, bool on) { Control<QCheckBox>(id)->setChecked(on); }

    void Pump(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        while (timer.elapsed() < ms);
    }

    // Clears a total while no worker can be adding to it, so the bytes it
    // held can be accounted for exactly: writes are held until the download
    // worker waits in one (or has ended), and with nothing more to read the
    // upload worker then waits in a read (or has ended).
    // A backlog read in small pieces can take long to drain: after a while a
    // failed read ends the upload run instead.
    bool QuietClear(int button, std::atomic<uint64_t> &total, uint64_t &accounted)
    {
        zq645_sim_hold_writes(0, 1);
        const auto isQuiet = [this] {
            const bool downQuiet = window->m_bWriting == 0 || zq645_sim_blocked_writes(0) > 0;
            const bool upQuiet = window->m_bReading == 0 || zq645_sim_blocked_reads(0) > 0;
            return downQuiet && upQuiet;
        };
        bool quiet = WaitUntil(isQuiet, 2000);
        if (!quiet) {
            zq645_sim_fail_next_read(0);
            quiet = WaitUntil(isQuiet, 20000);
        }
        if (quiet) {
            accounted += total.load();
            window->ClickDlgItem(button);
        }
        zq645_sim_hold_writes(0, 0);
        return quiet;
    }

    // Mostly a setting a start command accepts, sometimes one it refuses.
    template <size_t N>
    std::string Setting(const char *const (&choices)[N], int good, int largest)
    {
        if (Chance(0.15))
            return choices[good + Pick(static_cast<int>(N) - good)];
        return Chance(0.3) ? std::to_string(1 + Pick(largest)) : choices[Pick(good)];
    }

    std::string RandomHexText()
    {
        static const char kChars[] = "0123456789ABCDEFabcdef G\r\n-";
        std::string text(Pick(601), '0');
        for (char &c : text)
            c = Chance(0.9) ? kChars[Pick(16)] : kChars[Pick(sizeof kChars - 1)];
        return text;
    }

    void Do(Action action)
    {
        switch (action) {
        case Action::OpenClose:
            window->ClickDlgItem(IDC_OPEN);
            break;
        case Action::Unplug:
            if (m_bPlugged) {
                zq645_sim_unplug(0);
                m_bPlugged = false;
            }
            break;
        case Action::Plug:
            if (!m_bPlugged)
                m_bPlugged = zq645_sim_plug(0, 0x1209, 0x0001) != 0;
            break;
        case Action::RemoveOtherDevice:
            if (zq645_sim_plug(5, 0x1209, 0x0002))
                zq645_sim_unplug(5);
            break;
        case Action::StartDownload:
            window->ClickDlgItem(IDC_DOWNLOAD);
            break;
        case Action::StartUpload:
            window->ClickDlgItem(IDC_UPLOAD);
            break;
        case Action::ClearDown:
            if (QuietClear(IDC_DOWN_CLEAR, g_nDownTotal, m_nDownAccounted))
                ++m_nClears;
            else
                ADD_FAILURE() << "download never came to rest for a clear";
            break;
        case Action::ClearUp:
            if (QuietClear(IDC_UP_CLEAR, g_nUpTotal, m_nUpAccounted))
                ++m_nClears;
            else
                ADD_FAILURE() << "upload never came to rest for a clear";
            break;
        case Action::AutoDown:
            SetChecked(IDC_AUTO_DOWN, Chance(0.8));
            break;
        case Action::AutoUp:
            SetChecked(IDC_AUTO_UP, Chance(0.8));
            break;
        case Action::Random:
            SetChecked(IDC_RANDOM, Chance(0.5));
            break;
        case Action::DownLength:
            window->SetDlgItemText(IDC_DOWN_LENGTH, Setting(kDownLengths, kGoodDownLengths, 300).c_str());
            break;
        case Action::UpLength:
            window->SetDlgItemText(IDC_UP_LENGTH, Setting(kUpLengths, kGoodUpLengths, 1100).c_str());
            break;
        case Action::Interval:
            window->SetDlgItemText(IDC_INTERVAL, kIntervals[Pick(std::size(kIntervals))]);
            break;
        case Action::DownData:
            window->SetDlgItemText(IDC_DOWN_DATA, RandomHexText().c_str());
            break;
        case Action::Endpoint:
            window->ComboSetCurSel(IDC_ENDPOINT, Chance(0.8) ? 0 : 1);
            break;
        case Action::FailRead:
            zq645_sim_fail_next_read(0);
            break;
        case Action::FailWrite:
            zq645_sim_fail_next_write(0);
            break;
        case Action::ShortWrite:
            zq645_sim_short_next_write(0, static_cast<uint32_t>(Pick(70)));
            break;
        case Action::HoldWrites:
            zq645_sim_hold_writes(0, 1);
            Pump(1 + Pick(10));
            zq645_sim_hold_writes(0, 0);
            break;
        case Action::Inject: {
            std::vector<uint8_t> packet(1 + Pick(ZQ645_MAX_READ));
            for (uint8_t &b : packet)
                b = static_cast<uint8_t>(Pick(256));
            zq645_sim_inject(0, 1 + Pick(2), packet.data(), static_cast<uint32_t>(packet.size()));
            break;
        }
        case Action::Pump:
            Pump(1 + Pick(20));
            break;
        }
    }

    // Keeps both directions busy: a stopped worker is soon started again.
    void Restart()
    {
        if (!window->m_bOpened) {
            if (!m_bPlugged && Chance(0.3))
                Do(Action::Plug);
            if (m_bPlugged && Chance(0.5))
                window->ClickDlgItem(IDC_OPEN);
            return;
        }
        if (!window->m_bWriting)
            window->ClickDlgItem(IDC_DOWNLOAD);
        if (!window->m_bReading)
            window->ClickDlgItem(IDC_UPLOAD);
    }

    TempDir m_dir{"fault_storm"};
    std::string m_capture;
    std::mt19937_64 m_random;
    bool m_bPlugged = true;
    uint64_t m_nDownAccounted = 0;
    uint64_t m_nUpAccounted = 0;
    int m_nClears = 0;
};

TEST_F(FaultStorm, ToolStaysWholeAndCountsEveryByte)
{
    const uint64_t seed = EnvNumber("ZQ_STORM_SEED", 20261222);
    const uint64_t actions = EnvNumber("ZQ_STORM_ACTIONS", 1000);
    m_random.seed(seed);
    SCOPED_TRACE("ZQ_STORM_SEED=" + std::to_string(seed) + " ZQ_STORM_ACTIONS=" + std::to_string(actions));

    // Qt opens some descriptors for good on first use; a first window takes
    // them before the count.
    StartWindow();
    Pump(50);
    window.reset();
    // Qt's own pool threads come and go, each with descriptors of its own.
    QThreadPool::globalInstance()->setExpiryTimeout(0);
    QThreadPool::globalInstance()->waitForDone();
    const int fdsBefore = CountOpenFds();
    const std::string fdsBeforeText = DescribeOpenFds();

    PlugBeforeStart(0);
    StartWindow();
    Watchdog watchdog;
    window->SetDlgItemText(IDC_SAVE_FILE, m_capture.c_str());
    SetChecked(IDC_SAVE_TO_FILE, true);
    SetChecked(IDC_AUTO_DOWN, true);
    SetChecked(IDC_AUTO_UP, true);
    SetChecked(IDC_RANDOM, true);
    window->SetDlgItemText(IDC_INTERVAL, "1");
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);

    QElapsedTimer clock;
    clock.start();
    uint64_t bothRunning = 0;
    for (uint64_t i = 0; i < actions; ++i) {
        Do(NextAction());
        Restart();
        QCoreApplication::processEvents();
        if (window->m_bWriting && window->m_bReading)
            ++bothRunning;
        if (::testing::Test::HasFatalFailure())
            return;
    }
    const qint64 stormMs = clock.elapsed();

    // Wind down: no more repeats, close the connection, let the workers end.
    SetChecked(IDC_AUTO_DOWN, false);
    SetChecked(IDC_AUTO_UP, false);
    zq645_sim_hold_writes(0, 0);
    if (window->m_bOpened)
        window->ClickDlgItem(IDC_OPEN);
    ASSERT_TRUE(WaitUntil([this] { return window->m_nLiveWorkers == 0; }, 30000)) << "workers never ended";
    ASSERT_EQ(window->m_bOpened, 0);
    Pump(20);

    const uint64_t written = zq645_sim_bytes_written();
    const uint64_t read = zq645_sim_bytes_read();
    EXPECT_EQ(m_nDownAccounted + g_nDownTotal, written);
    EXPECT_EQ(m_nUpAccounted + g_nUpTotal, read);
    const QString downLabel = QStringLiteral("Down: %1").arg(g_nDownTotal.load());
    const QString upLabel = QStringLiteral("Up: %1").arg(g_nUpTotal.load());
    EXPECT_TRUE(WaitUntil([&] { return Text(IDC_DOWN_TOTAL) == downLabel && Text(IDC_UP_TOTAL) == upLabel; }))
        << Text(IDC_DOWN_TOTAL).toStdString() << " / " << Text(IDC_UP_TOTAL).toStdString();

    // Saving stayed on with a sound file name, so every packet read is in
    // the capture, each run closed with its trailer.
    const CaptureCheckResult capture = CheckCaptureFile(m_capture);
    EXPECT_TRUE(capture.ok) << DescribeCaptureCheck(capture);
    EXPECT_EQ(capture.runs, capture.terminatedRuns);
    EXPECT_EQ(capture.dataBytes, read);

    // Its figure is the bench's: under sanitizers on a loaded machine the
    // longest silence and the share of actions with both workers running
    // are set by the scheduler. A hang still aborts, by the watchdog.
    watchdog.Stop();

    window.reset();
    zq645_sim_reset();
    // Threads that have just ended may still be releasing theirs.
    QThreadPool::globalInstance()->waitForDone();
    WaitUntil([&] { return CountOpenFds() <= fdsBefore; }, 5000);
    EXPECT_EQ(CountOpenFds(), fdsBefore) << "descriptors leaked; before:\n"
                                         << fdsBeforeText << "after:\n"
                                         << DescribeOpenFds();

    std::printf("storm: seed %" PRIu64 ", %" PRIu64 " actions in %lld ms, both workers running after %.0f%% of them, "
                "%" PRIu64 " bytes down, %" PRIu64 " bytes up, %zu records in %zu runs, %d clears, %zu messages, "
                "longest silence of the window's thread %lld ms\n",
                seed, actions, static_cast<long long>(stormMs), 100.0 * bothRunning / actions, written, read,
                capture.records, capture.runs, m_nClears, recorder.messageCount(),
                static_cast<long long>(watchdog.LongestSilence().count()));
    std::map<QString, int> texts;
    for (const RecordedMessage &m : recorder.messages())
        ++texts[m.text];
    for (const auto &[text, count] : texts)
        std::printf("%6d x %s\n", count, text.toUtf8().constData());
}

}  // namespace
