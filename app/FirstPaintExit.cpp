#include "FirstPaintExit.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {
class FirstPaintExit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, [] {
                std::puts("first-paint");
                std::fflush(stdout);
                std::_Exit(EXIT_SUCCESS);
            });
        return false;
    }
};
}  // namespace

void ExitAfterFirstPaintWhenAsked(QWidget &window)
{
    if (qEnvironmentVariableIsSet("ZQ640_EXIT_AFTER_FIRST_PAINT"))
        window.installEventFilter(new FirstPaintExit(&window));
}
