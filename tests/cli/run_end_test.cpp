// How a zq640ctl run ends, as a test rig reads it: a bound on each transfer,
// the exit code and the summary's words for a run cut short.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <algorithm>
#include <cerrno>

#include "CtlProcess.h"
#include "TempDir.h"
#include "TsharkEvents.h"

namespace {

const QString kCtl = QStringLiteral(ZQ_STAGED_CTL);

std::string Describe(const CtlResult &r)
{
    return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out.left(2000).toStdString() +
           "\nstderr: " + r.err.toStdString();
}

class RunEnd : public testing::Test {
protected:
    QString Path(const char *name) const { return QString::fromStdString(m_dir.path() + "/" + name); }
    static std::vector<TsharkEvent> Tshark(const QString &file)
    {
        std::string error;
        std::vector<TsharkEvent> events = ReadWithTshark(ZQ_TSHARK, file.toStdString(), error);
        EXPECT_EQ(error, "");
        return events;
    }

    TempDir m_dir{"run_end_test"};
};

// A transfer nothing answers: a read with no data, a write into a full FIFO
// nobody empties, a loop whose echo goes elsewhere. Each ends as timed out,
// in the summary and the pcap, and the run with it.
TEST_F(RunEnd, ATransferNothingAnswersTimesOutAndEndsTheRun)
{
    struct Case {
        const char *what;
        QStringList arguments;
        const char *direction;
        const char *error;
    };
    const Case cases[] = {
        {"recv", {"recv", "0", "1", "--length", "64", "--count", "5"}, "in", "上传失败：超时（200 毫秒内未完成）"},
        {"send", {"send", "0", "1", "--hex", "0011", "--count", "100000"}, "out", "下传失败：超时（200 毫秒内未完成）"},
        {"loop", {"loop", "0", "--out", "1", "--in", "2", "--length", "64", "--count", "10"}, "in", "上传失败：超时（200 毫秒内未完成）"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString pcap = Path("timeout.pcap");
        const CtlResult r =
            RunCtl(kCtl, QStringList{"--simulate", "--timeout", "200", "--pcap", pcap, "--json"} + c.arguments);
        ASSERT_EQ(r.exitCode, 1) << Describe(r);
        const QJsonObject summary = r.Json();
        const QJsonObject direction = summary[c.direction].toObject();
        EXPECT_EQ(direction["outcomes"].toObject()["timeout"].toInt(), 1) << Describe(r);
        EXPECT_EQ(direction["last_failure"].toString(), "timeout") << Describe(r);
        EXPECT_EQ(summary["error"].toString(), QString::fromUtf8(c.error)) << Describe(r);
        // It cannot have ended before its bound.
        EXPECT_GE(summary["seconds"].toDouble(), 0.2) << Describe(r);
        const std::vector<TsharkEvent> events = Tshark(pcap);
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const TsharkEvent &e) { return e.type == 'C' && e.status == -ETIMEDOUT; }),
                  1);
    }
}

TEST_F(RunEnd, KeepGoingCountsTimeoutsAndRunsOn)
{
    const CtlResult r = RunCtl(kCtl, {"--simulate", "recv", "0", "1", "--timeout", "20", "--keep-going", "--seconds",
                                      "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_GE(r.Json()["in"].toObject()["outcomes"].toObject()["timeout"].toInt(), 2) << Describe(r);
    EXPECT_FALSE(r.Json().contains("error")) << Describe(r);
}

TEST_F(RunEnd, TimeoutOptionsAreChecked)
{
    for (const QStringList &arguments :
         {QStringList{"--timeout", "0"}, QStringList{"--timeout", "x"}, QStringList{"--timeout", "86400001"},
          QStringList{"--keep-going"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CtlResult r = RunCtl(kCtl, QStringList{"--simulate", "recv", "0", "1", "--count", "1"} + arguments);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
    }
}

}  // namespace
