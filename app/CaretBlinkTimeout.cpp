#include "CaretBlinkTimeout.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

namespace {

class CaretBlinkTimeout : public QObject {
public:
    CaretBlinkTimeout(QApplication &app, std::chrono::milliseconds idle)
        : QObject(&app), m_idle(idle), m_flashTime(QApplication::cursorFlashTime())
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { CheckIdle(); });
        m_sinceInput.start();
        m_timer.start(m_idle);
        app.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::InputMethod:
            m_sinceInput.restart();
            if (m_stopped) {
                m_stopped = false;
                QApplication::setCursorFlashTime(m_flashTime);
                m_timer.start(m_idle);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Re-armed for what is left rather than restarted on every event.
    void CheckIdle()
    {
        const auto left = m_idle - std::chrono::milliseconds(m_sinceInput.elapsed());
        if (left.count() > 0) {
            m_timer.start(left);
            return;
        }
        m_stopped = true;
        QApplication::setCursorFlashTime(0);
    }

    const std::chrono::milliseconds m_idle;
    const int m_flashTime;
    QTimer m_timer;
    QElapsedTimer m_sinceInput;
    bool m_stopped = false;
};

}  // namespace

QObject *StopCaretBlinkWhenIdle(QApplication &app, std::chrono::milliseconds idle)
{
    return new CaretBlinkTimeout(app, idle);
}
