// Total labels: a worker leaves its latest text and posts at most one
// update, and reads meanwhile get that text.
#include <QMetaObject>
#include <QTimer>

#include "CZQ640DebugToolDlg.h"

namespace {
constexpr int kTotalRefreshMs = 16;  // the screen's rate
}  // namespace

CZQ640DebugToolDlg::PendingText *CZQ640DebugToolDlg::PendingTotal(int id)
{
    if (id == IDC_DOWN_TOTAL)
        return &m_downTotalText;
    if (id == IDC_UP_TOTAL)
        return &m_upTotalText;
    return nullptr;
}

void CZQ640DebugToolDlg::PostTotalText(int id, const QString &text)
{
    PendingText *pending = PendingTotal(id);
    {
        std::lock_guard<std::mutex> hold(pending->lock);
        pending->text = text;
    }
    if (pending->posted.exchange(true))
        return;
    // Repainting a label costs far more than a transfer: the sum is shown at
    // the screen's rate, and reads meanwhile get the latest text.
    QMetaObject::invokeMethod(
        this,
        [this, id, pending] {
            QTimer::singleShot(kTotalRefreshMs, this, [this, id, pending] {
                // Cleared before the read: a text stored after it posts again.
                pending->posted.store(false);
                QString latest;
                {
                    std::lock_guard<std::mutex> hold(pending->lock);
                    latest = pending->text;
                }
                SetControlText(id, latest);
            });
        },
        Qt::QueuedConnection);
}

QString CZQ640DebugToolDlg::LatestControlText(int id)
{
    if (PendingText *pending = PendingTotal(id); pending && pending->posted) {
        std::lock_guard<std::mutex> hold(pending->lock);
        return pending->text;
    }
    return ControlText(id);
}
