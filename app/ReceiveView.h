// The receive box: a read-only text view built for a device at full rate.
// Appends cost the same however much the box holds, are stored compactly
// (hex dump lines as their bytes), and repaint at most at the screen's rate.
#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <cstddef>
#include <memory>

class ReceiveView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ReceiveView(QWidget *parent = nullptr);
    ~ReceiveView() override;

    // Any thread. The text is in the view when this returns; painting follows.
    void appendText(const char *text, size_t length);
    // Any thread. Removes everything appended before the call.
    void clear();
    // Whole text and its length in characters (window's thread or any).
    QString toPlainText() const;
    size_t textLength() const;
    // Oldest lines are dropped once the stored data exceeds this (default 256 MiB).
    void setRetainedBytesLimit(size_t bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
