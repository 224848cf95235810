#include "InputPaintProbe.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <limits>

InputPaintProbe::InputPaintProbe(QLineEdit *edit) : m_edit(edit)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { type(); });
    if (m_edit)
        m_edit->installEventFilter(this);
}

void InputPaintProbe::start()
{
    if (!m_edit)
        return;
    m_text = m_edit->text();
    m_edit->setFocus();
    m_edit->end(false);
    m_timer.start();
}

void InputPaintProbe::stop()
{
    m_timer.stop();
    if (m_waiting)
        ++m_unpainted;
    m_waiting = m_keyCame = false;
    if (!m_edit)
        return;
    // A key still queued would change the text after it is put back.
    QCoreApplication::removePostedEvents(m_edit, QEvent::KeyPress);
    QCoreApplication::removePostedEvents(m_edit, QEvent::KeyRelease);
    m_edit->setText(m_text);
}

void InputPaintProbe::type()
{
    // The last key not painted yet: the next waits for it.
    if (m_waiting)
        return;
    const int key = m_backspace ? Qt::Key_Backspace : Qt::Key_1;
    const QString text = m_backspace ? QString() : QStringLiteral("1");
    m_backspace = !m_backspace;
    m_typed = BenchClock::now();
    m_waiting = true;
    QCoreApplication::postEvent(m_edit, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(m_edit, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

bool InputPaintProbe::eventFilter(QObject *watched, QEvent *event)
{
    // A paint before the key came (the caret's) shows nothing of it.
    if (watched == m_edit && event->type() == QEvent::KeyPress && m_waiting)
        m_keyCame = true;
    if (watched == m_edit && event->type() == QEvent::Paint && m_keyCame) {
        m_toPaint.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - m_typed).count());
        m_waiting = m_keyCame = false;
    }
    return false;
}

double InputPaintProbe::percentileMs(double share) const
{
    const size_t count = m_toPaint.size() + m_unpainted;
    if (count == 0)
        return NAN;
    std::vector<double> sorted = m_toPaint;
    sorted.resize(count, std::numeric_limits<double>::infinity());
    std::sort(sorted.begin(), sorted.end());
    const size_t at = std::min(count - 1, static_cast<size_t>(std::ceil(share * count)) - 1);
    return sorted[at];
}
