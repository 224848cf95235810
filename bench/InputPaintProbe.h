// From an input event to the paint that shows it: a key typed into a line
// edit of the window every few milliseconds, posted to the window's event
// queue behind whatever the workers have posted, timed until the edit paints.
#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

#include "BenchWindow.h"

class QLineEdit;

class InputPaintProbe : public QObject {
public:
    static constexpr int kIntervalMs = 20;

    // `edit` is typed into and has its text put back by stop().
    explicit InputPaintProbe(QLineEdit *edit);

    void start();
    void stop();
    // Time to paint of the given share of the keys, in ms (0.99: p99); a key
    // whose paint never came counts as the longest.
    double percentileMs(double share) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void type();

    QLineEdit *m_edit;
    QTimer m_timer;
    QString m_text;
    bool m_waiting = false;  // a key typed, its paint to come
    bool m_keyCame = false;
    bool m_backspace = false;
    BenchClock::time_point m_typed;
    std::vector<double> m_toPaint;
    size_t m_unpainted = 0;
};
