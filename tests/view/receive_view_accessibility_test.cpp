// Assistive technology reads the receive view like a stock read-only text box.
#include "ReceiveView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>

namespace {

class ReceiveViewAccessibility : public testing::Test {
protected:
    void SetUp() override
    {
            view.resize(400, 200);
        view.show();
        const std::string text = "01 AB \r\nsecond line\r\nlast";
        view.appendText(text.data(), text.size());
        QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(&view);
        ASSERT_NE(interface, nullptr);
        accessible = interface;
        textInterface = interface->textInterface();
        ASSERT_NE(textInterface, nullptr);
    }

    ReceiveView view;
    QAccessibleInterface *accessible = nullptr;
    QAccessibleTextInterface *textInterface = nullptr;
};

TEST_F(ReceiveViewAccessibility, IsAReadOnlyTextWithTheViewsText)
{
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().readOnly);
    EXPECT_TRUE(accessible->state().focusable);
    EXPECT_EQ(textInterface->characterCount(), int(view.textLength()));
    EXPECT_EQ(textInterface->text(0, textInterface->characterCount()), view.toPlainText());
    EXPECT_EQ(textInterface->text(3, 11), QStringLiteral("AB \r\nsec"));
    EXPECT_EQ(accessible->text(QAccessible::Value), view.toPlainText());
}

TEST_F(ReceiveViewAccessibility, TextAroundAnOffset)
{
    struct Case {
        const char *name;
        int offset;
        QAccessible::TextBoundaryType boundary;
        const char *text;
        int start;
        int end;
    };
    const Case cases[] = {
        {"character", 3, QAccessible::CharBoundary, "A", 3, 4},
        {"first line", 4, QAccessible::LineBoundary, "01 AB \r\n", 0, 8},
        {"second line", 10, QAccessible::LineBoundary, "second line\r\n", 8, 21},
        {"line without end", 22, QAccessible::LineBoundary, "last", 21, 25},
        {"word", 4, QAccessible::WordBoundary, "AB", 3, 5},
        {"word in free text", 15, QAccessible::WordBoundary, "line", 15, 19},
        {"past the end", 25, QAccessible::LineBoundary, "", 25, 25},
    };
    for (const Case &c : cases) {
        int start = -1, end = -1;
        EXPECT_EQ(textInterface->textAtOffset(c.offset, c.boundary, &start, &end), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
    }
    int start = -1, end = -1;
    EXPECT_EQ(textInterface->textAfterOffset(4, QAccessible::LineBoundary, &start, &end),
              QStringLiteral("second line\r\n"));
    EXPECT_EQ(textInterface->textBeforeOffset(10, QAccessible::LineBoundary, &start, &end),
              QStringLiteral("01 AB \r\n"));
    EXPECT_EQ(start, 0);
}

TEST_F(ReceiveViewAccessibility, SelectionAndCaretGoBothWays)
{
    EXPECT_EQ(textInterface->selectionCount(), 0);
    view.selectAll();
    int start = -1, end = -1;
    ASSERT_EQ(textInterface->selectionCount(), 1);
    textInterface->selection(0, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, int(view.textLength()));

    textInterface->setSelection(0, 8, 14);
    EXPECT_EQ(view.selectedText(), QStringLiteral("second"));
    EXPECT_EQ(textInterface->cursorPosition(), 14);
    textInterface->setCursorPosition(2);
    EXPECT_EQ(textInterface->selectionCount(), 0);
    EXPECT_EQ(view.cursorPosition(), 2);
}

TEST_F(ReceiveViewAccessibility, CharacterGeometryRoundTrips)
{
    for (int offset : {0, 4, 10, 22}) {
        const QRect rect = textInterface->characterRect(offset);
        ASSERT_TRUE(rect.isValid()) << offset;
        EXPECT_EQ(textInterface->offsetAtPoint(rect.topLeft() + QPoint(1, rect.height() / 2)), offset);
    }
}

TEST_F(ReceiveViewAccessibility, AHugeViewsValueIsItsNewestWholeLines)
{
    view.clear();
    for (uint32_t i = 0; i < 6000; ++i) {
        const std::string line = dumpLine(taggedPacket(4, i, 64));
        view.appendText(line.data(), line.size());
    }
    const QString whole = view.toPlainText();
    ASSERT_GT(whole.size(), 1 << 20);
    const QString value = accessible->text(QAccessible::Value);
    EXPECT_LE(value.size(), 1 << 20);
    EXPECT_GT(value.size(), (1 << 20) - 3 * 64 - 2);
    EXPECT_TRUE(whole.endsWith(value));
    EXPECT_EQ(whole.at(whole.size() - value.size() - 1), QLatin1Char('\n'));
    EXPECT_EQ(textInterface->characterCount(), whole.size());
}

} // namespace
