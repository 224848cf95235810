#include <QAbstractButton>

#include <algorithm>
#include <vector>

#include "BenchWindow.h"
#include "Measurements.h"
#include "zq645_sim.h"

namespace {

const char kOpenCaption[] = "打开设备";

QAbstractButton *OpenButton(BenchWindow &bench)
{
    for (QAbstractButton *button : bench.window().findChildren<QAbstractButton *>())
        if (button->property("controlId").toInt() == IDC_OPEN)
            return button;
    return nullptr;
}

// Both workers started and blocked: a write held by the device, a read with
// nothing to read.
bool BlockBothWorkers(BenchWindow &bench)
{
    using namespace std::chrono_literals;
    zq645_sim_hold_writes(0, 1);
    bench.setText(IDC_DOWN_DATA, QStringLiteral("0102"));
    bench.setText(IDC_DOWN_LENGTH, QStringLiteral("2"));
    bench.setChecked(IDC_AUTO_DOWN, true);
    bench.setChecked(IDC_AUTO_UP, true);
    bench.setChecked(IDC_SAVE_TO_FILE, false);
    bench.click(IDC_DOWNLOAD);
    bench.click(IDC_UPLOAD);
    return ServeUntil([] { return zq645_sim_blocked_reads(0) == 1 && zq645_sim_blocked_writes(0) == 1; }, 10s);
}

}  // namespace

void MeasureClose(const BenchOptions &options, Figures &figures)
{
    using namespace std::chrono_literals;
    BenchWindow bench;
    QAbstractButton *open = OpenButton(bench);
    std::vector<double> times;
    for (int i = 0; i < options.closeRepeats; ++i) {
        if (!bench.opened())
            bench.click(IDC_OPEN);
        if (!open || !bench.opened() || !BlockBothWorkers(bench)) {
            figures.fail("close_ms", "the workers did not block");
            return;
        }
        const auto start = BenchClock::now();
        open->click();
        if (!ServeUntil([open] { return open->text() == QString::fromUtf8(kOpenCaption); }, 10s)) {
            figures.fail("close_ms", "the caption never came back");
            return;
        }
        times.push_back(SecondsSince(start) * 1000);
        zq645_sim_hold_writes(0, 0);
        if (!bench.workersEnded() || bench.messageCount() != 0) {
            figures.fail("close_ms", "a worker did not end silently");
            return;
        }
    }
    std::sort(times.begin(), times.end());
    figures.add({"close_ms", times[times.size() / 2], "ms", Goal::AtMost, 100});
    figures.add({"close_max_ms", times.back(), "ms"});
}
