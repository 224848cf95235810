#include "ControlWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "CZQ640DebugToolDlg.h"
#include "ControlText.h"
#include "PayloadText.h"
#include "ToolState.h"
#include "TransferCodes.h"
#include "LinkTap.h"

namespace {

const char kEntryText[] = "控制传输(&C)...";
const char kHistoryKey[] = "control/history";
constexpr int kHistorySize = 20;
constexpr uint32_t kTimeoutMs = 5000;

QSettings Settings()
{
    return QSettings(QStringLiteral("ZQ640DebugTool"), QStringLiteral("ZQ640DebugTool"));
}

// Decimal, or hex after 0x; false when it is neither or above `high`.
bool ReadNumber(const QString &text, uint32_t high, uint32_t &value)
{
    uint64_t n = 0;
    const bool ok = ParseNumberText(text.toStdString(), high, n);
    value = static_cast<uint32_t>(n);
    return ok;
}

bool ReadHex(const QString &text, std::vector<uint8_t> &bytes)
{
    return ParseHexBytes(text.toStdString(), ZQ645_MAX_CONTROL, bytes);
}

QString HexLines(const std::vector<uint8_t> &bytes)
{
    QString text;
    for (size_t at = 0; at < bytes.size(); at += 16) {
        const size_t n = std::min<size_t>(16, bytes.size() - at);
        std::vector<char> line(DumpLineLength(n) + 1);
        const size_t written = FormatDumpLine(bytes.data() + at, n, line.data());
        text += QString::fromLatin1(line.data(), static_cast<qsizetype>(written - 3)) + QLatin1Char('\n');
    }
    return text;
}

}  // namespace

ControlWindow::ControlWindow(CZQ640DebugToolDlg &dialog) : QWidget(&dialog, Qt::Window), m_dialog(dialog)
{
    setObjectName(QStringLiteral("controlWindow"));
    setWindowTitle(QStringLiteral("控制传输 - ZQ640DebugTool"));
    setWindowIcon(dialog.windowIcon());
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto combo = [this](const char *name, std::initializer_list<const char *> items) {
        auto *box = new QComboBox(this);
        box->setObjectName(QString::fromLatin1(name));
        for (const char *item : items)
            box->addItem(QString::fromUtf8(item));
        connect(box, &QComboBox::currentIndexChanged, this, &ControlWindow::showMeaning);
        return box;
    };
    auto edit = [this](const char *name, const char *text) {
        auto *line = new QLineEdit(QString::fromLatin1(text), this);
        line->setObjectName(QString::fromLatin1(name));
        connect(line, &QLineEdit::textChanged, this, &ControlWindow::showMeaning);
        return line;
    };
    m_direction = combo("direction", {"设备到主机（IN）", "主机到设备（OUT）"});
    m_type = combo("requestType", {"标准", "类", "厂商"});
    m_recipient = combo("recipient", {"设备", "接口", "端点", "其他"});
    m_request = edit("bRequest", "6");
    m_value = edit("wValue", "0x0100");
    m_index = edit("wIndex", "0");
    m_data = edit("outData", "");
    m_data->setPlaceholderText(QStringLiteral("要发的十六进制字节，如 0102AB"));
    m_length = new QSpinBox(this);
    m_length->setObjectName(QStringLiteral("inLength"));
    m_length->setRange(0, ZQ645_MAX_CONTROL);
    m_length->setValue(18);
    connect(m_length, &QSpinBox::valueChanged, this, &ControlWindow::showMeaning);
    form->addRow(QStringLiteral("方向"), m_direction);
    form->addRow(QStringLiteral("类型"), m_type);
    form->addRow(QStringLiteral("接收者"), m_recipient);
    form->addRow(QStringLiteral("bRequest"), m_request);
    form->addRow(QStringLiteral("wValue"), m_value);
    form->addRow(QStringLiteral("wIndex"), m_index);
    form->addRow(QStringLiteral("下传数据"), m_data);
    form->addRow(QStringLiteral("读回长度"), m_length);
    layout->addLayout(form);
    m_meaning = new QLabel(this);
    m_meaning->setObjectName(QStringLiteral("meaning"));
    m_meaning->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_meaning);

    auto *actions = new QHBoxLayout;
    m_send = new QPushButton(QStringLiteral("发送"), this);
    m_send->setObjectName(QStringLiteral("send"));
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    m_repeat = new QCheckBox(QStringLiteral("重复发送，间隔"), this);
    m_repeat->setObjectName(QStringLiteral("repeat"));
    connect(m_repeat, &QCheckBox::toggled, this, &ControlWindow::setRepeating);
    m_interval = new QSpinBox(this);
    m_interval->setObjectName(QStringLiteral("interval"));
    m_interval->setRange(1, 3600000);
    m_interval->setValue(1000);
    m_interval->setSuffix(QStringLiteral(" 毫秒"));
    actions->addWidget(m_send);
    actions->addWidget(m_repeat);
    actions->addWidget(m_interval);
    actions->addStretch(1);
    layout->addLayout(actions);

    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("outcome"));
    layout->addWidget(m_outcome);
    m_reply = new QPlainTextEdit(this);
    m_reply->setObjectName(QStringLiteral("reply"));
    m_reply->setReadOnly(true);
    layout->addWidget(m_reply, 1);
    layout->addWidget(new QLabel(QStringLiteral("最近的请求（双击再发）"), this));
    m_history = new QListWidget(this);
    m_history->setObjectName(QStringLiteral("history"));
    m_history->addItems(Settings().value(QLatin1String(kHistoryKey)).toStringList());
    connect(m_history, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        fillFrom(item);
        send();
    });
    layout->addWidget(m_history);

    m_repeatTimer = new QTimer(this);
    connect(m_repeatTimer, &QTimer::timeout, this, [this] {
        if (!m_busy)
            send();
    });
    showMeaning();
}

ControlWindow::~ControlWindow()
{
    // A request under way ends by its timeout at the latest.
    if (m_worker.joinable())
        m_worker.join();
}

void ControlWindow::hideEvent(QHideEvent *event)
{
    m_repeat->setChecked(false);
    QWidget::hideEvent(event);
}

bool ControlWindow::readRequest(Request &r, QString &error) const
{
    uint32_t request = 0, value = 0, index = 0;
    if (!ReadNumber(m_request->text(), 0xFF, request)) {
        error = QStringLiteral("bRequest 应为 0 到 255（十进制或 0x 十六进制）");
        return false;
    }
    if (!ReadNumber(m_value->text(), 0xFFFF, value) || !ReadNumber(m_index->text(), 0xFFFF, index)) {
        error = QStringLiteral("wValue 与 wIndex 应为 0 到 65535（十进制或 0x 十六进制）");
        return false;
    }
    const bool in = m_direction->currentIndex() == 0;
    r.setup.requestType = static_cast<uint8_t>((in ? ZQ645_REQUEST_IN : 0) | m_type->currentIndex() << 5 |
                                               m_recipient->currentIndex());
    r.setup.request = static_cast<uint8_t>(request);
    r.setup.value = static_cast<uint16_t>(value);
    r.setup.index = static_cast<uint16_t>(index);
    r.inLength = in ? static_cast<uint32_t>(m_length->value()) : 0;
    if (!in && !ReadHex(m_data->text(), r.out)) {
        error = QStringLiteral("下传数据应为成对的十六进制数字（至多 %1 字节）").arg(ZQ645_MAX_CONTROL);
        return false;
    }
    return true;
}

void ControlWindow::showMeaning()
{
    const bool in = m_direction->currentIndex() == 0;
    m_data->setEnabled(!in);
    m_length->setEnabled(in);
    Request r;
    QString error;
    if (!readRequest(r, error)) {
        m_meaning->setText(error);
        return;
    }
    const uint16_t length = static_cast<uint16_t>(in ? r.inLength : r.out.size());
    m_meaning->setText(QString::fromStdString(RequestTypeText(r.setup.requestType)) +
                       QStringLiteral("；bRequest 0x%1，wValue 0x%2，wIndex 0x%3，wLength %4")
                           .arg(r.setup.request, 2, 16, QLatin1Char('0'))
                           .arg(r.setup.value, 4, 16, QLatin1Char('0'))
                           .arg(r.setup.index, 4, 16, QLatin1Char('0'))
                           .arg(length));
}

bool ControlWindow::send()
{
    Request request;
    QString error;
    if (!readRequest(request, error)) {
        m_outcome->setText(error);
        return false;
    }
    if (!g_deviceSession.IsOpen()) {
        m_outcome->setText(QStringLiteral("未打开设备：请先打开设备。"));
        return false;
    }
    if (m_busy.exchange(true)) {
        m_outcome->setText(QStringLiteral("上一个请求还没有结束"));
        return false;
    }
    if (m_worker.joinable())
        m_worker.join();
    remember(QStringLiteral("%1 %2 %3 %4 %5")
                 .arg(request.setup.requestType, 2, 16, QLatin1Char('0'))
                 .arg(request.setup.request, 2, 16, QLatin1Char('0'))
                 .arg(request.setup.value, 4, 16, QLatin1Char('0'))
                 .arg(request.setup.index, 4, 16, QLatin1Char('0'))
                 .arg(request.setup.requestType & ZQ645_REQUEST_IN
                          ? QString::number(request.inLength)
                          : QStringLiteral("=") + m_data->text().remove(QLatin1Char(' ')).toUpper()));
    m_send->setEnabled(false);
    m_worker = std::thread([this, request] {
        const bool in = request.setup.requestType & ZQ645_REQUEST_IN;
        std::vector<uint8_t> data = in ? std::vector<uint8_t>(request.inLength) : request.out;
        uint32_t length = static_cast<uint32_t>(data.size());
        const ZQ645_HANDLE channel = g_deviceSession.OpenChannel();
        const std::shared_ptr<PcapTrace> pcap = g_link.Pcap();
        QElapsedTimer clock;
        clock.start();
        const TracedResult result = TracedControl(channel, request.setup, data.empty() ? nullptr : data.data(),
                                                  &length, kTimeoutMs, pcap.get());
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (channel != INVALID_CHANNEL)
            ZQ645CloseChannel(channel);
        data.resize(in ? result.moved : 0);
        {
            std::lock_guard<std::mutex> guard(m_doneLock);
            m_done = {result, std::move(data), ms};
        }
        QMetaObject::invokeMethod(this, &ControlWindow::finished, Qt::QueuedConnection);
    });
    return true;
}

void ControlWindow::finished()
{
    Done done;
    {
        std::lock_guard<std::mutex> guard(m_doneLock);
        done = std::move(m_done);
    }
    const TracedResult &result = done.result;
    const std::vector<uint8_t> &reply = done.reply;
    const double milliseconds = done.milliseconds;
    m_reply->setPlainText(HexLines(reply));
    m_outcome->setText(QStringLiteral("%1，%2 字节，用时 %3 毫秒")
                           .arg(QString::fromUtf8(TransferCodeOf(result.outcome).text))
                           .arg(result.moved)
                           .arg(milliseconds, 0, 'f', 1));
    m_send->setEnabled(true);
    m_busy = false;
}

void ControlWindow::remember(const QString &entry)
{
    const QList<QListWidgetItem *> same = m_history->findItems(entry, Qt::MatchExactly);
    for (QListWidgetItem *item : same)
        delete m_history->takeItem(m_history->row(item));
    m_history->insertItem(0, entry);
    while (m_history->count() > kHistorySize)
        delete m_history->takeItem(m_history->count() - 1);
    QStringList entries;
    for (int i = 0; i < m_history->count(); ++i)
        entries << m_history->item(i)->text();
    Settings().setValue(QLatin1String(kHistoryKey), entries);
}

// An entry is "TT RR VVVV IIII LEN" or "TT RR VVVV IIII =HEX", all hex but LEN.
void ControlWindow::fillFrom(QListWidgetItem *item)
{
    const QStringList parts = item->text().split(QLatin1Char(' '));
    if (parts.size() != 5)
        return;
    const uint8_t type = static_cast<uint8_t>(parts[0].toUInt(nullptr, 16));
    const bool in = type & ZQ645_REQUEST_IN;
    m_direction->setCurrentIndex(in ? 0 : 1);
    m_type->setCurrentIndex(std::min(type >> 5 & 3, 2));
    m_recipient->setCurrentIndex(std::min(type & 0x1F, 3));
    m_request->setText(QStringLiteral("0x") + parts[1]);
    m_value->setText(QStringLiteral("0x") + parts[2]);
    m_index->setText(QStringLiteral("0x") + parts[3]);
    if (in)
        m_length->setValue(parts[4].toInt());
    else
        m_data->setText(parts[4].mid(1));
}

void ControlWindow::setRepeating(bool on)
{
    if (on) {
        m_repeatTimer->start(m_interval->value());
        send();
    } else {
        m_repeatTimer->stop();
    }
}

ControlWindow &OpenControlWindow(CZQ640DebugToolDlg &dialog)
{
    auto *window = dialog.findChild<ControlWindow *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = new ControlWindow(dialog);
    window->show();
    window->raise();
    window->activateWindow();
    return *window;
}

void AddControlWindowEntry(CZQ640DebugToolDlg &dialog, QMenu &menu)
{
    QAction *entry = menu.addAction(QString::fromUtf8(kEntryText));
    entry->setObjectName(QStringLiteral("controlWindowEntry"));
    entry->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    entry->setShortcutContext(Qt::WindowShortcut);
    dialog.addAction(entry);
    QObject::connect(entry, &QAction::triggered, &dialog, [&dialog] { OpenControlWindow(dialog); });
}
