// Figures for the receive view: append cost in an empty and in a full view,
// memory per received byte, and the cost of painting one frame.
// Usage: view_bench [--quick]   (--quick: tiny counts, for CI)
#include "ReceiveView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string dumpLine(size_t bytes, uint32_t seed)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(3 * bytes + 2);
    for (size_t i = 0; i < bytes; ++i) {
        const auto byte = uint8_t(seed * 2654435761u >> 24 ^ i);
        line += digits[byte >> 4];
        line += digits[byte & 15];
        line += ' ';
    }
    return line + "\r\n";
}

// A few distinct lines, so appends do not all copy the same bytes.
std::vector<std::string> sampleLines(size_t bytes)
{
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < 16; ++i)
        lines.push_back(dumpLine(bytes, i));
    return lines;
}

void appendLines(ReceiveView &view, const std::vector<std::string> &lines, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const std::string &line = lines[i % lines.size()];
        view.appendText(line.data(), line.size());
    }
}

double nsPerLine(ReceiveView &view, const std::vector<std::string> &lines, size_t count)
{
    QElapsedTimer timer;
    timer.start();
    appendLines(view, lines, count);
    return double(timer.nsecsElapsed()) / double(count);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

void row(const char *figure, double value, const char *goal = "")
{
    std::printf("%-52s %14.3f  %s\n", figure, value, goal);
}

struct Counts {
    size_t full;     // lines in the full view
    size_t sample;   // appends timed per sample
    int samples;
    int frames;
};

// Append cost at 0 lines and after `full` lines, for one packet size.
void appendCost(size_t bytes, const Counts &counts)
{
    const std::vector<std::string> lines = sampleLines(bytes);
    std::vector<double> empty;
    for (int i = 0; i < counts.samples; ++i) {
        ReceiveView fresh;
        empty.push_back(nsPerLine(fresh, lines, counts.sample));
    }
    ReceiveView full;
    appendLines(full, lines, counts.full);
    std::vector<double> loaded;
    for (int i = 0; i < counts.samples; ++i)
        loaded.push_back(nsPerLine(full, lines, counts.sample));

    char label[96];
    std::snprintf(label, sizeof label, "append %zu-byte line, empty view (ns/line)", bytes);
    row(label, median(empty));
    std::snprintf(label, sizeof label, "append %zu-byte line, after %zu lines (ns/line)", bytes, counts.full);
    row(label, median(loaded));
    std::snprintf(label, sizeof label, "  ratio full / empty (%zu-byte lines)", bytes);
    row(label, median(loaded) / median(empty), "goal <= 1.5");
}

void memoryGrowth(const Counts &counts)
{
    const std::vector<std::string> lines = sampleLines(64);
    const size_t before = residentBytes();
    auto view = std::make_unique<ReceiveView>();
    appendLines(*view, lines, counts.full);
    const size_t after = residentBytes();
    char label[96];
    std::snprintf(label, sizeof label, "memory growth / bytes received, %zu x 64 B", counts.full);
    row(label, double(after - before) / double(counts.full * 64), "goal <= 2");
    row("  retained bytes / bytes received", double(view->retainedBytes()) / double(counts.full * 64));
}

// Paint of one 800 x 600 frame at the bottom of a full view, with and without a selection.
void paintCost(size_t bytes, const Counts &counts)
{
    const std::vector<std::string> lines = sampleLines(bytes);
    ReceiveView view;
    view.resize(800, 600);
    appendLines(view, lines, counts.full);
    view.show();
    QCoreApplication::processEvents();
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const auto timeFrames = [&] {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < counts.frames; ++i)
            view.viewport()->render(&frame);
        return double(timer.nsecsElapsed()) / 1000.0 / counts.frames;
    };
    char label[96];
    std::snprintf(label, sizeof label, "paint one frame, %zu lines of %zu B (us)", counts.full, bytes);
    row(label, timeFrames());
    view.selectAll();
    std::snprintf(label, sizeof label, "  the same, all selected (us)");
    row(label, timeFrames());
}

// Appends from a worker while the window's thread runs its event loop.
void workerRate(const Counts &counts)
{
    const std::vector<std::string> lines = sampleLines(64);
    ReceiveView view;
    view.resize(800, 600);
    view.show();
    std::atomic<bool> done{false};
    QElapsedTimer timer;
    timer.start();
    std::thread worker([&] {
        appendLines(view, lines, counts.full);
        done.store(true);
    });
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    row("worker appends while the window repaints (lines/s)", double(counts.full) * 1e9 / double(timer.nsecsElapsed()));
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Counts counts = quick ? Counts{20000, 2000, 3, 3} : Counts{1000000, 20000, 7, 50};

    std::printf("%-52s %14s  %s\n", "receive view", "value", "");
    memoryGrowth(counts);
    appendCost(64, counts);
    appendCost(1026, counts);
    paintCost(64, counts);
    paintCost(1026, counts);
    workerRate(counts);
    return 0;
}
