#include "ReceiveView.h"

#include "ReceiveViewAccessible.h"
#include "ReceiveViewStore.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr int kFrameMs = 16;
constexpr int kMargin = 2;
constexpr qsizetype kMaxAccessibleInsert = 65536;

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

struct ReceiveView::Impl {
    // The timer is the view's child, so that it lives on the view's thread.
    explicit Impl(ReceiveView *view) : q(view), frameTimer(view) {}

    void refresh();
    // Before the user's acts, so they meet the text as it is now.
    void catchUp()
    {
        if (refreshPending.load())
            refresh();
    }
    void updateMetrics();
    void updateScrollBars();
    int pageRows() const;
    qreal xOf(const ReceiveViewStore::Row &row, int column) const;
    int columnAt(const ReceiveViewStore::Row &row, qreal x) const;
    int64_t positionAt(const QPoint &point) const;
    ReceiveViewStore::Row rowAt(int64_t row) const;
    ReceiveViewStore::Row rowOfPosition(int64_t position) const;
    void paintRow(QPainter &painter, const ReceiveViewStore::Row &row, int y) const;
    void moveCursor(int64_t position, bool extend);
    void scrollToRow(int64_t row);
    void ensureVisible(int64_t position);
    bool handleMove(QKeyEvent *event);
    int64_t base() const { return store.extent().firstChar; }

    // Any thread, after a change to the store.
    void changed()
    {
        // The first change after a refresh wakes the frame timer; the rest
        // only find the flag raised and cost no call to the window's thread.
        if (!refreshPending.load() && !refreshPending.exchange(true))
            QMetaObject::invokeMethod(q, "startFrames", Qt::QueuedConnection);
    }
    // Once a frame while there is something to paint; idle, it stops.
    void frame()
    {
        if (refreshPending.load())
            refresh();
        else
            frameTimer.stop();
    }

    ReceiveView *q;
    ReceiveViewStore store;
    std::atomic<bool> refreshPending{false};
    QTimer frameTimer;

    // Window's thread only.
    ReceiveViewStore::Extent extent;  // as of the last refresh
    int64_t topRow = 0;
    bool followEnd = true;            // scrolled to the bottom: stay there
    bool adjustingScrollBars = false;
    int64_t anchor = 0;
    int64_t cursor = 0;
    bool mouseSelecting = false;
    qreal charWidth = 8;
    int lineHeight = 16;
    int ascent = 12;
};

void ReceiveView::Impl::refresh()
{
    refreshPending.store(false);
    const ReceiveViewStore::Extent old = extent;
    extent = store.extent();
    // Like the box's caret, which each append moves to the end.
    if (anchor == cursor && cursor >= old.endChar)
        anchor = cursor = extent.endChar;
    anchor = std::clamp(anchor, extent.firstChar, extent.endChar);
    cursor = std::clamp(cursor, extent.firstChar, extent.endChar);
    updateScrollBars();
    q->viewport()->update();

    if (QAccessible::isActive() && extent.endChar > old.endChar && old.endChar >= extent.firstChar
        && extent.endChar - old.endChar <= kMaxAccessibleInsert) {
        QAccessibleTextInsertEvent event(q, int(old.endChar - extent.firstChar),
                                         store.text(old.endChar, extent.endChar));
        QAccessible::updateAccessibility(&event);
    }
}

void ReceiveView::Impl::updateMetrics()
{
    const QFontMetricsF metrics(q->font());
    charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    ascent = int(std::ceil(metrics.ascent()));
    q->horizontalScrollBar()->setSingleStep(std::max(1, int(charWidth)));
}

int ReceiveView::Impl::pageRows() const
{
    return std::max(1, q->viewport()->height() / lineHeight);
}

void ReceiveView::Impl::updateScrollBars()
{
    QScrollBar *vertical = q->verticalScrollBar();
    const int rows = int(extent.endRow - extent.firstRow);
    const int page = pageRows();
    const int maximum = std::max(0, rows - page);
    adjustingScrollBars = true;
    vertical->setRange(0, maximum);
    vertical->setPageStep(page);
    topRow = followEnd ? extent.firstRow + maximum : std::clamp(topRow, extent.firstRow, extent.firstRow + maximum);
    vertical->setValue(int(topRow - extent.firstRow));
    adjustingScrollBars = false;

    QScrollBar *horizontal = q->horizontalScrollBar();
    const int width = int(std::ceil(extent.widestRow * charWidth)) + 2 * kMargin + 1;
    horizontal->setRange(0, std::max(0, width - q->viewport()->width()));
    horizontal->setPageStep(q->viewport()->width());
}

ReceiveViewStore::Row ReceiveView::Impl::rowAt(int64_t row) const
{
    std::vector<ReceiveViewStore::Row> rows = store.rows(row, 1);
    if (!rows.empty())
        return std::move(rows.front());
    ReceiveViewStore::Row last;  // gone meanwhile: stand at the end
    last.number = row;
    last.charStart = store.extent().endChar;
    return last;
}

ReceiveViewStore::Row ReceiveView::Impl::rowOfPosition(int64_t position) const
{
    return rowAt(store.rowOf(position));
}

// Hex dump rows and other plain ASCII rows are laid out on the monospace
// grid, so painting and hit tests need not measure them.
qreal ReceiveView::Impl::xOf(const ReceiveViewStore::Row &row, int column) const
{
    const qreal hOffset = q->horizontalScrollBar()->value();
    column = std::clamp(column, 0, int(row.text.size()));
    if (isAscii(row.text))
        return kMargin + column * charWidth - hOffset;
    return kMargin + QFontMetricsF(q->font()).horizontalAdvance(row.text.left(column)) - hOffset;
}

int ReceiveView::Impl::columnAt(const ReceiveViewStore::Row &row, qreal x) const
{
    const qreal contentX = x - kMargin + q->horizontalScrollBar()->value();
    if (isAscii(row.text))
        return std::clamp(int(std::lround(contentX / charWidth)), 0, int(row.text.size()));
    const QFontMetricsF metrics(q->font());
    qreal left = 0;
    for (int i = 0; i < row.text.size(); ++i) {
        const qreal width = metrics.horizontalAdvance(row.text.at(i));
        if (left + width / 2 > contentX)
            return i;
        left += width;
    }
    return int(row.text.size());
}

int64_t ReceiveView::Impl::positionAt(const QPoint &point) const
{
    const ReceiveViewStore::Extent now = store.extent();
    const int64_t rowNumber = std::clamp<int64_t>(
        topRow + int64_t(std::floor(double(point.y()) / lineHeight)), now.firstRow, now.endRow - 1);
    const ReceiveViewStore::Row row = rowAt(rowNumber);
    return row.charStart + columnAt(row, point.x());
}

void ReceiveView::Impl::paintRow(QPainter &painter, const ReceiveViewStore::Row &row, int y) const
{
    const QPalette &palette = q->palette();
    const int hOffset = q->horizontalScrollBar()->value();
    const int textLength = int(row.text.size());
    int firstColumn = 0;
    QString run = row.text;
    if (isAscii(row.text)) {
        firstColumn = std::clamp(int((hOffset - kMargin) / charWidth), 0, textLength);
        const int columns = int(q->viewport()->width() / charWidth) + 3;
        run = row.text.mid(firstColumn, columns);
    }
    const QPointF origin(xOf(row, firstColumn), y + ascent);
    painter.setPen(palette.color(QPalette::Text));
    painter.drawText(origin, run);

    const int64_t from = std::max(std::min(anchor, cursor) - row.charStart, int64_t(0));
    const int64_t to = std::min(std::max(anchor, cursor) - row.charStart, int64_t(row.length));
    if (from < to) {
        const qreal left = xOf(row, int(std::min<int64_t>(from, textLength)));
        const qreal right = xOf(row, int(std::min<int64_t>(to, textLength))) + (to > textLength ? charWidth : 0);
        const QRectF selected(left, y, right - left, lineHeight);
        painter.save();
        painter.fillRect(selected, palette.brush(QPalette::Highlight));
        painter.setClipRect(selected);
        painter.setPen(palette.color(QPalette::HighlightedText));
        painter.drawText(origin, run);
        painter.restore();
    }
    if (q->hasFocus() && cursor >= row.charStart && cursor <= row.charStart + textLength) {
        const qreal x = xOf(row, int(cursor - row.charStart));
        painter.setPen(palette.color(QPalette::Text));
        painter.drawLine(QPointF(x, y), QPointF(x, y + lineHeight - 1));
    }
}

void ReceiveView::Impl::moveCursor(int64_t position, bool extend)
{
    const ReceiveViewStore::Extent now = store.extent();
    cursor = std::clamp(position, now.firstChar, now.endChar);
    if (!extend)
        anchor = cursor;
    q->viewport()->update();
    if (QAccessible::isActive()) {
        const int start = int(std::min(anchor, cursor) - now.firstChar);
        const int end = int(std::max(anchor, cursor) - now.firstChar);
        QAccessibleTextSelectionEvent selection(q, start, end);
        selection.setCursorPosition(int(cursor - now.firstChar));
        QAccessible::updateAccessibility(&selection);
    }
}

void ReceiveView::Impl::scrollToRow(int64_t row)
{
    q->verticalScrollBar()->setValue(int(std::max<int64_t>(0, row - extent.firstRow)));
}

void ReceiveView::Impl::ensureVisible(int64_t position)
{
    catchUp();
    const ReceiveViewStore::Row row = rowOfPosition(position);
    if (row.number < topRow)
        scrollToRow(row.number);
    else if (row.number >= topRow + pageRows())
        scrollToRow(row.number - pageRows() + 1);
    QScrollBar *horizontal = q->horizontalScrollBar();
    const qreal x = xOf(row, int(position - row.charStart)) + horizontal->value();
    if (x < horizontal->value() + kMargin)
        horizontal->setValue(int(x) - kMargin);
    else if (x + charWidth > horizontal->value() + q->viewport()->width())
        horizontal->setValue(int(std::ceil(x + charWidth)) - q->viewport()->width());
}

bool ReceiveView::Impl::handleMove(QKeyEvent *event)
{
    using Key = QKeySequence::StandardKey;
    struct Move {
        Key move;
        Key select;
        int kind;
    };
    enum { NextChar, PreviousChar, NextLine, PreviousLine, NextPage, PreviousPage, LineStart, LineEnd, Start, End };
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, NextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, PreviousChar},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, NextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, PreviousLine},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, NextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, PreviousPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, LineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, LineEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Start},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, End},
    };
    const auto found = std::find_if(std::begin(moves), std::end(moves), [event](const Move &m) {
        return event->matches(m.move) || event->matches(m.select);
    });
    if (found == std::end(moves))
        return false;
    const bool extend = event->matches(found->select);
    const ReceiveViewStore::Extent now = store.extent();
    const ReceiveViewStore::Row row = rowOfPosition(cursor);
    const int column = int(cursor - row.charStart);
    const auto sameColumnIn = [this, column](int64_t rowNumber) {
        const ReceiveViewStore::Row target = rowAt(rowNumber);
        return target.charStart + std::min(column, int(target.text.size()));
    };
    int64_t target = cursor;
    switch (found->kind) {
    case NextChar:
        target = column < row.text.size() ? cursor + 1 : row.charStart + row.length;
        break;
    case PreviousChar:
        target = column > 0 ? cursor - 1 : rowAt(row.number - 1).charStart + rowAt(row.number - 1).text.size();
        break;
    case NextLine:
        target = row.number + 1 < now.endRow ? sameColumnIn(row.number + 1) : cursor;
        break;
    case PreviousLine:
        target = row.number > now.firstRow ? sameColumnIn(row.number - 1) : cursor;
        break;
    case NextPage:
        target = sameColumnIn(std::min(row.number + pageRows(), now.endRow - 1));
        scrollToRow(topRow + pageRows());
        break;
    case PreviousPage:
        target = sameColumnIn(std::max(row.number - pageRows(), now.firstRow));
        scrollToRow(topRow - pageRows());
        break;
    case LineStart:
        target = row.charStart;
        break;
    case LineEnd:
        target = row.charStart + row.text.size();
        break;
    case Start:
        target = now.firstChar;
        break;
    case End:
        target = now.endChar;
        break;
    }
    moveCursor(target, extend);
    ensureVisible(cursor);
    return true;
}

ReceiveView::ReceiveView(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>(this))
{
    installReceiveViewAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    d->frameTimer.setInterval(kFrameMs);
    connect(&d->frameTimer, &QTimer::timeout, this, [this] { d->frame(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!d->adjustingScrollBars) {
            d->topRow = d->extent.firstRow + value;
            d->followEnd = value == verticalScrollBar()->maximum();
        }
        viewport()->update();
    });
    d->updateMetrics();
    d->extent = d->store.extent();
    d->updateScrollBars();
}

ReceiveView::~ReceiveView() = default;


void ReceiveView::appendText(const char *text, size_t length)
{
    d->store.append(text, length);
    d->changed();
}

void ReceiveView::appendPacket(const uint8_t *bytes, size_t length)
{
    d->store.appendPacket(bytes, length);
    d->changed();
}

void ReceiveView::startFrames()
{
    if (isVisible() && !d->frameTimer.isActive())
        d->frameTimer.start();
}

void ReceiveView::clear()
{
    d->store.clear();
    d->changed();
}

QString ReceiveView::toPlainText() const
{
    const ReceiveViewStore::Extent extent = d->store.extent();
    return d->store.text(extent.firstChar, extent.endChar);
}

size_t ReceiveView::textLength() const
{
    const ReceiveViewStore::Extent extent = d->store.extent();
    return size_t(extent.endChar - extent.firstChar);
}

void ReceiveView::setRetainedBytesLimit(size_t bytes)
{
    d->store.setRetainedBytesLimit(bytes);
    d->changed();
}

size_t ReceiveView::retainedBytes() const
{
    return d->store.extent().retainedBytes;
}

QString ReceiveView::text(qint64 from, qint64 to) const
{
    const int64_t base = d->base();
    return d->store.text(base + from, base + to);
}

QString ReceiveView::selectedText() const
{
    return d->store.text(std::min(d->anchor, d->cursor), std::max(d->anchor, d->cursor));
}

qint64 ReceiveView::selectionStart() const
{
    return std::max<int64_t>(0, std::min(d->anchor, d->cursor) - d->base());
}

qint64 ReceiveView::selectionEnd() const
{
    return std::max<int64_t>(0, std::max(d->anchor, d->cursor) - d->base());
}

qint64 ReceiveView::cursorPosition() const
{
    return std::max<int64_t>(0, d->cursor - d->base());
}

void ReceiveView::setSelection(qint64 anchor, qint64 cursor)
{
    d->catchUp();
    const ReceiveViewStore::Extent now = d->store.extent();
    d->anchor = std::clamp<int64_t>(now.firstChar + anchor, now.firstChar, now.endChar);
    d->moveCursor(now.firstChar + cursor, true);
}

void ReceiveView::selectAll()
{
    d->catchUp();
    const ReceiveViewStore::Extent now = d->store.extent();
    d->anchor = now.firstChar;
    d->moveCursor(now.endChar, true);
}

void ReceiveView::copy() const
{
    if (d->anchor != d->cursor)
        QGuiApplication::clipboard()->setText(selectedText());
}

void ReceiveView::lineBounds(qint64 offset, qint64 *start, qint64 *textEnd, qint64 *next) const
{
    const int64_t base = d->base();
    const ReceiveViewStore::Row row = d->rowOfPosition(base + offset);
    *start = row.charStart - base;
    *textEnd = *start + row.text.size();
    *next = *start + row.length;
}

QRect ReceiveView::characterRect(qint64 offset) const
{
    const int64_t position = d->base() + offset;
    const ReceiveViewStore::Row row = d->rowOfPosition(position);
    const int column = int(position - row.charStart);
    const qreal left = d->xOf(row, column);
    const qreal right = column < row.text.size() ? d->xOf(row, column + 1) : left + d->charWidth;
    const int top = int(row.number - d->topRow) * d->lineHeight;
    return QRectF(left, top, right - left, d->lineHeight).toAlignedRect();
}

qint64 ReceiveView::offsetAt(const QPoint &viewportPoint) const
{
    return d->positionAt(viewportPoint) - d->base();
}

void ReceiveView::ensureVisible(qint64 offset)
{
    d->ensureVisible(d->base() + offset);
}

void ReceiveView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    for (const ReceiveViewStore::Row &row : d->store.rows(d->topRow, d->pageRows() + 1))
        d->paintRow(painter, row, int(row.number - d->topRow) * d->lineHeight);
}

void ReceiveView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    d->refresh();
}

void ReceiveView::hideEvent(QHideEvent *event)
{
    QAbstractScrollArea::hideEvent(event);
    d->frameTimer.stop();
}

void ReceiveView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    d->updateScrollBars();
}

void ReceiveView::keyPressEvent(QKeyEvent *event)
{
    d->catchUp();
    if (event == QKeySequence::SelectAll)
        selectAll();
    else if (event == QKeySequence::Copy)
        copy();
    else if (!d->handleMove(event))
        event->ignore();  // Enter, Escape and the rest belong to the window
}

void ReceiveView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    d->catchUp();
    d->mouseSelecting = true;
    d->moveCursor(d->positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void ReceiveView::mouseMoveEvent(QMouseEvent *event)
{
    if (!d->mouseSelecting || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    if (point.y() < 0)
        d->scrollToRow(d->topRow - 1);
    else if (point.y() >= viewport()->height())
        d->scrollToRow(d->topRow + 1);
    d->moveCursor(d->positionAt(point), true);
}

void ReceiveView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    d->catchUp();
    const int64_t position = d->positionAt(event->position().toPoint());
    const ReceiveViewStore::Row row = d->rowOfPosition(position);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, row.text);
    words.setPosition(qsizetype(position - row.charStart));
    const qsizetype start = words.isAtBoundary() && words.boundaryReasons() & QTextBoundaryFinder::StartOfItem
                                ? words.position()
                                : words.toPreviousBoundary();
    words.setPosition(std::max<qsizetype>(start, 0));
    const qsizetype end = words.toNextBoundary();
    d->anchor = row.charStart + std::max<qsizetype>(start, 0);
    d->moveCursor(row.charStart + (end < 0 ? row.text.size() : end), true);
    d->mouseSelecting = false;
}

void ReceiveView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !d->mouseSelecting)
        return;
    d->mouseSelecting = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && d->anchor != d->cursor)
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void ReceiveView::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copyAction = menu->addAction(QStringLiteral("复制(&C)"), this, [this] { copy(); });
    copyAction->setEnabled(d->anchor != d->cursor);
    QAction *selectAllAction = menu->addAction(QStringLiteral("全选(&A)"), this, [this] { selectAll(); });
    selectAllAction->setEnabled(textLength() > 0);
    menu->popup(event->globalPos());
}

void ReceiveView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void ReceiveView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void ReceiveView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        d->updateMetrics();
        d->updateScrollBars();
    }
}
