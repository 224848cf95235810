#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include "CaptureCheck.h"
#include "LatencyPlot.h"
#include "LinkPlot.h"
#include "LinkWindow.h"
#include "TransferFixture.h"
#include "TsharkEvents.h"

namespace {

// The process-wide link figures start each test from nothing.
void ForgetLinkFigures()
{
    g_link.Reset();
}

QString LabelText(QWidget &window, const char *name)
{
    auto *label = window.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("(no label %1)").arg(QString::fromLatin1(name));
}

// "平均速率 1.23 kB/s，410 包/s" as its two numbers.
std::pair<double, double> RatesOf(const QString &line)
{
    const QRegularExpression rates(QStringLiteral("([0-9.]+) ([kMGT]?)B/s，([0-9.]+) ([kMGT]?)包/s"));
    const QRegularExpressionMatch m = rates.match(line);
    auto value = [&m](int number, int prefix) {
        const qsizetype power = QStringLiteral(" kMGT").indexOf(m.captured(prefix).isEmpty() ? QStringLiteral(" ") : m.captured(prefix));
        return m.captured(number).toDouble() * std::pow(1000.0, double(power));
    };
    return m.hasMatch() ? std::pair{value(1, 2), value(3, 4)} : std::pair{-1.0, -1.0};
}

QStringList MarkedAddresses(QTableWidget &table)
{
    QStringList marked;
    for (int row = 0; row < table.rowCount(); ++row)
        if (!table.item(row, 0)->text().isEmpty())
            marked << table.item(row, 1)->text();
    return marked;
}

class LinkWindowTest : public TransferFixture {
protected:
    void SetUp() override
    {
        ForgetLinkFigures();
        TransferFixture::SetUp();
    }
    void TearDown() override
    {
        TransferFixture::TearDown();
        ForgetLinkFigures();
    }

    LinkWindow &Open()
    {
        LinkWindow &link = OpenLinkWindow(*window);
        link.refresh();
        return link;
    }
    template <class Widget>
    Widget &Find(LinkWindow &link, const char *name)
    {
        auto *widget = link.findChild<Widget *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }

    // Auto download of `hex` at the given interval and auto receive, until
    // the upload worker has read `packets` packets; then both are stopped.
    void RunBoth(const char *hex, int packets)
    {
        RunBothUntil(hex, [packets] { return g_link.up.Packets() >= uint64_t(packets); });
    }

    // Auto download and auto receive until `done` holds, then both stopped.
    void RunBothUntil(const char *hex, const std::function<bool()> &done)
    {
        SetText(IDC_DOWN_DATA, hex);
        SetText(IDC_DOWN_LENGTH, std::to_string(std::strlen(hex) / 2));
        SetText(IDC_INTERVAL, "1");
        SetChecked(IDC_AUTO_DOWN, true);
        window->ClickDlgItem(IDC_DOWNLOAD);
        SetChecked(IDC_AUTO_UP, true);
        window->ClickDlgItem(IDC_UPLOAD);
        EXPECT_TRUE(WaitUntil(done));
        SetChecked(IDC_AUTO_DOWN, false);
        ASSERT_TRUE(WaitUntil([this] { return window->m_bWriting == 0; }));
        // The last echoes come back before the upload stops.
        EXPECT_TRUE(WaitUntil([] { return g_link.up.Bytes() == g_link.down.Bytes(); }));
        SetChecked(IDC_AUTO_UP, false);
        // The worker waits in a read, then goes round once more.
        for (int i = 0; i < 2; ++i)
            zq645_sim_inject(0, 1, "\x01", 1);
        ASSERT_TRUE(UploadEnded());
    }
};

}  // namespace

TEST_F(LinkWindowTest, OpensFromTheContextMenuAndTheShortcutWhereItWas)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window.get(), &event);
    QAction *entry = nullptr;
    for (QMenu *menu : window->findChildren<QMenu *>())
        for (QAction *action : menu->actions())
            if (action->text() == "链路信息(&L)...")
                entry = action;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
    entry->trigger();
    auto *link = window->findChild<LinkWindow *>();
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isVisible());
    EXPECT_TRUE(link->isWindow());
    EXPECT_FALSE(link->isModal());
    EXPECT_EQ(link->windowTitle(), "链路信息 - ZQ640DebugTool");

    link->move(123, 77);
    const QPoint place = link->pos();
    link->close();
    EXPECT_FALSE(link->isVisible());
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(link->isVisible());
    EXPECT_EQ(window->findChildren<LinkWindow *>().size(), 1);
    EXPECT_EQ(link->pos(), place);
    EXPECT_TRUE(recorder.dialogs().empty());
}

TEST_F(LinkWindowTest, ShowsTheOpenDevicesFactsAndEndpointsAndMarksTheChosenOne)
{
    LinkWindow &link = Open();
    const QString facts = LabelText(link, "deviceFacts");
    EXPECT_TRUE(facts.contains("0#设备：/dev/zq645sim/0")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("厂商ID 1209，设备ID 0001")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("厂商：zq645；产品：Simulated loopback；序列号：SIM00")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("速度：高速（480 Mbit/s）")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("接口 0，备用设置 0")) << facts.toStdString();

    auto &table = Find<QTableWidget>(link, "endpoints");
    ASSERT_EQ(table.rowCount(), 16);
    const QStringList first{table.item(1, 1)->text(), table.item(1, 2)->text(), table.item(1, 3)->text(),
                            table.item(1, 4)->text()};
    EXPECT_EQ(first, (QStringList{"0x81", "IN（上传）", "批量", "512"}));
    EXPECT_EQ(table.item(14, 1)->text(), "0x08");
    EXPECT_EQ(MarkedAddresses(table), (QStringList{"0x01", "0x81"}));
    window->ComboSetCurSel(IDC_ENDPOINT, 2);
    link.refresh();
    EXPECT_EQ(MarkedAddresses(table), (QStringList{"0x03", "0x83"}));
    EXPECT_TRUE(Find<QLabel>(link, "endpointWarning").isHidden());

    ClickOpen(0);  // closes
    ASSERT_EQ(window->m_bOpened, 0);
    link.refresh();
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(LabelText(link, "deviceFacts"), "未打开设备：打开设备后，这里列出它的描述符信息和端点。");
}

TEST_F(LinkWindowTest, CountsAnAutoRunChecksItAndResetsWithTheClearButtons)
{
    LinkWindow &link = Open();
    auto &check = Find<QCheckBox>(link, "loopbackCheck");
    EXPECT_FALSE(check.isChecked());
    check.setChecked(true);
    RunBoth("A1B2C3", 30);
    link.refresh();

    const uint64_t packets = g_link.down.Packets();
    EXPECT_GE(packets, 30u);
    EXPECT_EQ(g_link.down.Bytes(), g_nDownTotal.load());
    EXPECT_EQ(g_link.up.Bytes(), g_nUpTotal.load());
    EXPECT_EQ(g_link.up.Bytes(), 3 * packets + 2);  // and the bytes that ended the run
    EXPECT_EQ(LabelText(link, "downCounts"), QStringLiteral("包数 %1，字节 %2").arg(packets).arg(3 * packets));
    EXPECT_TRUE(LabelText(link, "downOutcomes").contains(QStringLiteral("完成 %1").arg(packets)));
    EXPECT_TRUE(LabelText(link, "upOutcomes").contains("短包结束")) << LabelText(link, "upOutcomes").toStdString();
    EXPECT_EQ(LabelText(link, "downLastFailure"), "最近失败 无");
    EXPECT_TRUE(LabelText(link, "downRateAverage").contains("B/s"));
    // Every packet down is 3 bytes: so is bytes per second over packets per second.
    const auto [bytesPerSecond, packetsPerSecond] = RatesOf(LabelText(link, "downRateAverage"));
    ASSERT_GT(packetsPerSecond, 0) << LabelText(link, "downRateAverage").toStdString();
    EXPECT_NEAR(bytesPerSecond / packetsPerSecond, 3.0, 0.06) << LabelText(link, "downRateAverage").toStdString();
    const QString report = LabelText(link, "loopbackReport");
    EXPECT_TRUE(report.contains(QStringLiteral("已比对一致 %1 字节，不一致 0 字节").arg(3 * packets)))
        << report.toStdString();
    EXPECT_TRUE(report.contains("未发现不一致")) << report.toStdString();
    // The window's own timer samples the rates for the plot.
    EXPECT_TRUE(WaitUntil([&] { return !Find<LinkPlot>(link, "downPlot").history().empty(); }, 30000));

    window->ClickDlgItem(IDC_DOWN_CLEAR);
    link.refresh();
    EXPECT_EQ(LabelText(link, "downCounts"), "包数 0，字节 0");
    EXPECT_EQ(LabelText(link, "downOutcomes"), "传输结果 （无传输）");
    EXPECT_TRUE(Find<LinkPlot>(link, "downPlot").history().empty());
    EXPECT_NE(LabelText(link, "upCounts"), "包数 0，字节 0");
    window->ClickDlgItem(IDC_UP_CLEAR);
    link.refresh();
    EXPECT_EQ(LabelText(link, "upCounts"), "包数 0，字节 0");
}

// While the loopback check runs, the round trips of the last second show as
// figures and a histogram from the core's latency statistics.
TEST_F(LinkWindowTest, ShowsTheRoundTripsOfALoopbackRun)
{
    LinkWindow &link = Open();
    EXPECT_EQ(LabelText(link, "roundTrips"), "往返时延：开启比对后显示");
    EXPECT_TRUE(Find<LatencyPlot>(link, "roundTripPlot").histogram().empty());
    Find<QCheckBox>(link, "loopbackCheck").setChecked(true);
    static const QRegularExpression figures(
        QStringLiteral("^往返时延（最近一秒 ([0-9]+) 包）：p50 ([0-9.]+) 微秒，p99 ([0-9.]+) 微秒，最大 ([0-9.]+) 微秒$"));
    QRegularExpressionMatch shown;
    std::vector<LatencyBucket> bars;
    // Read during the run: a second after it, the window has nothing left to show.
    RunBothUntil("A1B2C3", [&] {
        link.refresh();
        shown = figures.match(LabelText(link, "roundTrips"));
        bars = Find<LatencyPlot>(link, "roundTripPlot").histogram();
        return shown.hasMatch() && shown.captured(1).toInt() >= 20 && !bars.empty();
    });
    ASSERT_TRUE(shown.hasMatch()) << LabelText(link, "roundTrips").toStdString();
    const double p50 = shown.captured(2).toDouble(), p99 = shown.captured(3).toDouble(),
                 max = shown.captured(4).toDouble();
    EXPECT_GT(p50, 0);
    EXPECT_LE(p50, p99);
    EXPECT_LE(p99, max);
    // The bars cover the figures shown.
    uint64_t counted = 0;
    for (const LatencyBucket &bucket : bars)
        counted += bucket.count;
    EXPECT_GE(counted, 20u);
    EXPECT_LE(bars.front().fromUs, p50);
    EXPECT_GT(bars.back().toUs, max * 0.999);
    EXPECT_TRUE(link.summaryText().contains(QStringLiteral("往返时延"))) << link.summaryText().toStdString();
}

TEST_F(LinkWindowTest, ACorruptedEchoShowsAsTheFirstMismatch)
{
    LinkWindow &link = Open();
    Find<QCheckBox>(link, "loopbackCheck").setChecked(true);
    // Once the streams are lined up (on 16 bytes): a bad first echo would
    // look like one from before the check.
    std::atomic<uint64_t> armedAt{0};
    std::thread corrupter([&armedAt] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!g_link.check.Report().lined && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        zq645_sim_corrupt_next_in(0, 1, 1);
        armedAt = g_link.up.Packets();
    });
    // The run goes on until an echo after the arming has surely come back,
    // and 16 bytes after it to tell a wrong byte from streams come apart: a
    // corruption armed late would otherwise fall on the bytes that end it.
    RunBothUntil("10203040", [&armedAt] {
        const uint64_t armed = armedAt.load();
        return armed != 0 && g_link.up.Packets() >= armed + 7;
    });
    corrupter.join();
    link.refresh();
    const QString report = LabelText(link, "loopbackReport");
    const LoopbackReport r = g_link.check.Report();
    EXPECT_EQ(r.bytesMismatched, 1u);
    EXPECT_EQ(r.firstMismatch.sentOffset % 4, 1u);
    EXPECT_GE(r.firstMismatch.sentOffset, 9u);
    EXPECT_TRUE(report.contains(QStringLiteral("不一致 1 字节"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("首个不一致：下传流偏移 %1（上传流偏移 %1）")
                                    .arg(r.firstMismatch.sentOffset)))
        << report.toStdString();
    // After it, as far as each side had bytes when the wrong byte was told
    // from streams come apart (at most eight bytes from the mismatch): the
    // rest of the echo that went wrong and the echoes after it, and
    // whatever the download had sent on by then.
    const auto shown = [&report](QString line) {
        bool found = report.contains(line + "\n");
        for (const char *next : {" 10", " 20", " 30", " 40", " 10"})
            found = found || report.contains((line += next) + "\n");
        return found;
    };
    EXPECT_TRUE(shown("收到 20 30 40 10 [DF] 30 40")) << report.toStdString();
    EXPECT_TRUE(shown("期望 20 30 40 10 [20] 30 40")) << report.toStdString();
}

TEST_F(LinkWindowTest, AStallIsCountedAndClearedFromTheWindow)
{
    LinkWindow &link = Open();
    auto &clearHalt = Find<QPushButton>(link, "downClearHalt");
    EXPECT_FALSE(clearHalt.isEnabled());
    ASSERT_TRUE(zq645_sim_stall(0, 0x01));
    SetText(IDC_DOWN_DATA, "55");
    SetText(IDC_DOWN_LENGTH, "1");
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(DownloadEnded());
    ASSERT_EQ(recorder.messageCount(), 1u);
    link.refresh();
    EXPECT_TRUE(LabelText(link, "downOutcomes").contains("端点停止(STALL) 1"));
    EXPECT_TRUE(LabelText(link, "downLastFailure").contains("端点停止(STALL)"));
    ASSERT_TRUE(clearHalt.isEnabled());

    clearHalt.click();
    EXPECT_EQ(LabelText(link, "linkStatus"), "已清除端点 0x01 的停止状态");
    EXPECT_FALSE(clearHalt.isEnabled());
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(DownloadEnded());
    EXPECT_EQ(recorder.messageCount(), 1u);
    EXPECT_EQ(ReadBack(), Bytes{0x55});
}

TEST_F(LinkWindowTest, CopiedSummaryHoldsEveryPart)
{
    LinkWindow &link = Open();
    Find<QPushButton>(link, "copySummary").click();
    const QString summary = QApplication::clipboard()->text();
    for (const char *part : {"[设备]", "厂商ID 1209，设备ID 0001", "0x81  IN   批量  512 字节  间隔 0  ← 所选", "[下传 OUT]",
                             "[上传 IN]", "包数 0，字节 0", "当前速率 0 B/s，0 包/s", "[回环比对]", "未开启"})
        EXPECT_TRUE(summary.contains(QString::fromUtf8(part))) << part << "\n" << summary.toStdString();
    EXPECT_EQ(LabelText(link, "linkStatus"), "摘要已复制到剪贴板");
}

TEST_F(LinkWindowTest, WritesAPcapOfBothDirectionsBesideTheCaptureFile)
{
    LinkWindow &link = Open();
    const std::string pcap = Path("link.pcap");
    const std::string capture = Path("capture.log");
    SetText(IDC_SAVE_FILE, capture);
    SetChecked(IDC_SAVE_TO_FILE, true);
    recorder.answerSaveFile(QString::fromStdString(pcap));
    auto &box = Find<QCheckBox>(link, "writePcap");
    box.setChecked(true);
    ASSERT_TRUE(box.isChecked()) << LabelText(link, "linkStatus").toStdString();
    RunBoth("0102AB", 20);
    box.setChecked(false);
    EXPECT_TRUE(LabelText(link, "linkStatus").startsWith("pcap 文件已写完")) << LabelText(link, "linkStatus").toStdString();

    std::string error;
    std::string sent, received;
    uint64_t outTransfers = 0;
    for (const TsharkEvent &e : ReadWithTshark(ZQ_TSHARK, pcap, error)) {
        if (e.endpoint == 0x01 && e.type == 'S') {
            ++outTransfers;
            sent += e.data;
        }
        if (e.endpoint == 0x81 && e.type == 'C')
            received += e.data;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(outTransfers, g_link.down.Packets());
    std::string expected;
    for (uint64_t i = 0; i < outTransfers; ++i)
        expected += "0102ab";
    EXPECT_EQ(sent, expected);
    // Every byte received is in it, the echoes first.
    EXPECT_EQ(received.size(), 2 * g_link.up.Bytes());
    EXPECT_EQ(received.substr(0, sent.size()), sent);
    // The capture file is written as ever.
    const CaptureCheckResult check = CheckCaptureFile(capture);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, g_link.up.Packets());
}

TEST_F(LinkWindowTest, WritesTheReceivedBytesAsTheyCameBesideTheCaptureFile)
{
    LinkWindow &link = Open();
    const std::string raw = Path("link.bin");
    const std::string capture = Path("capture.log");
    SetText(IDC_SAVE_FILE, capture);
    SetChecked(IDC_SAVE_TO_FILE, true);
    recorder.answerSaveFile(QString::fromStdString(raw));
    auto &box = Find<QCheckBox>(link, "writeRaw");
    box.setChecked(true);
    ASSERT_TRUE(box.isChecked()) << LabelText(link, "linkStatus").toStdString();
    RunBoth("0102AB", 20);
    box.setChecked(false);
    EXPECT_TRUE(LabelText(link, "linkStatus").startsWith("原始数据文件已写完")) << LabelText(link, "linkStatus").toStdString();

    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), g_link.up.Bytes());
    const uint64_t echoes = g_link.down.Packets();
    std::string expected;
    for (uint64_t i = 0; i < echoes; ++i)
        expected += "\x01\x02\xAB";
    EXPECT_EQ(bytes.substr(0, expected.size()), expected);
    const CaptureCheckResult check = CheckCaptureFile(capture);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, g_link.up.Packets());

    // It ends with the device's connection, and wants one to start.
    recorder.answerSaveFile(QString::fromStdString(Path("second.bin")));
    box.setChecked(true);
    ASSERT_TRUE(box.isChecked());
    ClickOpen(0);  // closes
    link.refresh();
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(g_link.TapSinks(), nullptr);
    box.setChecked(true);
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(LabelText(link, "linkStatus"), "请先打开设备，再写原始数据文件");
}

TEST_F(LinkWindowTest, APcapWantsAnOpenDeviceAndEndsWithItsConnection)
{
    LinkWindow &link = Open();
    auto &box = Find<QCheckBox>(link, "writePcap");
    recorder.answerSaveFile(QString::fromStdString(Path("first.pcap")));
    box.setChecked(true);
    ASSERT_TRUE(box.isChecked());
    ClickOpen(0);  // closes
    link.refresh();
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(g_link.Pcap(), nullptr);
    box.setChecked(true);
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(LabelText(link, "linkStatus"), "请先打开设备，再写 pcap 文件");
    // The one file dialog was the first tick's, with every file listed and .pcap by default.
    EXPECT_EQ(recorder.fileFilters(), QStringList{"*.pcap | pcap"});
}
