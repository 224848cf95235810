// Where and how large the link window opens: beside the main window, never
// over it, with the whole endpoint table in sight. The program's screen is
// 1366×768 (its configuration file is set in CMakeLists.txt).
#include <QHeaderView>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>

#include "LinkWindow.h"
#include "TransferFixture.h"
#include "WindowPlace.h"

namespace {

struct PlaceCase {
    const char *name;
    QRect available;
    QRect main;
    QSize wanted;
    QRect expected;
};

const PlaceCase kPlaceCases[] = {
    {"room on the right", QRect(0, 0, 1366, 740), QRect(0, 0, 698, 598), QSize(640, 900),
     QRect(706, 0, 640, 740)},
    {"right side narrower than wanted: the widest room", QRect(0, 0, 1366, 740), QRect(0, 0, 698, 598),
     QSize(800, 900), QRect(706, 0, 660, 740)},
    {"level with the main window's top", QRect(0, 0, 1920, 1050), QRect(100, 200, 698, 598), QSize(800, 600),
     QRect(806, 200, 800, 600)},
    {"pushed up to stay on the screen", QRect(0, 0, 1920, 1050), QRect(100, 600, 698, 400), QSize(800, 900),
     QRect(806, 150, 800, 900)},
    {"main at the right edge: on its left", QRect(0, 0, 1366, 740), QRect(668, 0, 698, 598), QSize(640, 900),
     QRect(20, 0, 640, 740)},
    {"wide main on a tall screen: below", QRect(0, 0, 1080, 1900), QRect(0, 0, 1000, 600), QSize(800, 900),
     QRect(0, 608, 800, 900)},
    {"panel on the left: within the available part", QRect(60, 28, 1306, 740), QRect(60, 28, 698, 598),
     QSize(640, 900), QRect(766, 28, 600, 740)},
    {"a maximised main leaves no room: on the screen", QRect(0, 0, 1366, 740), QRect(0, 0, 1366, 740),
     QSize(640, 900), QRect(0, 0, 640, 740)},
};

class LinkWindowOpeningTest : public TransferFixture {};

}  // namespace

TEST(PlaceBesideTest, OpensInTheFreeRoomBesideTheMainWindow)
{
    for (const PlaceCase &c : kPlaceCases) {
        SCOPED_TRACE(c.name);
        const QRect place = PlaceBeside(c.available, c.main, c.wanted);
        EXPECT_EQ(place, c.expected);
        EXPECT_TRUE(c.available.contains(place));
        if (c.main != c.available) {
            EXPECT_FALSE(place.intersects(c.main));
        }
    }
}

TEST_F(LinkWindowOpeningTest, OpensBesideTheMainWindowWithEveryEndpointInSight)
{
    const QRect available = window->screen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(1366, 768));
    const int mainWidth = window->frameGeometry().width();
    // A main window in the middle leaves too narrow a side for the whole
    // table: it still opens beside it, and the table scrolls into sight.
    const struct {
        QPoint main;
        bool wholeTableInSight;
    } cases[] = {{{0, 0}, true}, {{1366 - mainWidth, 0}, true}, {{0, 100}, true}, {{300, 100}, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("main window at %1,%2").arg(c.main.x()).arg(c.main.y()).toStdString());
        delete window->findChild<LinkWindow *>();
        window->move(c.main);
        LinkWindow &link = OpenLinkWindow(*window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&link, 5000));

        const QRect frame = link.frameGeometry();
        EXPECT_FALSE(frame.intersects(window->frameGeometry()))
            << frame.x() << "," << frame.y() << " " << frame.width() << "×" << frame.height();
        EXPECT_TRUE(available.contains(frame));

        auto *scroll = link.findChild<QScrollArea *>(QStringLiteral("linkScroll"));
        auto *table = link.findChild<QTableWidget *>(QStringLiteral("endpoints"));
        ASSERT_NE(scroll, nullptr);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->rowCount(), 16);
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
        EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
        // Every row within the table's own sight, with no scroll bar of its own.
        for (int column = 0; column < table->columnCount(); ++column) {
            const QRect cell = table->visualItemRect(table->item(table->rowCount() - 1, column));
            EXPECT_TRUE(table->viewport()->rect().contains(cell))
                << "column " << column << ": bottom " << cell.bottom() << " in " << table->viewport()->height();
        }
        EXPECT_FALSE(table->verticalScrollBar()->isVisible());
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        // And the table within the window's sight.
        const QRect tableInSight(table->mapTo(scroll->viewport(), QPoint(0, 0)), table->size());
        if (c.wholeTableInSight) {
            EXPECT_TRUE(scroll->viewport()->rect().contains(tableInSight))
                << tableInSight.x() << "," << tableInSight.y() << " " << tableInSight.width() << "×"
                << tableInSight.height() << " in " << scroll->viewport()->width() << "×"
                << scroll->viewport()->height();
        } else {
            EXPECT_LE(tableInSight.bottom(), scroll->viewport()->rect().bottom());
        }
    }
}
