// What a user does with the receive view: scroll, select, copy, tab past it.
#include "ReceiveView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

namespace {

class ReceiveViewInteraction : public testing::Test {
protected:
    void SetUp() override
    {
            view.resize(420, 240);
        view.show();
        view.setFocus();
        QGuiApplication::clipboard()->clear();
    }

    void append(const std::string &text) { view.appendText(text.data(), text.size()); }
    void appendPackets(uint32_t from, uint32_t to)
    {
        for (uint32_t i = from; i < to; ++i)
            append(dumpLine(taggedPacket(7, i, 8)));
    }
    QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    bool caughtUp()
    {
        const size_t rows = size_t(view.toPlainText().count(QLatin1Char('\n'))) + 1;
        QScrollBar *bar = view.verticalScrollBar();
        return size_t(bar->maximum() + bar->pageStep()) >= rows;
    }

    ReceiveView view;
};

TEST_F(ReceiveViewInteraction, SelectAllAndCopyPutTheWholeTextOnTheClipboard)
{
    append("01 02 03 \r\nfree text\r\nno end");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("01 02 03 \r\nfree text\r\nno end"));
}

TEST_F(ReceiveViewInteraction, ShiftKeysSelectFromTheCaret)
{
    append("0A 0B \r\nsecond\r\nthird\r\n");
    struct Case {
        const char *name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        const char *copied;
    };
    const Case cases[] = {
        {"down selects a line with its end", {{Qt::Key_Down, Qt::ShiftModifier}}, "0A 0B \r\n"},
        {"end selects the line's text", {{Qt::Key_End, Qt::ShiftModifier}}, "0A 0B "},
        {"right crosses the line end",
         {{Qt::Key_End, {}}, {Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier}},
         "\r\ns"},
        {"down twice, then left back over a line end",
         {{Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}},
         "0A 0B \r\nsecond"},
        {"ctrl+shift+end selects to the end", {{Qt::Key_Down, {}}, {Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier}},
         "second\r\nthird\r\n"},
    };
    for (const Case &c : cases) {
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        for (const auto &[key, modifiers] : c.keys)
            QTest::keyClick(&view, key, modifiers);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboardText(), QString::fromUtf8(c.copied)) << c.name;
    }
}

TEST_F(ReceiveViewInteraction, ContextMenuSelectsAllAndCopies)
{
    append("AA BB \r\nCC \r\n");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view.viewport()->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(view.viewport(), &event);
    QMenu *menu = view.findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_FALSE(actions[0]->isEnabled()) << "nothing selected yet";
    actions[1]->trigger();
    menu->close();
    EXPECT_EQ(view.selectedText(), QStringLiteral("AA BB \r\nCC \r\n"));

    QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(10, 10), view.viewport()->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(view.viewport(), &again);
    QMenu *second = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QMenu *m : view.findChildren<QMenu *>())
            if (m->isVisible())
                second = m;
        return second != nullptr;
    }));
    ASSERT_TRUE(second->actions()[0]->isEnabled());
    second->actions()[0]->trigger();
    second->close();
    EXPECT_EQ(clipboardText(), QStringLiteral("AA BB \r\nCC \r\n"));
}

TEST_F(ReceiveViewInteraction, MouseDragSelectsText)
{
    append("01 02 03 \r\n04 05 06 \r\n");
    ASSERT_TRUE(waitFor([&] { return caughtUp(); }));
    // Just inside the left edge of a character is the caret place before it.
    const auto before = [this](qint64 offset) {
        const QRect rect = view.characterRect(offset);
        return QPoint(rect.left() + 1, rect.center().y());
    };
    const QPoint start = before(3);
    const QPoint end = before(11 + 5);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(view.viewport(), end);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, end);
    EXPECT_EQ(view.selectedText(), QStringLiteral("02 03 \r\n04 05"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("02 03 \r\n04 05"));
}

TEST_F(ReceiveViewInteraction, DoubleClickSelectsAWord)
{
    append("01 A2 03 \r\nsome free text\r\n");
    ASSERT_TRUE(waitFor([&] { return caughtUp(); }));
    struct Case {
        qint64 offset;
        const char *word;
    };
    for (const Case &c : {Case{3, "A2"}, Case{4, "A2"}, Case{11 + 6, "free"}, Case{11 + 10, "text"}}) {
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.characterRect(c.offset).center());
        EXPECT_EQ(view.selectedText(), QString::fromUtf8(c.word)) << c.offset;
    }
}

TEST_F(ReceiveViewInteraction, FollowsTheEndUntilScrolledUpThenKeepsItsPlace)
{
    QScrollBar *bar = view.verticalScrollBar();
    appendPackets(0, 500);
    ASSERT_TRUE(waitFor([&] { return caughtUp(); }));
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);  // the user scrolls up
    appendPackets(500, 1000);
    ASSERT_TRUE(waitFor([&] { return caughtUp(); }));
    EXPECT_EQ(bar->value(), 10);

    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->pageStep());
    QTest::keyClick(&view, Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), 0);

    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    appendPackets(1000, 1500);
    ASSERT_TRUE(waitFor([&] { return caughtUp(); }));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ReceiveViewInteraction, WheelScrolls)
{
    appendPackets(0, 300);
    ASSERT_TRUE(waitFor([&] { return caughtUp(); }));
    QScrollBar *bar = view.verticalScrollBar();
    const int bottom = bar->value();
    QWheelEvent wheel(QPointF(20, 20), view.viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_LT(bar->value(), bottom);
}

TEST(ReceiveViewFocus, TakesItsTabStopAndLeavesEnterAndEscapeToTheWindow)
{
    struct Window : QWidget {
        int keysSeen = 0;
        void keyPressEvent(QKeyEvent *) override { ++keysSeen; }
    } window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QLineEdit;
    auto *view = new ReceiveView;
    auto *after = new QPushButton(QStringLiteral("after"));
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    window.show();
    window.activateWindow();
    before->setFocus();
    ASSERT_TRUE(waitFor([&] { return before->hasFocus(); }));

    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(window.keysSeen, 2);
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
}

TEST_F(ReceiveViewInteraction, PaintsItsTextAndAnEmptyBoxAfterClear)
{
    const auto inkedPixels = [this] {
        const QImage image = view.viewport()->grab().toImage();
        const QRgb background = view.palette().color(QPalette::Base).rgb();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += image.pixel(x, y) != background;
        return inked;
    };
    view.setFocusPolicy(Qt::NoFocus);  // no caret, which an empty box shows too
    view.clearFocus();
    appendPackets(0, 50);
    ASSERT_TRUE(waitFor([&] { return caughtUp(); }));
    EXPECT_GT(inkedPixels(), 100);
    view.clear();
    EXPECT_TRUE(waitFor([&] { return inkedPixels() == 0; }));
}

TEST_F(ReceiveViewInteraction, IdleItRunsNoTimerAndWakesForAnAppendFromAnyThread)
{
    const auto timersRunning = [this] {
        const QList<QTimer *> timers = view.findChildren<QTimer *>();
        return std::count_if(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
    };
    appendPackets(0, 10);
    ASSERT_TRUE(waitFor([&] { return caughtUp(); }));
    EXPECT_TRUE(waitFor([&] { return timersRunning() == 0; }, 1000));

    std::thread worker([this] { appendPackets(10, 500); });
    worker.join();
    EXPECT_TRUE(waitFor([&] { return caughtUp(); }));
    EXPECT_EQ(linesOf(view.toPlainText()).size(), 500);
    EXPECT_TRUE(waitFor([&] { return timersRunning() == 0; }, 1000));
}

} // namespace
