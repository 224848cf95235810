#include "CheckWindow.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CZQ640DebugToolDlg.h"
#include "ToolState.h"

namespace {

enum Column { kRule, kSeverity, kClause, kWhere, kFound, kExpected, kColumns };
constexpr int kFindingRole = Qt::UserRole;

// Sixteen bytes a line, with the offset first.
QString HexLines(const std::vector<uint8_t> &bytes)
{
    QString text;
    for (size_t at = 0; at < bytes.size(); at += 16) {
        text += QStringLiteral("%1 ").arg(at, 4, 16, QLatin1Char('0'));
        for (size_t k = at; k < std::min(bytes.size(), at + 16); ++k)
            text += QStringLiteral(" %1").arg(bytes[k], 2, 16, QLatin1Char('0'));
        text += u'\n';
    }
    return text;
}

QString Text(const std::string &text) { return QString::fromStdString(text); }

}  // namespace

CheckWindow::CheckWindow(CZQ640DebugToolDlg &dialog) : QWidget(&dialog, Qt::Window), m_dialog(dialog)
{
    setObjectName(QStringLiteral("checkWindow"));
    setWindowTitle(QStringLiteral("设备自检 - ZQ640DebugTool"));
    setWindowIcon(dialog.windowIcon());
    auto *layout = new QVBoxLayout(this);
    auto *actions = new QHBoxLayout;
    m_run = new QPushButton(QStringLiteral("重新自检"), this);
    m_run->setObjectName(QStringLiteral("runCheck"));
    connect(m_run, &QPushButton::clicked, this, &CheckWindow::run);
    actions->addWidget(m_run);
    auto *copy = new QPushButton(QStringLiteral("复制结果"), this);
    copy->setObjectName(QStringLiteral("copyCheck"));
    connect(copy, &QPushButton::clicked, this, &CheckWindow::copyResults);
    actions->addWidget(copy);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("checkStatus"));
    m_status->setWordWrap(true);
    actions->addWidget(m_status, 1);
    layout->addLayout(actions);
    m_findings = new QTreeWidget(this);
    m_findings->setObjectName(QStringLiteral("checkFindings"));
    m_findings->setRootIsDecorated(false);
    m_findings->setHeaderLabels({QStringLiteral("规则"), QStringLiteral("级别"), QStringLiteral("条款"),
                                 QStringLiteral("位置"), QStringLiteral("发现"), QStringLiteral("应为")});
    m_findings->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(m_findings, &QTreeWidget::itemDoubleClicked, this, &CheckWindow::showBytes);
    layout->addWidget(m_findings, 1);
    m_bytes = new QPlainTextEdit(this);
    m_bytes->setObjectName(QStringLiteral("checkBytes"));
    m_bytes->setReadOnly(true);
    m_bytes->setPlaceholderText(QStringLiteral("双击一条结果，这里显示它所指的字节"));
    m_bytes->setFont(QFont(QStringLiteral("monospace")));
    m_bytes->setMaximumHeight(fontMetrics().lineSpacing() * 8);
    layout->addWidget(m_bytes);
    resize(900, 420);
}

CheckWindow::~CheckWindow()
{
    // Every request of the check is bounded: it ends soon.
    if (m_worker.joinable())
        m_worker.join();
}

bool CheckWindow::run()
{
    if (!m_dialog.m_bOpened.load()) {
        m_status->setText(QStringLiteral("未打开设备：请先打开设备。"));
        return false;
    }
    // The check halts endpoints and reads them: not under the transfers of the main window.
    if (m_dialog.m_nLiveWorkers.load() > 0) {
        m_status->setText(QStringLiteral("下传或上传还在进行：先停止它们再自检。"));
        return false;
    }
    if (m_busy.exchange(true)) {
        m_status->setText(QStringLiteral("自检还没有结束"));
        return false;
    }
    if (m_worker.joinable())
        m_worker.join();
    m_run->setEnabled(false);
    m_status->setText(QStringLiteral("正在自检……"));
    const int32_t index = g_nDevIndex.load();
    m_worker = std::thread([this, index] {
        QElapsedTimer clock;
        clock.start();
        const ZQ645_HANDLE channel = g_deviceSession.OpenChannel();
        CheckReport report = RunDeviceCheck(index, channel);
        if (channel != INVALID_CHANNEL)
            ZQ645CloseChannel(channel);
        {
            std::lock_guard<std::mutex> guard(m_doneLock);
            m_done = std::move(report);
            m_seconds = double(clock.nsecsElapsed()) / 1e9;
        }
        QMetaObject::invokeMethod(this, &CheckWindow::finished, Qt::QueuedConnection);
    });
    return true;
}

void CheckWindow::finished()
{
    double seconds = 0;
    {
        std::lock_guard<std::mutex> guard(m_doneLock);
        m_report = std::move(m_done);
        seconds = m_seconds;
    }
    m_findings->clear();
    m_bytes->clear();
    const std::vector<CheckFinding> findings = m_report.Findings();
    for (size_t i = 0; i < findings.size(); ++i) {
        const CheckFinding &f = findings[i];
        const QString where = f.offset >= 0 ? QStringLiteral("%1 偏移 %2").arg(Text(f.where)).arg(f.offset) : Text(f.where);
        auto *item = new QTreeWidgetItem(m_findings, {Text(f.rule), QString::fromUtf8(CheckSeverityText(f.severity)),
                                                      Text(f.clause), where, Text(f.found), Text(f.expected)});
        item->setData(kRule, kFindingRole, qulonglong(i));
        item->setToolTip(kRule, QString::fromUtf8(FindCheckRule(f.rule)->text));
    }
    m_status->setText(m_report.deviceRead
                          ? QStringLiteral("%1，用时 %2 秒").arg(Text(CheckSummaryText(m_report))).arg(seconds, 0, 'f', 2)
                          : QStringLiteral("读不到设备描述符，没有自检。"));
    m_run->setEnabled(true);
    m_busy = false;
}

void CheckWindow::showBytes(QTreeWidgetItem *item)
{
    const std::vector<CheckFinding> findings = m_report.Findings();
    const auto i = size_t(item->data(kRule, kFindingRole).toULongLong());
    if (i >= findings.size())
        return;
    const CheckFinding &f = findings[i];
    m_bytes->setPlainText(f.bytes.empty() ? QStringLiteral("（%1 没有可显示的字节）").arg(Text(f.where))
                                          : Text(f.where) + u'\n' + HexLines(f.bytes));
}

QString CheckWindow::resultText() const
{
    return m_report.deviceRead ? Text(CheckReportText(m_report)) : QString();
}

void CheckWindow::copyResults()
{
    QGuiApplication::clipboard()->setText(resultText());
    m_status->setText(QStringLiteral("已复制自检结果"));
}

CheckWindow &OpenCheckWindow(CZQ640DebugToolDlg &dialog)
{
    auto *window = dialog.findChild<CheckWindow *>(QString(), Qt::FindDirectChildrenOnly);
    const bool first = !window;
    if (first)
        window = new CheckWindow(dialog);
    window->show();
    window->raise();
    window->activateWindow();
    if (first)
        window->run();
    return *window;
}
