// How a zq640ctl run ends, as a test rig reads it: a bound on each transfer,
// the exit code and the summary's words for a run cut short.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <thread>

#include "CtlProcess.h"
#include "TempDir.h"
#include "TsharkEvents.h"

namespace {

// Runs the staged program as a child process on its simulated bus and judges it from outside: by
// exit code, JSON summary and, in some tests, the pcap or the JUnit report. RunCtl serves runs
// that can simply be waited for; where the test itself sends the signal, CtlProcess starts the
// run, then Signal and Finish follow in that order. The tests expect exit code 0 for a good run, 1
// for a failed one, 2 for refused arguments and 3 for a device that did not open. ReadJunit turns
// a report into values that are compared with the summary of the same run.
const QString kCtl = QStringLiteral(ZQ_STAGED_CTL);

// Stdout is cut to its first 2000 bytes so that a run which printed many packets does not swamp
// the failure message; stderr is kept whole.
std::string Describe(const CtlResult &r)
{
    return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out.left(2000).toStdString() +
           "\nstderr: " + r.err.toStdString();
}

class RunEnd : public testing::Test {
protected:
    // An empty name gives the folder itself with a trailing slash, which the JUnit test uses as a
    // path that cannot be a file.
    QString Path(const char *name) const { return QString::fromStdString(m_dir.path() + "/" + name); }
    // A read error is recorded as a test failure but does not stop the test: the caller goes on
    // with whatever events came back.
    static std::vector<TsharkEvent> Tshark(const QString &file)
    {
        std::string error;
        std::vector<TsharkEvent> events = ReadWithTshark(ZQ_TSHARK, file.toStdString(), error);
        EXPECT_EQ(error, "");
        return events;
    }

    // GoogleTest builds a new fixture for each test, so tests do not share this folder; the cases
    // within one test do, and they reuse file names in it.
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
    // No case passes --sim-source, so endpoint 1 has nothing to read. The loop writes to endpoint
    // 1 but reads endpoint 2, so its writes complete and it is the read that times out, hence
    // "in".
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
        // Exactly one, since without --keep-going the first timeout ends the run, whatever count
        // was asked for.
        EXPECT_EQ(direction["outcomes"].toObject()["timeout"].toInt(), 1) << Describe(r);
        EXPECT_EQ(direction["last_failure"].toString(), "timeout") << Describe(r);
        EXPECT_EQ(summary["error"].toString(), QString::fromUtf8(c.error)) << Describe(r);
        // The std::string makes this a comparison of text, not of pointers. The loop is expected
        // not to be marked incomplete although it too stops before its count; toBool() also gives
        // false for a key that is absent.
        EXPECT_EQ(summary["incomplete"].toBool(), c.what != std::string("loop")) << Describe(r);
        // It cannot have ended before its bound.
        EXPECT_GE(summary["seconds"].toDouble(), 0.2) << Describe(r);
        const std::vector<TsharkEvent> events = Tshark(pcap);
        // 'C' marks a completion event, as opposed to a submission. The capture must agree with
        // the summary: one transfer ended with -ETIMEDOUT, and no other did.
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const TsharkEvent &e) { return e.type == 'C' && e.status == -ETIMEDOUT; }),
                  1);
    }
}

// With --keep-going a timeout is counted but is not a failure: the run goes on to its --seconds
// end and exits with 0 and no error.
TEST_F(RunEnd, KeepGoingCountsTimeoutsAndRunsOn)
{
    const CtlResult r = RunCtl(kCtl, {"--simulate", "recv", "0", "1", "--timeout", "20", "--keep-going", "--seconds",
                                      "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // A bound of 20 ms leaves room for about 50 timeouts in one second. Two are enough to show
    // that the run outlived the first, and a slow machine still gets there.
    EXPECT_GE(r.Json()["in"].toObject()["outcomes"].toObject()["timeout"].toInt(), 2) << Describe(r);
    EXPECT_FALSE(r.Json().contains("error")) << Describe(r);
}

// What the rig's own timeout does: five packets asked, none came.
TEST_F(RunEnd, ACountedRunCutShortBySignalFails)
{
    // timeout sends SIGTERM after 3 seconds. --preserve-status makes it pass on the program's own
    // exit code; otherwise it would answer 124 and hide the 1 checked below.
    const CtlResult r = RunCtl(QStringLiteral("timeout"), {"--preserve-status", "3", kCtl, "--simulate", "recv", "0",
                                                          "1", "--length", "64", "--count", "5", "--json"});
    ASSERT_EQ(r.exitCode, 1) << Describe(r);
    const QJsonObject summary = r.Json();
    EXPECT_TRUE(summary["interrupted"].toBool()) << Describe(r);
    EXPECT_TRUE(summary["incomplete"].toBool()) << Describe(r);
    EXPECT_EQ(summary["count"].toInt(), 5) << Describe(r);
    EXPECT_EQ(summary["done"].toInt(), 0) << Describe(r);
    // The summary states the same code the process ends with, so a rig may read either.
    EXPECT_EQ(summary["exit_code"].toInt(), 1) << Describe(r);
    EXPECT_EQ(summary["error"].toString(), QString::fromUtf8("未完成：要求 5 包，完成 0 包（被信号中断）"));
}

// A signal fails only a run it stops short of its end condition.
TEST_F(RunEnd, ASignalFailsOnlyARunThatHadAnEndToReach)
{
    struct Case {
        const char *what;
        QStringList arguments;
        int exitCode;
    };
    // Each end condition lies far beyond the 300 ms before the signal, so no run can finish first.
    // The two without a count or a time have nothing left undone when stopped, so they exit with
    // 0.
    const Case cases[] = {
        {"recv, seconds", {"recv", "0", "1", "--seconds", "60"}, 1},
        {"recv, no end", {"recv", "0", "1"}, 0},
        {"send, count", {"send", "0", "1", "--hex", "00", "--count", "1000000", "--interval", "10"}, 1},
        {"loop, count", {"loop", "0", "--out", "1", "--in", "2", "--length", "64", "--count", "1000000000"}, 1},
        {"loop, no end", {"loop", "0", "--out", "1", "--in", "1", "--length", "64"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CtlProcess process(kCtl, QStringList{"--simulate", "--json"} + c.arguments);
        // Gives the program time to start and take over SIGINT. A signal that came earlier would
        // kill it by default, leaving no summary to read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        process.Signal(SIGINT);
        const CtlResult r = process.Finish(10000);
        ASSERT_EQ(r.exitCode, c.exitCode) << Describe(r);
        EXPECT_TRUE(r.Json()["interrupted"].toBool()) << Describe(r);
        // Exit code and flag go together here: interrupted is set in every case, incomplete only
        // where an end was missed.
        EXPECT_EQ(r.Json()["incomplete"].toBool(), c.exitCode == 1) << Describe(r);
    }
}

TEST_F(RunEnd, ARunThatReachesItsEndIsComplete)
{
    // One end by count, with a 64-byte source to supply the packets, and one by time without any
    // source: 0.2 seconds in which nothing arrives still make a complete run.
    for (const QStringList &arguments :
         {QStringList{"--sim-source", "64", "recv", "0", "1", "--count", "3", "--quiet"},
          QStringList{"recv", "0", "1", "--seconds", "0.2"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CtlResult r = RunCtl(kCtl, QStringList{"--simulate", "--json"} + arguments);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_FALSE(r.Json()["incomplete"].toBool()) << Describe(r);
    }
    // The counted run once more, to see that `done` reaches the count asked for; the run ended by
    // time has no such figure to compare.
    const CtlResult counted =
        RunCtl(kCtl, {"--simulate", "--sim-source", "64", "recv", "0", "1", "--count", "3", "--quiet", "--json"});
    EXPECT_EQ(counted.Json()["done"].toInt(), 3) << Describe(counted);
}

// The thresholds end to end: the one that failed named with its figure, in
// the JSON and in the text.
TEST_F(RunEnd, AMissedThresholdFailsTheRunNamingIt)
{
    struct Case {
        const char *what;
        QStringList arguments;
        int exitCode;
        const char *name;
        const char *text;  // the start of the threshold's line
    };
    // 1000G is out of reach and 1 is met by any run, so neither rate case depends on the machine's
    // speed. In the timeouts case 0.5 seconds at 20 ms give up to about 25 errors against 1
    // allowed; without --keep-going the run would stop at its first error, still within the limit.
    // The last case shows the limit is inclusive: 0 errors pass --max-errors 0.
    const Case cases[] = {
        {"rate far above the bus's", {"loop", "0", "--out", "1", "--in", "1", "--length", "64", "--count", "100",
                                      "--min-rate", "1000G"}, 1, "min_rate", "低于 --min-rate：下传平均"},
        {"rate any run reaches", {"loop", "0", "--out", "1", "--in", "1", "--length", "64", "--count", "100",
                                  "--min-rate", "1"}, 0, "min_rate", "达到 --min-rate：下传平均"},
        {"timeouts past the errors allowed", {"recv", "0", "1", "--timeout", "20", "--keep-going", "--seconds",
                                              "0.5", "--max-errors", "1"}, 1, "max_errors", "超过 --max-errors：错误"},
        {"no error", {"send", "0", "1", "--hex", "00", "--count", "10", "--max-errors", "0"}, 0, "max_errors",
         "未超过 --max-errors：错误 0 次，至多 0 次"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CtlResult r = RunCtl(kCtl, QStringList{"--simulate", "--json"} + c.arguments);
        ASSERT_EQ(r.exitCode, c.exitCode) << Describe(r);
        // Each case sets one threshold option, so the first entry is the one under test.
        const QJsonObject threshold = r.Json()["thresholds"].toArray().first().toObject();
        EXPECT_EQ(threshold["name"].toString(), c.name) << Describe(r);
        EXPECT_EQ(threshold["ok"].toBool(), c.exitCode == 0) << Describe(r);
        EXPECT_TRUE(threshold["text"].toString().startsWith(QString::fromUtf8(c.text))) << Describe(r);
        // A missed threshold is the run's error, word for word. For a case that passes, the error
        // is not looked at.
        if (c.exitCode == 1) {
            EXPECT_EQ(r.Json()["error"].toString(), threshold["text"].toString()) << Describe(r);
        }
        // A second run, without --json, must put the same line on stderr. Its measured figures may
        // differ from the first run's, which is why only the start of the line is compared.
        const CtlResult text = RunCtl(kCtl, QStringList{"--simulate"} + c.arguments);
        EXPECT_EQ(text.exitCode, c.exitCode) << Describe(text);
        EXPECT_TRUE(QString::fromUtf8(text.err).contains(QString::fromUtf8(c.text))) << Describe(text);
    }
}

TEST_F(RunEnd, ThresholdOptionsAreChecked)
{
    // Besides malformed and out-of-range values, --max-lost is refused where no loss is counted:
    // on a loop without --verify, and on recv.
    for (const QStringList &arguments :
         {QStringList{"recv", "0", "1", "--min-rate", "fast"}, QStringList{"recv", "0", "1", "--min-rate", "0"},
          QStringList{"recv", "0", "1", "--max-errors", "-1"},
          QStringList{"loop", "0", "--out", "1", "--in", "1", "--length", "8", "--max-lost", "1"},
          QStringList{"loop", "0", "--out", "1", "--in", "1", "--length", "8", "--verify", "--max-lost", "x"},
          QStringList{"recv", "0", "1", "--max-lost", "1"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CtlResult r = RunCtl(kCtl, QStringList{"--simulate", "--count", "1"} + arguments);
        // A missed threshold exits with 1, so 2 shows that the option itself was refused.
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
    }
}

// What a CI server takes from the report: the one case, its failure, the figures.
struct JunitReport {
    int suites = 0;
    int cases = 0;
    // Name of the last testcase read, as each one overwrites it; with several cases this is the
    // final one.
    QString caseName;
    // Set by a failure in any testcase; the message and type are those of the last failure.
    bool failed = false;
    QString failureMessage, failureType;
    QMap<QString, QString> properties;
};

// Walks the start tags in one pass, ignoring how they nest. A file that cannot be opened gives an
// empty report, which the callers notice by its case count of 0.
JunitReport ReadJunit(const QString &path)
{
    JunitReport report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        // Malformed XML also ends the loop, since atEnd() turns true on an error; the check after
        // the loop is what tells it from a proper end.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == u"testsuite")
            ++report.suites;
        else if (xml.name() == u"testcase") {
            ++report.cases;
            report.caseName = a.value("name").toString();
        } else if (xml.name() == u"failure") {
            report.failed = true;
            report.failureMessage = a.value("message").toString();
            report.failureType = a.value("type").toString();
        } else if (xml.name() == u"property")
            report.properties[a.value("name").toString()] = a.value("value").toString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return report;
}

TEST_F(RunEnd, TheJunitReportValidatesAndHoldsTheFigures)
{
    struct Case {
        const char *what;
        QStringList arguments;
        int exitCode;
        const char *failureType;  // null: passed
        const char *failure;
        const char *caseName;
    };
    const Case cases[] = {
        {"a loop that passes", {"loop", "0", "--out", "1", "--in", "1", "--length", "64", "--count", "50", "--verify",
                                "--max-errors", "0"}, 0, nullptr, "", "loop 0"},
        {"a rate missed", {"loop", "0", "--out", "1", "--in", "1", "--length", "64", "--count", "50", "--min-rate",
                           "1000G"}, 1, "min_rate", "低于 --min-rate：下传平均", "loop 0"},
        {"a timeout", {"recv", "0", "1", "--count", "2", "--timeout", "50"}, 1, "failed",
         "上传失败：超时（50 毫秒内未完成）", "recv 0"},
        {"no such device", {"recv", "5", "1", "--count", "2"}, 3, "not_started", "打开5#设备失败!", "recv 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString junit = Path("report.xml");
        // The cases share one path, so without this a run that wrote no report would be judged by
        // the previous case's.
        QFile::remove(junit);
        const CtlResult r = RunCtl(kCtl, QStringList{"--simulate", "--json", "--junit", junit} + c.arguments);
        ASSERT_EQ(r.exitCode, c.exitCode) << Describe(r);
        QByteArray lint;
        // xmllint exits with 0 only if the report is well formed and fits the schema; what it
        // printed is shown when it does not.
        EXPECT_EQ(RunProgram(QStringLiteral(ZQ_XMLLINT),
                             {"--noout", "--schema", QStringLiteral(ZQ_JUNIT_XSD), junit}, &lint),
                  0)
            << lint.toStdString();
        // Even the run whose device did not open must leave a report with its one case, so that
        // the failure shows up there too.
        const JunitReport report = ReadJunit(junit);
        EXPECT_EQ(report.suites, 1);
        EXPECT_EQ(report.cases, 1);
        EXPECT_EQ(report.caseName, c.caseName);
        EXPECT_EQ(report.failed, c.failureType != nullptr);
        if (c.failureType) {
            EXPECT_EQ(report.failureType, c.failureType);
            EXPECT_TRUE(report.failureMessage.startsWith(QString::fromUtf8(c.failure)))
                << report.failureMessage.toStdString();
            // The table holds only the start of the message; the whole of it must equal the
            // summary's error.
            EXPECT_EQ(report.failureMessage, r.Json()["error"].toString());
        }
        // The summary's figures, each under its dotted name.
        const QJsonObject summary = r.Json();
        EXPECT_EQ(report.properties.value("exit_code"), QString::number(c.exitCode));
        // Which keys a summary has depends on the command, so each is compared only if present. A
        // property that is missing reads as an empty string, which does not equal "0", so an
        // absent figure is caught even when its value is zero.
        if (summary.contains("out")) {
            EXPECT_EQ(report.properties.value("out.packets"),
                      QString::number(summary["out"].toObject()["packets"].toInt()));
        }
        if (summary.contains("thresholds")) {
            // Array entries are named by their index, counted from 0.
            EXPECT_EQ(report.properties.value("thresholds.0.name"),
                      summary["thresholds"].toArray().first().toObject()["name"].toString());
        }
        if (summary.contains("in")) {
            EXPECT_EQ(report.properties.value("in.outcomes.timeout"),
                      QString::number(summary["in"].toObject()["outcomes"].toObject()["timeout"].toInt()));
        }
    }
}

TEST_F(RunEnd, AQuickStressPassesTheSimulatedDeviceWithACasePerStep)
{
    const QString junit = Path("stress.xml");
    const CtlResult r = RunCtl(kCtl, {"--simulate", "--json", "--junit", junit, "stress", "0", "--out", "1", "--in",
                                      "1", "--quick"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject stress = r.Json()["stress"].toObject();
    const qsizetype steps = stress["steps"].toArray().size();
    // The quick plan comes to 67 steps. The number is fixed here, so a step added to or removed
    // from the plan must be changed in this line as well.
    EXPECT_EQ(steps, 2 * 4 * 8 + 3) << Describe(r);
    EXPECT_EQ(stress["steps_passed"].toInteger(), steps) << Describe(r);
    QByteArray lint;
    EXPECT_EQ(RunProgram(QStringLiteral(ZQ_XMLLINT), {"--noout", "--schema", QStringLiteral(ZQ_JUNIT_XSD), junit},
                         &lint),
              0)
        << lint.toStdString();
    const JunitReport report = ReadJunit(junit);
    // 67 steps and the run itself make 68 cases.
    EXPECT_EQ(report.cases, steps + 1) << "the run, then each step";
    EXPECT_FALSE(report.failed);
    // ReadJunit keeps the last name, so this is the plan's final step and also checks the order of
    // the cases.
    EXPECT_EQ(report.caseName, "stress 0 halt=in");
    EXPECT_EQ(report.properties.value("stress.steps_planned"), QString::number(steps));
}

TEST_F(RunEnd, AJunitReportThatCannotBeWrittenFailsTheRun)
{
    // The folder is not created, so the path is well formed but the file cannot be opened. The
    // send itself has nothing wrong with it: the report alone turns the run into a failure.
    const QString junit = Path("no-such-folder/report.xml");
    const CtlResult r = RunCtl(kCtl, {"--simulate", "--json", "--junit", junit, "send", "0", "1", "--hex", "00"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.Json()["exit_code"].toInt(), 1) << Describe(r);
    // The error is in the summary, so the report has to be attempted before the summary is
    // printed.
    EXPECT_TRUE(r.Json()["error"].toString().startsWith(QString::fromUtf8("无法写 JUnit 报告"))) << Describe(r);
    // A path that is a folder is refused as a wrong argument, with 2, unlike the missing parent
    // folder above, which ends in 1.
    const CtlResult folder = RunCtl(kCtl, {"--simulate", "--junit", Path(""), "send", "0", "1", "--hex", "00"});
    EXPECT_EQ(folder.exitCode, 2) << Describe(folder);
}

TEST_F(RunEnd, TimeoutOptionsAreChecked)
{
    // The bound is in milliseconds: a day is 24 * 60 * 60 * 1000 = 86400000, and the value here is
    // one more. --keep-going is refused when no --timeout comes with it.
    for (const QStringList &arguments :
         {QStringList{"--timeout", "0"}, QStringList{"--timeout", "x"}, QStringList{"--timeout", "86400001"},
          QStringList{"--keep-going"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CtlResult r = RunCtl(kCtl, QStringList{"--simulate", "recv", "0", "1", "--count", "1"} + arguments);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
    }
}

}  // namespace
