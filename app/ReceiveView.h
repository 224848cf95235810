// The receive box: a read-only text view built for a device at full rate.
// Appends cost the same however much the box holds, are stored compactly
// (hex dump lines as their bytes), and repaint at most at the screen's rate.
#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

class ReceiveView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ReceiveView(QWidget *parent = nullptr);
    ~ReceiveView() override;

    // Any thread. The text is in the view when this returns; painting follows.
    void appendText(const char *text, size_t length);
    // Any thread. Appends the packet's hex dump line ("%02X " per byte, CR LF).
    void appendPacket(const uint8_t *bytes, size_t length);
    // Any thread. Removes everything appended before the call.
    void clear();
    // Whole text and its length in characters (window's thread or any).
    QString toPlainText() const;
    size_t textLength() const;
    // Oldest lines are dropped once the stored data exceeds this (default 256 MiB):
    // whole chunks of them, while what stays still weighs at least the limit.
    // A dump line weighs its packet's bytes, other text 2 bytes a character,
    // and every line at least 8.
    void setRetainedBytesLimit(size_t bytes);
    // What the retained lines weigh against that limit.
    size_t retainedBytes() const;

    // Edit-like access on the window's thread. Offsets count characters from
    // the start of the retained text.
    QString text(qint64 from, qint64 to) const;
    QString selectedText() const;
    qint64 selectionStart() const;
    qint64 selectionEnd() const;
    qint64 cursorPosition() const;
    void setSelection(qint64 anchor, qint64 cursor);
    void selectAll();
    void copy() const;
    // The line around an offset: its start, the end of its text (before the
    // line end) and the start of the next line.
    void lineBounds(qint64 offset, qint64 *start, qint64 *textEnd, qint64 *next) const;
    QRect characterRect(qint64 offset) const;  // viewport coordinates
    qint64 offsetAt(const QPoint &viewportPoint) const;
    void ensureVisible(qint64 offset);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Queued by name from any thread: the call is then made inside Qt,
    // whose hand-over between threads race checkers are told about.
    Q_INVOKABLE void startFrames();

    struct Impl;
    std::unique_ptr<Impl> d;
};
