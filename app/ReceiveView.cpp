#include "ReceiveView.h"

#include <QMutex>
#include <QMutexLocker>

struct ReceiveView::Impl {
    mutable QMutex mutex;
    QString text;
    size_t limit = size_t(256) << 20;
};

ReceiveView::ReceiveView(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>()) {}

ReceiveView::~ReceiveView() = default;

void ReceiveView::appendText(const char *text, size_t length)
{
    QMutexLocker lock(&d->mutex);
    d->text.append(QString::fromLatin1(text, qsizetype(length)));
}

void ReceiveView::clear()
{
    QMutexLocker lock(&d->mutex);
    d->text.clear();
}

QString ReceiveView::toPlainText() const
{
    QMutexLocker lock(&d->mutex);
    return d->text;
}

size_t ReceiveView::textLength() const
{
    QMutexLocker lock(&d->mutex);
    return size_t(d->text.size());
}

void ReceiveView::setRetainedBytesLimit(size_t bytes)
{
    QMutexLocker lock(&d->mutex);
    d->limit = bytes;
}
