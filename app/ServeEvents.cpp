#include "ServeEvents.h"

#include <QCoreApplication>
#include <QThread>

void ServeEventsUntil(const std::function<bool()> &done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}
