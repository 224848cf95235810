// Controls the workers write without waiting: the total labels and the
// download length box keep their latest value and show it at the screen's
// rate; the download data box's text is kept for the workers to read.
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "CZQ640DebugToolDlg.h"
#include "ToolState.h"

namespace {
constexpr int kRefreshMs = 16;  // the screen's rate
}  // namespace

CZQ640DebugToolDlg::PendingText *CZQ640DebugToolDlg::PendingTotal(int id)
{
    switch (id) {
    case IDC_DOWN_TOTAL:
        return &m_downTotalText;
    case IDC_UP_TOTAL:
        return &m_upTotalText;
    case IDC_DOWN_LENGTH:
        return &m_downLengthText;
    default:
        return nullptr;
    }
}

void CZQ640DebugToolDlg::PostRefresh(int id, PendingText &pending)
{
    // Checked before the exchange: while a refresh is on its way, a post is
    // one load and no write to a line the window's thread reads.
    if (pending.posted.load() || pending.posted.exchange(true))
        return;
    QMetaObject::invokeMethod(this, "ScheduleApplyPosted", Qt::QueuedConnection, Q_ARG(int, id));
}

void CZQ640DebugToolDlg::ScheduleApplyPosted(int id)
{
    QTimer::singleShot(kRefreshMs, this, [this, id] { ApplyPosted(id); });
}

void CZQ640DebugToolDlg::PostTotalText(int id, const QString &text)
{
    PendingText *pending = PendingTotal(id);
    {
        std::lock_guard<std::mutex> hold(pending->lock);
        pending->text = text;
        pending->kind = PendingKind::Text;
    }
    PostRefresh(id, *pending);
}

void CZQ640DebugToolDlg::PostTotal(int id)
{
    PendingText *pending = PendingTotal(id);
    if (pending->kind.load() != PendingKind::Total)
        pending->kind = PendingKind::Total;
    PostRefresh(id, *pending);
}

void CZQ640DebugToolDlg::PostDlgItemInt(int id, uint32_t value)
{
    PendingText *pending = PendingTotal(id);
    pending->number.store(value);
    pending->kind = PendingKind::Number;
    PostRefresh(id, *pending);
}

void CZQ640DebugToolDlg::ApplyPosted(int id)
{
    PendingText *pending = PendingTotal(id);
    // Lowered before the value is read: a value stored after it posts again.
    if (!pending || !pending->posted.exchange(false))
        return;
    switch (pending->kind.load()) {
    case PendingKind::Total: {
        const bool down = id == IDC_DOWN_TOTAL;
        const auto total = static_cast<qint64>((down ? g_nDownTotal : g_nUpTotal).load());
        SetControlText(id, (down ? QStringLiteral("Down: ") : QStringLiteral("Up: ")) + QString::number(total));
        break;
    }
    case PendingKind::Number:
        SetControlText(id, QString::number(pending->number.load()));
        break;
    case PendingKind::Text: {
        QString latest;
        {
            std::lock_guard<std::mutex> hold(pending->lock);
            latest = pending->text;
        }
        SetControlText(id, latest);
        break;
    }
    }
}

void CZQ640DebugToolDlg::DropPostedNumber(int id)
{
    if (PendingText *pending = PendingTotal(id); pending && pending->kind.load() == PendingKind::Number)
        pending->posted = false;
}

QString CZQ640DebugToolDlg::LatestControlText(int id)
{
    ApplyPosted(id);
    return ControlText(id);
}

void CZQ640DebugToolDlg::KeepDownDataText(const QString &text)
{
    std::string bytes = text.toStdString();
    std::lock_guard<std::mutex> hold(m_downDataLock);
    m_downDataText.swap(bytes);
}

int CZQ640DebugToolDlg::CopyDownDataText(char *buffer, int size)
{
    std::lock_guard<std::mutex> hold(m_downDataLock);
    size_t count = std::min(m_downDataText.size(), static_cast<size_t>(size - 1));
    // Never end inside a character.
    if (count < m_downDataText.size())
        while (count > 0 && (static_cast<unsigned char>(m_downDataText[count]) & 0xC0) == 0x80)
            --count;
    std::memcpy(buffer, m_downDataText.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}
