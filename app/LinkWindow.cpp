#include "LinkWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <map>
#include <cmath>
#include <vector>

#include "CZQ640DebugToolDlg.h"
#include "CheckWindow.h"
#include "DescriptorCodes.h"
#include "DeviceDescriptors.h"
#include "DialogSeam.h"
#include "LinkPlot.h"
#include "LinkText.h"
#include "ToolState.h"
#include "WindowPlace.h"

namespace {

const char kEntryText[] = "链路信息(&L)...";
const char kNoDevice[] = "未打开设备：打开设备后，这里列出它的描述符信息和端点。";

QString Text(const std::string &text) { return QString::fromStdString(text); }

// Sets a label's text only when it changed: an unchanged text costs no layout.
void Show(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

QLabel *NewLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

std::vector<ZQ645_ENDPOINT_INFO> ReadEndpoints(int index)
{
    // A malformed device may declare more than a well-formed one can have.
    std::vector<ZQ645_ENDPOINT_INFO> endpoints(ZQ645_MAX_INTERFACE_ENDPOINTS);
    int count = ZQ645GetEndpoints(index, endpoints.data(), static_cast<int32_t>(endpoints.size()));
    if (count > static_cast<int>(endpoints.size())) {
        endpoints.resize(static_cast<size_t>(count));
        count = ZQ645GetEndpoints(index, endpoints.data(), count);
    }
    endpoints.resize(static_cast<size_t>(std::clamp(count, 0, static_cast<int>(endpoints.size()))));
    return endpoints;
}

// The endpoint table shows this many rows without a scroll bar of its own.
constexpr int kShownEndpoints = 16;

enum Column { ChosenColumn, AddressColumn, DirectionColumn, TypeColumn, SizeColumn, IntervalColumn, ColumnCount };

}  // namespace

LinkWindow::LinkWindow(CZQ640DebugToolDlg &dialog) : QWidget(&dialog, Qt::Window), m_dialog(dialog)
{
    setObjectName(QStringLiteral("linkWindow"));
    setWindowTitle(QStringLiteral("链路信息 - ZQ640DebugTool"));
    setWindowIcon(dialog.windowIcon());

    // Taller than most screens: the parts scroll, the endpoint table first.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->addWidget(buildDevicePart());
    auto *directions = new QHBoxLayout;
    directions->addWidget(buildDirectionPart(m_down));
    directions->addWidget(buildDirectionPart(m_up));
    layout->addLayout(directions);
    layout->addWidget(buildLoopbackPart());

    // The row of actions; room for more at its end.
    auto *actions = new QHBoxLayout;
    m_pcapBox = new QCheckBox(QStringLiteral("同时写 pcap 文件（两个方向，Wireshark 可打开）"), this);
    m_pcapBox->setObjectName(QStringLiteral("writePcap"));
    connect(m_pcapBox, &QCheckBox::toggled, this, &LinkWindow::setPcap);
    actions->addWidget(m_pcapBox);
    buildSinkOutputs(actions);
    auto *copy = new QPushButton(QStringLiteral("复制摘要"), this);
    copy->setObjectName(QStringLiteral("copySummary"));
    connect(copy, &QPushButton::clicked, this, &LinkWindow::copySummary);
    actions->addWidget(copy);
    auto *check = new QPushButton(QStringLiteral("设备自检"), this);
    check->setObjectName(QStringLiteral("openCheck"));
    connect(check, &QPushButton::clicked, this, [this] { OpenCheckWindow(m_dialog); });
    actions->addWidget(check);
    m_status = NewLabel(this, "linkStatus");
    actions->addWidget(m_status, 1);
    layout->addLayout(actions);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("linkScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &LinkWindow::refresh);
    refresh();
}

QWidget *LinkWindow::buildDevicePart()
{
    auto *group = new QGroupBox(QStringLiteral("设备"), this);
    auto *layout = new QVBoxLayout(group);
    m_facts = NewLabel(group, "deviceFacts");
    layout->addWidget(m_facts);
    m_endpoints = new QTableWidget(0, ColumnCount, group);
    m_endpoints->setObjectName(QStringLiteral("endpoints"));
    m_endpoints->setAccessibleName(QStringLiteral("端点"));
    m_endpoints->setHorizontalHeaderLabels(
        {QStringLiteral("所选"), QStringLiteral("地址"), QStringLiteral("方向"), QStringLiteral("类型"),
         QStringLiteral("最大包长（字节）"), QStringLiteral("间隔")});
    m_endpoints->verticalHeader()->hide();
    m_endpoints->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_endpoints->setSelectionMode(QAbstractItemView::NoSelection);
    m_endpoints->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_endpoints->horizontalHeader()->setStretchLastSection(true);
    // Rows as tall as the text, so that the whole table fits on the screen.
    const int rowHeight = m_endpoints->fontMetrics().height() + 6;
    m_endpoints->verticalHeader()->setMinimumSectionSize(rowHeight);
    m_endpoints->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_endpoints->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_endpoints->setMinimumHeight(120);
    auto *tables = new QHBoxLayout;
    tables->addWidget(m_endpoints, 1);
    auto *tree = new QVBoxLayout;
    m_descriptors = new QTreeWidget(group);
    m_descriptors->setObjectName(QStringLiteral("descriptorTree"));
    m_descriptors->setAccessibleName(QStringLiteral("描述符"));
    m_descriptors->setHeaderLabels({QStringLiteral("描述符"), QStringLiteral("值")});
    m_descriptors->setMinimumHeight(120);
    tree->addWidget(m_descriptors, 1);
    m_descriptorBytes = NewLabel(group, "descriptorBytes");
    m_descriptorBytes->setWordWrap(true);
    tree->addWidget(m_descriptorBytes);
    connect(m_descriptors, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        m_descriptorBytes->setText(item ? item->data(0, Qt::UserRole).toString() : QString());
    });
    tables->addLayout(tree, 1);
    layout->addLayout(tables);
    m_warning = NewLabel(group, "endpointWarning");
    m_warning->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_warning->hide();
    layout->addWidget(m_warning);
    return group;
}

QWidget *LinkWindow::buildDirectionPart(Direction &direction)
{
    auto *group = new QGroupBox(direction.in ? QStringLiteral("上传（IN）") : QStringLiteral("下传（OUT）"), this);
    group->setObjectName(direction.in ? QStringLiteral("upPart") : QStringLiteral("downPart"));
    auto *layout = new QVBoxLayout(group);
    static const char *const kNames[2][5] = {
        {"downCounts", "downRateNow", "downRateAverage", "downOutcomes", "downLastFailure"},
        {"upCounts", "upRateNow", "upRateAverage", "upOutcomes", "upLastFailure"}};
    for (size_t i = 0; i < direction.lines.size(); ++i) {
        direction.lines[i] = NewLabel(group, kNames[direction.in][i]);
        layout->addWidget(direction.lines[i]);
    }
    if (direction.in) {
        direction.unread = NewLabel(group, "upUnreadAtClose");
        direction.unread->hide();
        layout->addWidget(direction.unread);
    }
    direction.plot = new LinkPlot(group);
    direction.plot->setObjectName(direction.in ? QStringLiteral("upPlot") : QStringLiteral("downPlot"));
    layout->addWidget(direction.plot, 1);
    direction.clearHalt = new QPushButton(QStringLiteral("清除端点停止状态"), group);
    direction.clearHalt->setObjectName(direction.in ? QStringLiteral("upClearHalt") : QStringLiteral("downClearHalt"));
    direction.clearHalt->setEnabled(false);
    connect(direction.clearHalt, &QPushButton::clicked, this, [this, &direction] { clearHalt(direction); });
    layout->addWidget(direction.clearHalt, 0, Qt::AlignLeft);
    return group;
}

QWidget *LinkWindow::buildLoopbackPart()
{
    auto *group = new QGroupBox(QStringLiteral("回环比对"), this);
    auto *layout = new QVBoxLayout(group);
    m_checkBox = new QCheckBox(QStringLiteral("比对下传数据与上传数据（回环固件）"), group);
    m_checkBox->setObjectName(QStringLiteral("loopbackCheck"));
    m_checkBox->setChecked(g_link.checking);
    connect(m_checkBox, &QCheckBox::toggled, this, [this](bool on) {
        g_link.SetChecking(on);
        refresh();
    });
    layout->addWidget(m_checkBox);
    m_checkReport = NewLabel(group, "loopbackReport");
    layout->addWidget(m_checkReport);
    return group;
}

void LinkWindow::showEvent(QShowEvent *event)
{
    // A refresh that changes every figure costs a couple of milliseconds of
    // the window's thread (link_refresh_ms in the bench): done at each plot
    // step, not at each frame, it takes about 1 % of that thread.
    const double frame = 1000 / std::max(screen() ? screen()->refreshRate() : 60.0, 1.0);
    const auto step = std::chrono::duration<double, std::milli>(RateMeter::kHistoryStep).count();
    m_timer->start(static_cast<int>(std::ceil(std::max(frame, step))));
    refresh();
    QWidget::showEvent(event);
}

void LinkWindow::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

void LinkWindow::refresh()
{
    refreshDevice();
    refreshEndpointMark();
    refreshDirection(m_down);
    refreshDirection(m_up);
    if (m_checkBox->isChecked() != g_link.checking)
        m_checkBox->setChecked(g_link.checking);
    Show(m_checkReport, g_link.checking ? Text(LoopbackText(g_link.check.Report()))
                                        : QStringLiteral("未开启：开启后从下一个下传的包开始比对。"));
}

void LinkWindow::refreshDevice()
{
    const int index = m_dialog.m_bOpened ? g_nDevIndex.load() : -1;
    if (index == m_shownIndex)
        return;
    m_shownIndex = index;
    m_markedEndpoint = m_warnedDirections = -1;
    // A pcap file names one device: it ends with that device's connection.
    m_pcapBox->setChecked(false);
    for (SinkOutput &output : m_sinkOutputs)
        output.box->setChecked(false);
    ZQ645_DEVICE_INFO info{};
    if (index < 0 || !ZQ645GetDeviceInfo(index, &info)) {
        m_facts->setText(QString::fromUtf8(kNoDevice));
        m_endpoints->setRowCount(0);
        showDescriptors(-1);
        return;
    }
    QStringList lines{QStringLiteral("%1#设备：%2").arg(index).arg(QString::fromUtf8(ZQ645GetDeviceName(index)))};
    for (const std::string &line : DeviceFactLines(info))
        lines << Text(line);
    m_facts->setText(lines.join(QLatin1Char('\n')));

    const std::vector<ZQ645_ENDPOINT_INFO> endpoints = ReadEndpoints(index);
    m_endpoints->setRowCount(static_cast<int>(endpoints.size()));
    for (int row = 0; row < m_endpoints->rowCount(); ++row) {
        const ZQ645_ENDPOINT_INFO &e = endpoints[static_cast<size_t>(row)];
        const QString cells[ColumnCount] = {
            QString(),
            QStringLiteral("0x%1").arg(e.address, 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"),
                                                                                              QLatin1String("0x")),
            e.is_in ? QStringLiteral("IN（上传）") : QStringLiteral("OUT（下传）"),
            QString::fromUtf8(EndpointTypeCodeOf(e.type).text),
            Text(PacketSizeText(e)),
            QString::number(e.interval)};
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setData(Qt::UserRole, e.number);
            m_endpoints->setItem(row, column, item);
        }
    }
    showDescriptors(index);
}

void LinkWindow::fitEndpointTable()
{
    const int rows = std::min(m_endpoints->rowCount(), kShownEndpoints);
    const int frame = 2 * m_endpoints->frameWidth();
    const QHeaderView *header = m_endpoints->horizontalHeader();
    m_endpoints->resizeColumnsToContents();
    int width = frame;
    for (int column = 0; column < ColumnCount; ++column)
        width += std::max(header->sectionSize(column), header->sectionSizeHint(column));
    // The stretched last column keeps at least the default width.
    width += std::max(header->defaultSectionSize() - header->sectionSize(ColumnCount - 1), 0);
    if (m_endpoints->rowCount() > rows)
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_endpoints);
    const int height = frame + m_endpoints->horizontalHeader()->sizeHint().height() +
                       rows * m_endpoints->verticalHeader()->defaultSectionSize();
    m_endpoints->setMinimumSize(width, std::max(120, height));
}

void LinkWindow::placeBeside(const QWidget &main)
{
    const QScreen *screen = main.screen();
    if (!screen)
        return;
    // Its own frame is not known before it is shown: the main window's is
    // the best guess.
    const QRect mainFrame = main.frameGeometry();
    const QRect mainInside = main.geometry();
    const QMargins frame(mainInside.left() - mainFrame.left(), mainInside.top() - mainFrame.top(),
                         mainFrame.right() - mainInside.right(), mainFrame.bottom() - mainInside.bottom());
    const QSize margins(frame.left() + frame.right(), frame.top() + frame.bottom());
    // Room for the scroll bar the content needs when the screen is shorter.
    const QSize wanted = m_scroll->widget()->sizeHint() + margins +
                         QSize(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll), 0);
    const QRect place = PlaceBeside(screen->availableGeometry(), mainFrame, wanted);
    resize(place.size() - margins);
    move(place.topLeft());
}

void LinkWindow::showDescriptors(int index)
{
    m_descriptors->clear();
    m_descriptorBytes->clear();
    if (index < 0)
        return;
    auto bytesText = [](const std::vector<uint8_t> &bytes) {
        QString text;
        for (uint8_t b : bytes)
            text += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        return text.trimmed();
    };
    const std::vector<DescriptorSource> sources = ReadDeviceDescriptors(index);
    // A string index field shows its text in the first language listed.
    std::map<uint64_t, std::string> texts;
    for (const DescriptorSource &source : sources)
        if (source.kind == "string" && source.number != 0)
            texts.emplace(uint64_t(source.number), StringDescriptorText(source.bytes));
    QTreeWidgetItem *strings = nullptr;
    for (const DescriptorSource &source : sources) {
        if (source.kind == "string") {
            if (!strings) {
                strings = new QTreeWidgetItem(m_descriptors, {QStringLiteral("字符串描述符")});
                strings->setData(0, Qt::UserRole, QString());
            }
            const QString name = source.number == 0 ? QStringLiteral("语言列表")
                                                    : QStringLiteral("字符串 %1（语言 0x%2）")
                                                          .arg(source.number)
                                                          .arg(source.language, 4, 16, QLatin1Char('0'));
            auto *item = new QTreeWidgetItem(strings, {name, source.number == 0
                                                                  ? QString()
                                                                  : Text(StringDescriptorText(source.bytes))});
            item->setData(0, Qt::UserRole, bytesText(source.bytes));
            continue;
        }
        // Each descriptor under the last one above its depth.
        std::vector<QTreeWidgetItem *> parents;
        for (const Descriptor &d : source.descriptors) {
            parents.resize(std::min(parents.size(), static_cast<size_t>(std::max(d.depth, 0))));
            auto *item = parents.empty() ? new QTreeWidgetItem(m_descriptors, {Text(d.title)})
                                         : new QTreeWidgetItem(parents.back(), {Text(d.title)});
            item->setData(0, Qt::UserRole, bytesText(d.raw));
            const bool raw = d.kind == "class_specific" || d.kind == "vendor_specific" || d.kind == "unknown" ||
                             d.kind == "malformed";
            if (raw)
                item->setText(1, bytesText(d.raw));
            else
                for (const DescriptorField &f : d.fields) {
                    std::string meaning = f.format == FieldFormat::Bytes ? "" : f.text;
                    if (f.format == FieldFormat::StringIndex && texts.count(f.value))
                        meaning = texts[f.value];
                    auto *field = new QTreeWidgetItem(
                        item, {Text(f.name), Text(FieldValueText(f) + (meaning.empty() ? "" : " " + meaning))});
                    field->setData(0, Qt::UserRole, bytesText(d.raw));
                }
            while (parents.size() < static_cast<size_t>(d.depth) + 1)
                parents.push_back(item);
        }
    }
    for (int i = 0; i < m_descriptors->topLevelItemCount(); ++i)
        m_descriptors->topLevelItem(i)->setExpanded(true);
    m_descriptors->resizeColumnToContents(0);
}

// Marks the rows of the endpoint chosen in the main window and warns when it
// lacks a direction in use (both directions while nothing runs).
void LinkWindow::refreshEndpointMark()
{
    const int chosen = m_shownIndex < 0 ? 0 : m_dialog.ComboGetCurSel(IDC_ENDPOINT) + 1;
    const bool writing = m_dialog.m_bWriting != 0;
    const bool reading = m_dialog.m_bReading != 0;
    const int directions = (writing || !reading ? 1 : 0) | (reading || !writing ? 2 : 0);
    if (chosen == m_markedEndpoint && directions == m_warnedDirections)
        return;
    m_markedEndpoint = chosen;
    m_warnedDirections = directions;
    bool hasOut = false;
    bool hasIn = false;
    for (int row = 0; row < m_endpoints->rowCount(); ++row) {
        const bool marked = m_endpoints->item(row, 0)->data(Qt::UserRole).toInt() == chosen;
        const bool in = m_endpoints->item(row, DirectionColumn)->text().startsWith(QLatin1String("IN"));
        (in ? hasIn : hasOut) |= marked;
        for (int column = 0; column < ColumnCount; ++column) {
            QTableWidgetItem *item = m_endpoints->item(row, column);
            QFont font = item->font();
            font.setBold(marked);
            item->setFont(font);
        }
        m_endpoints->item(row, ChosenColumn)->setText(marked ? QStringLiteral("●") : QString());
    }
    // Bold rows are wider.
    fitEndpointTable();
    QStringList missing;
    if ((directions & 1) && !hasOut)
        missing << QStringLiteral("OUT（下传）");
    if ((directions & 2) && !hasIn)
        missing << QStringLiteral("IN（上传）");
    if (m_shownIndex < 0 || missing.isEmpty()) {
        m_warning->hide();
        return;
    }
    m_warning->setText(QStringLiteral("注意：所选端点 %1 没有 %2 方向的端点，这样的传输会失败。")
                           .arg(chosen)
                           .arg(missing.join(QStringLiteral("、"))));
    m_warning->show();
}

void LinkWindow::refreshDirection(Direction &d)
{
    const uint64_t clears = d.counters->Clears();
    if (clears != d.clears) {
        d.clears = clears;
        d.meter.Clear();
    }
    d.meter.Sample(d.counters->Packets(), d.counters->Bytes());
    const std::vector<std::string> lines = DirectionLines(d.counters->Read(), d.meter.Now(), d.meter.Average());
    for (size_t i = 0; i < d.lines.size(); ++i)
        Show(d.lines[i], Text(lines[i]));
    if (d.unread) {
        const uint64_t unread = g_link.UnreadAtClose();
        Show(d.unread, Text(UnreadAtCloseText(unread)));
        d.unread->setVisible(unread != 0);
    }
    d.plot->setHistory(d.meter.History());
    d.clearHalt->setEnabled(d.stalled->load() != 0);
}

void LinkWindow::clearHalt(Direction &d)
{
    const int endpoint = d.stalled->load();
    const ZQ645_HANDLE channel = d.in ? m_dialog.m_hReadChannel.load() : m_dialog.m_hWriteChannel.load();
    const int address = endpoint | (d.in ? ZQ645_ENDPOINT_IN : 0);
    const bool cleared = endpoint != 0 && channel != INVALID_CHANNEL && ZQ645ClearHalt(channel, address);
    int32_t stalled = endpoint;
    if (cleared)  // unless another stall came meanwhile
        d.stalled->compare_exchange_strong(stalled, 0);
    m_status->setText(cleared ? QStringLiteral("已清除端点 0x%1 的停止状态").arg(address, 2, 16, QLatin1Char('0'))
                              : QStringLiteral("清除端点 0x%1 的停止状态失败").arg(address, 2, 16, QLatin1Char('0')));
    refresh();
}

QString LinkWindow::summaryText() const
{
    QStringList text{QStringLiteral("ZQ640DebugTool 链路摘要（%1）")
                         .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))};
    text << QString() << QStringLiteral("[设备]") << m_facts->text();
    if (m_endpoints->rowCount() > 0)
        text << QStringLiteral("端点：");
    const std::vector<ZQ645_ENDPOINT_INFO> endpoints = m_shownIndex < 0 ? std::vector<ZQ645_ENDPOINT_INFO>{}
                                                                        : ReadEndpoints(m_shownIndex);
    for (const ZQ645_ENDPOINT_INFO &e : endpoints)
        text << QStringLiteral("  %1%2").arg(Text(EndpointLine(e)),
                                            e.number == m_markedEndpoint ? QStringLiteral("  ← 所选") : QString());
    if (!m_warning->isHidden())
        text << m_warning->text();
    for (const Direction *d : {&m_down, &m_up}) {
        text << QString() << (d->in ? QStringLiteral("[上传 IN]") : QStringLiteral("[下传 OUT]"));
        for (const QLabel *line : d->lines)
            text << line->text();
        if (d->unread)
            text << d->unread->text();
    }
    text << QString() << QStringLiteral("[回环比对]") << m_checkReport->text().trimmed();
    return text.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void LinkWindow::copySummary()
{
    refresh();
    QApplication::clipboard()->setText(summaryText());
    m_status->setText(QStringLiteral("摘要已复制到剪贴板"));
}

LinkWindow &OpenLinkWindow(CZQ640DebugToolDlg &dialog)
{
    auto *window = dialog.findChild<LinkWindow *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new LinkWindow(dialog);
        window->placeBeside(dialog);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return *window;
}

void AddLinkWindowEntry(CZQ640DebugToolDlg &dialog, QMenu &menu)
{
    QAction *entry = menu.addAction(QString::fromUtf8(kEntryText));
    entry->setObjectName(QStringLiteral("linkWindowEntry"));
    entry->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    entry->setShortcutContext(Qt::WindowShortcut);
    dialog.addAction(entry);
    QObject::connect(entry, &QAction::triggered, &dialog, [&dialog] { OpenLinkWindow(dialog); });
}
