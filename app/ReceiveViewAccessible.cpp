#include "ReceiveViewAccessible.h"

#include "ReceiveView.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace {

// Past this the value is the newest lines only; the text interface still
// reaches every character.
constexpr qint64 kWholeValueChars = qint64(1) << 20;

int clampOffset(qint64 offset)
{
    return int(std::clamp<qint64>(offset, 0, INT_MAX));
}

QAccessibleInterface *createReceiveViewAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("ReceiveView") && object && object->isWidgetType())
        return new ReceiveViewAccessible(static_cast<ReceiveView *>(object));
    return nullptr;
}

} // namespace

void installReceiveViewAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(createReceiveViewAccessible);
        return true;
    }();
    (void)installed;
}

ReceiveViewAccessible::ReceiveViewAccessible(ReceiveView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

ReceiveView *ReceiveViewAccessible::view() const
{
    return static_cast<ReceiveView *>(widget());
}

void *ReceiveViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ReceiveViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.editable = false;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString ReceiveViewAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value) {
        const qint64 count = qint64(view()->textLength());
        if (count <= kWholeValueChars)
            return view()->toPlainText();
        qint64 start = 0, textEnd = 0, next = 0;
        view()->lineBounds(count - kWholeValueChars, &start, &textEnd, &next);
        return view()->text(next, count);
    }
    return QAccessibleWidget::text(type);
}

void ReceiveViewAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = clampOffset(view()->selectionStart());
    *endOffset = clampOffset(view()->selectionEnd());
}

int ReceiveViewAccessible::selectionCount() const
{
    return view()->selectionStart() != view()->selectionEnd() ? 1 : 0;
}

void ReceiveViewAccessible::addSelection(int startOffset, int endOffset)
{
    view()->setSelection(startOffset, endOffset);
}

void ReceiveViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->setSelection(view()->cursorPosition(), view()->cursorPosition());
}

void ReceiveViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset);
}

int ReceiveViewAccessible::cursorPosition() const
{
    return clampOffset(view()->cursorPosition());
}

void ReceiveViewAccessible::setCursorPosition(int position)
{
    view()->setSelection(position, position);
}

QString ReceiveViewAccessible::text(int startOffset, int endOffset) const
{
    return view()->text(startOffset, endOffset);
}

int ReceiveViewAccessible::characterCount() const
{
    return clampOffset(qint64(view()->textLength()));
}

bool ReceiveViewAccessible::segmentAt(int offset, QAccessible::TextBoundaryType boundaryType, int *start,
                                      int *end) const
{
    const int count = characterCount();
    if (offset == -2)
        offset = cursorPosition();
    if (boundaryType == QAccessible::NoBoundary) {
        *start = 0;
        *end = count;
        return true;
    }
    if (offset < 0 || offset >= count)
        return false;
    if (boundaryType == QAccessible::CharBoundary) {
        *start = offset;
        *end = offset + 1;
        return true;
    }
    qint64 lineStart = 0, textEnd = 0, next = 0;
    view()->lineBounds(offset, &lineStart, &textEnd, &next);
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary
        || offset >= textEnd) {
        *start = clampOffset(lineStart);
        *end = clampOffset(next);
        return true;
    }
    const QString line = view()->text(lineStart, textEnd);
    QTextBoundaryFinder finder(boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                       : QTextBoundaryFinder::Sentence,
                               line);
    const int column = int(offset - lineStart);
    finder.setPosition(column);
    const qsizetype before = finder.isAtBoundary() ? column : finder.toPreviousBoundary();
    finder.setPosition(column);
    const qsizetype after = finder.toNextBoundary();
    *start = clampOffset(lineStart + std::max<qsizetype>(before, 0));
    *end = clampOffset(lineStart + (after < 0 ? line.size() : after));
    return true;
}

QString ReceiveViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    if (!segmentAt(offset, boundaryType, startOffset, endOffset)) {
        *startOffset = *endOffset = std::clamp(offset, 0, characterCount());
        return QString();
    }
    return text(*startOffset, *endOffset);
}

QString ReceiveViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                int *startOffset, int *endOffset) const
{
    int start = 0, end = 0;
    if (offset == -2)
        offset = cursorPosition();
    if (boundaryType == QAccessible::NoBoundary || !segmentAt(std::min(offset, characterCount() - 1),
                                                              boundaryType, &start, &end)
        || start == 0) {
        *startOffset = *endOffset = 0;
        return QString();
    }
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString ReceiveViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                               int *startOffset, int *endOffset) const
{
    int start = 0, end = 0;
    if (offset == -2)
        offset = cursorPosition();
    if (boundaryType == QAccessible::NoBoundary || !segmentAt(offset, boundaryType, &start, &end)) {
        *startOffset = *endOffset = characterCount();
        return QString();
    }
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

QRect ReceiveViewAccessible::characterRect(int offset) const
{
    QRect rect = view()->characterRect(offset);
    rect.moveTopLeft(view()->viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

int ReceiveViewAccessible::offsetAtPoint(const QPoint &point) const
{
    return clampOffset(view()->offsetAt(view()->viewport()->mapFromGlobal(point)));
}

void ReceiveViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
}

QString ReceiveViewAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}
