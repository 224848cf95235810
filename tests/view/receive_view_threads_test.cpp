// Several threads append to one view while the window's thread repaints:
// every line arrives whole, once, and in its thread's order.
#include "ReceiveView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QStringList>

#include <atomic>
#include <map>
#include <thread>

namespace {

TEST(ReceiveViewThreads, EachThreadsLinesArriveInItsOrderAndNoneIsLost)
{
    ensureApplication();
    ReceiveView view;
    view.resize(400, 300);
    view.show();

    const int threads = 4;
    const uint32_t perThread = 20000;
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&view, &finished, t, perThread] {
            for (uint32_t i = 0; i < perThread; ++i) {
                // Every third line as free text, which takes the other storage path.
                std::string line = dumpLine(taggedPacket(uint8_t(t), i, 4 + i % 60));
                if (i % 3 == 0)
                    line.insert(line.size() - 2, "text");
                view.appendText(line.data(), line.size());
            }
            finished.fetch_add(1);
        });
    }
    // Keep the window's thread refreshing and painting meanwhile.
    EXPECT_TRUE(waitFor([&] { return finished.load() == threads; }, 60000));
    for (std::thread &worker : workers)
        worker.join();

    QStringList lines = view.toPlainText().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.back(), QString());
    lines.pop_back();
    ASSERT_EQ(lines.size(), qsizetype(threads) * perThread);
    std::map<int, uint32_t> next;
    for (const QString &line : lines) {
        uint8_t tag = 0;
        uint32_t sequence = 0;
        ASSERT_TRUE(parseTaggedLine(line, &tag, &sequence)) << line.toStdString();
        ASSERT_LT(tag, threads);
        ASSERT_EQ(sequence, next[tag]) << "thread " << int(tag);
        ++next[tag];
    }

    // The view catches up on its own, at the bottom.
    QScrollBar *bar = view.verticalScrollBar();
    EXPECT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
}

} // namespace
