// Figures for the receive view: append cost in an empty and in a full view,
// memory per received byte, and the cost of painting one frame.
// Usage: view_bench [--quick]   (--quick: tiny counts, for CI; its goals are not judged)
// Exit status: 0 all measured and met, 1 a figure not measured, 3 a goal missed.
#include "ReceiveView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <malloc.h>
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

// What the run found wrong: a figure it could not measure, a goal missed.
struct Verdict {
    bool quick = false;   // tiny counts: goals are shown, not judged
    int notMeasured = 0;
    int missed = 0;
};
Verdict verdict;

bool residentBytes(size_t &bytes)
{
    long pages = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return false;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2 && resident > 0;
    std::fclose(statm);
    bytes = size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
    return read;
}

void notMeasured(const char *figure, const char *why)
{
    std::printf("NOT MEASURED  %s: %s\n", figure, why);
    ++verdict.notMeasured;
}

void row(const char *figure, double value)
{
    if (!std::isfinite(value)) {
        notMeasured(figure, "not a finite number");
        return;
    }
    std::printf("%-52s %14.3f\n", figure, value);
}

// A figure with an at-most goal.
void row(const char *figure, double value, double atMost)
{
    if (!std::isfinite(value)) {
        notMeasured(figure, "not a finite number");
        return;
    }
    const bool met = value <= atMost;
    const char *judged = verdict.quick ? "" : met ? "  met" : "  MISSED";
    std::printf("%-52s %14.3f  goal <= %g%s\n", figure, value, atMost, judged);
    if (!met && !verdict.quick)
        ++verdict.missed;
}

struct Counts {
    size_t full;     // lines in the full view
    size_t sample;   // appends timed per sample
    int samples;
    int frames;
};

// Append cost at 0 lines and after `full` lines, for one packet size. Both
// ends are measured alike: warm (one untimed run first, freed memory kept),
// and in turns, so that load from elsewhere falls on both.
void appendCost(size_t bytes, const Counts &counts)
{
    const std::vector<std::string> lines = sampleLines(bytes);
    ReceiveView emptied;
    ReceiveView full;
    appendLines(full, lines, counts.full);
    appendLines(emptied, lines, counts.sample);
    appendLines(full, lines, counts.sample);
    std::vector<double> empty, loaded;
    for (int i = 0; i < counts.samples; ++i) {
        emptied.clear();
        empty.push_back(nsPerLine(emptied, lines, counts.sample));
        loaded.push_back(nsPerLine(full, lines, counts.sample));
    }

    char label[96];
    std::snprintf(label, sizeof label, "append %zu-byte line, empty view (ns/line)", bytes);
    row(label, median(empty));
    std::snprintf(label, sizeof label, "append %zu-byte line, after %zu lines (ns/line)", bytes, counts.full);
    row(label, median(loaded));
    std::snprintf(label, sizeof label, "  ratio full / empty (%zu-byte lines)", bytes);
    row(label, median(loaded) / median(empty), 1.5);
}

void memoryGrowth(const Counts &counts)
{
    char label[96];
    std::snprintf(label, sizeof label, "memory growth / bytes received, %zu x 64 B", counts.full);
    const std::vector<std::string> lines = sampleLines(64);
    size_t before = 0, after = 0;
    if (!residentBytes(before)) {
        notMeasured(label, "no resident size in /proc/self/statm");
        return;
    }
    auto view = std::make_unique<ReceiveView>();
    appendLines(*view, lines, counts.full);
    if (!residentBytes(after)) {
        notMeasured(label, "no resident size in /proc/self/statm");
        return;
    }
    // Pages given back meanwhile would hide what the view took.
    if (after < before) {
        notMeasured(label, "the resident size shrank");
        return;
    }
    row(label, double(after - before) / double(counts.full * 64), 2);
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
    // Freed memory stays in the process: a view emptied by clear() would
    // otherwise fault in fresh pages the full view never needs, and the
    // empty end would be measured cold.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    verdict.quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool quick = verdict.quick;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Counts counts = quick ? Counts{20000, 2000, 3, 3} : Counts{1000000, 20000, 7, 50};

    std::printf("%-52s %14s  %s\n", "receive view", "value", quick ? "(quick: goals not judged)" : "");
    memoryGrowth(counts);
    appendCost(64, counts);
    appendCost(1026, counts);
    paintCost(64, counts);
    paintCost(1026, counts);
    workerRate(counts);
    // 1: a figure is missing; 3: every figure is there, a goal is missed.
    if (verdict.notMeasured)
        return 1;
    if (verdict.missed)
        std::printf("%d goal(s) missed\n", verdict.missed);
    return verdict.missed ? 3 : 0;
}
