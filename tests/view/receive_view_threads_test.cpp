// Several threads append to one view while the window's thread repaints:
// every line arrives whole, once, and in its thread's order.
#include "ReceiveView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>

#include <atomic>
#include <map>
#include <thread>

namespace {

TEST(ReceiveViewThreads, EachThreadsLinesArriveInItsOrderAndNoneIsLost)
{
    ReceiveView view;
    view.resize(400, 300);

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
    // Keep the window's thread catching up, selecting and painting meanwhile
    // (into an image: a window's backing store brings in Qt's own threads).
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(waitFor([&] {
        view.selectAll();
        view.viewport()->render(&frame);
        return finished.load() == threads;
    }, 120000));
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
}

TEST(ReceiveViewThreads, ClearWhileAnotherThreadAppendsKeepsEverythingAfterIt)
{
    ReceiveView view;
    const uint32_t packets = 30000;
    std::atomic<uint32_t> appended{0};
    std::atomic<bool> cleared{false};
    std::thread worker([&] {
        for (uint32_t i = 0; i < packets; ++i) {
            // Leave some lines for after the clear, however the threads are scheduled.
            while (i == packets / 2 && !cleared.load())
                std::this_thread::yield();
            const std::string line = dumpLine(taggedPacket(3, i, 8));
            view.appendText(line.data(), line.size());
            appended.store(i + 1);
        }
    });
    while (appended.load() < packets / 3)
        std::this_thread::yield();
    const uint32_t before = appended.load();  // lines 0 .. before-1 came before the clear
    view.clear();
    const uint32_t after = appended.load();   // lines from after+1 on started after it
    cleared.store(true);
    worker.join();

    const QStringList lines = linesOf(view.toPlainText());
    expectNewestRun(lines, packets - 1);
    const uint32_t first = packets - uint32_t(lines.size());
    EXPECT_GE(first, before);
    EXPECT_LE(first, after + 1);
}

} // namespace
