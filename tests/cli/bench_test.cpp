// zq640ctl bench on the simulated bus: every cell of the table in the JSON
// summary, the latency figures consistent with their histogram, and the SVG
// picture well-formed and holding the same figures.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <tuple>

#include "CtlProcess.h"
#include "TempDir.h"

namespace {

// The staged program is run as a child process, and its exit code, JSON summary, SVG picture and
// text tables are checked against each other. No speed is expected in absolute terms, since it
// depends on the machine: the tests ask for consistent figures instead, such as a rate that equals
// bytes over seconds. The successful runs share one small table of sizes and depths, which gives 3
// modes x 2 sizes x 2 depths = 12 cells. Describe() puts the whole output of a run into the
// failure message.
const QString kCtl = QStringLiteral(ZQ_STAGED_CTL);

std::string Describe(const CtlResult &r)
{
    return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out.toStdString() + "\nstderr: " +
           r.err.toStdString();
}

// Sizes and depths are given in falling order on purpose, so that the JSON test can see them
// sorted. At 0.02 s a cell, the 12 cells take about a quarter of a second of measuring.
const QStringList kSmallTable = {"--seconds", "0.02", "--sizes", "65536,512", "--depths", "4,1", "--pings", "200"};

TEST(BenchCli, UsageErrorsExitWithTwo)
{
    // Each row departs from a valid command in one place: an endpoint left out or not there, a
    // value just outside its range (1048577 is 1 MiB + 1), a repeated size, a trailing comma, a
    // word for a number, an empty file name.
    const QStringList cases[] = {
        {"--simulate", "bench", "0", "--out", "1"},
        {"--simulate", "bench", "0", "--in", "1"},
        {"--simulate", "bench", "0", "--out", "9", "--in", "1"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--sizes", "0"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--sizes", "1048577"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--sizes", "512,512"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--sizes", "512,"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--depths", "65"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--depths", "0,1"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--seconds", "0"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--seconds", "61"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--seconds", "x"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--pings", "0"},
        {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--plot", ""},
    };
    for (const QStringList &arguments : cases) {
        const CtlResult r = RunCtl(kCtl, arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments.join(' ').toStdString() << "\n" << Describe(r);
    }
}

// A table cut short is no benchmark: the default run takes seconds, a
// signal ends it early, and the run says it is incomplete.
TEST(BenchCli, ARunCutShortBySignalIsIncomplete)
{
    CtlProcess process(kCtl, {"--simulate", "bench", "0", "--out", "1", "--in", "1", "--json"});
    // Before the program holds SIGINT, the signal's default action would kill it and no summary
    // would be printed.
    ASSERT_TRUE(process.WaitUntilHolding(SIGINT));
    // Long enough for the table to be under way, and far short of the seconds a default run takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    process.Signal(SIGINT);
    const CtlResult r = process.Finish(30000);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Json()["interrupted"].toBool()) << Describe(r);
    EXPECT_TRUE(r.Json()["incomplete"].toBool()) << Describe(r);
}

TEST(BenchCli, JsonHoldsEveryCellAndTheLatencyFigures)
{
    // The same endpoint number serves both directions because the simulated bus returns what was
    // sent to an OUT endpoint on the IN endpoint of that number; the loop cells need it.
    const CtlResult r =
        RunCtl(kCtl, QStringList{"--simulate", "bench", "0", "--out", "2", "--in", "2", "--json"} + kSmallTable, 60000);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject summary = r.Json();
    ASSERT_FALSE(summary.isEmpty()) << Describe(r);
    EXPECT_EQ(summary["command"].toString(), "bench");
    EXPECT_EQ(summary["max_packet_size"].toInt(), 512);
    EXPECT_EQ(summary["sizes"].toArray(), (QJsonArray{512, 65536})) << "sorted";
    EXPECT_EQ(summary["depths"].toArray(), (QJsonArray{1, 4}));

    // Counts how often each (mode, size, depth) turns up, so that a cell listed twice is noticed
    // as well as one left out.
    std::map<std::tuple<QString, int, int>, int> seen;
    for (const QJsonValue &value : summary["throughput"].toArray()) {
        const QJsonObject cell = value.toObject();
        const auto key = std::make_tuple(cell["mode"].toString(), cell["size"].toInt(), cell["depth"].toInt());
        ++seen[key];
        SCOPED_TRACE(QJsonDocument(cell).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_GT(cell["bytes"].toInteger(), 0);
        EXPECT_EQ(cell["bytes"].toInteger() % cell["size"].toInt(), 0) << "whole transfers only";
        EXPECT_GT(cell["seconds"].toDouble(), 0);
        // A megabyte is 1e6 bytes here: 1310720 bytes in 0.02 s are 65.536 MB/s.
        EXPECT_NEAR(cell["megabytes_per_second"].toDouble(),
                    cell["bytes"].toDouble() / cell["seconds"].toDouble() / 1e6, 1e-6);
    }
    for (const char *mode : {"out", "in", "loop"})
        for (int size : {512, 65536})
            for (int depth : {1, 4})
                EXPECT_EQ((seen[{mode, size, depth}]), 1) << mode << " " << size << " " << depth;
    // The lookups above insert a missing key with count 0, so the 12 expected keys are in the map
    // by now. A larger size means a cell nobody asked for.
    EXPECT_EQ(seen.size(), 12u);

    const QJsonObject latency = summary["latency"].toObject();
    EXPECT_EQ(latency["packet_size"].toInt(), 512);
    EXPECT_EQ(latency["count"].toInt(), 200);
    const char *order[] = {"min_us", "p50_us", "p90_us", "p99_us", "p999_us", "max_us"};
    // Comparing neighbours is enough to put the whole row in order, from the minimum through the
    // percentiles to the maximum.
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_LE(latency[order[i - 1]].toDouble(), latency[order[i]].toDouble()) << order[i];
    EXPECT_GT(latency["max_us"].toDouble(), 0);
    // The buckets have to add up to the 200 pings: a sample outside the histogram's range may not
    // be dropped.
    qint64 counted = 0;
    for (const QJsonValue &bucket : latency["histogram"].toArray())
        counted += bucket.toObject()["count"].toInteger();
    EXPECT_EQ(counted, 200);
    // The simulated endpoints are all bulk.
    EXPECT_FALSE(summary.contains("interrupt"));
    // The run's totals: every byte written came back.
    EXPECT_EQ(summary["out"].toObject()["bytes"].toInteger(), summary["in"].toObject()["bytes"].toInteger());
}

TEST(BenchCli, PlotIsWellFormedSvgHoldingTheFigures)
{
    TempDir dir("bench_test");
    const std::string svg = dir.path() + "/b.svg";
    const CtlResult r = RunCtl(
        kCtl,
        QStringList{"--simulate", "bench", "0", "--out", "1", "--in", "1", "--json", "--plot", QString::fromStdString(svg)} +
            kSmallTable,
        60000);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    QByteArray lint;
    // xmllint exits with 0 for a well-formed file. Its messages are collected in lint and shown
    // when it does not.
    ASSERT_EQ(RunProgram(QStringLiteral(ZQ_XMLLINT), {"--noout", QString::fromStdString(svg)}, &lint), 0)
        << lint.toStdString();

    QFile file(QString::fromStdString(svg));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList titles, texts;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // readElementText() reads on to the element's end tag, so the loop goes on behind it and
        // text inside is not met again.
        if (xml.name() == u"title")
            titles << xml.readElementText();
        else if (xml.name() == u"text")
            texts << xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();

    // One dot per cell, its title the cell's figure.
    const QJsonObject summary = r.Json();
    const QJsonArray cells = summary["throughput"].toArray();
    // With equal counts and a title found for each cell below, no dot is left without a cell.
    ASSERT_EQ(titles.size(), cells.size());
    const QMap<QString, QString> modes{{"out", "下传"}, {"in", "上传"}, {"loop", "回环"}};
    const QMap<int, QString> sizes{{512, "512 B"}, {65536, "64 KiB"}};
    for (const QJsonValue &value : cells) {
        const QJsonObject cell = value.toObject();
        // For example "下传，64 KiB，在途 4：". The closing colon belongs to the prefix, so that one
        // depth cannot match another that begins with the same digit.
        const QString prefix = QStringLiteral("%1，%2，在途 %3：")
                                   .arg(modes[cell["mode"].toString()], sizes[cell["size"].toInt()])
                                   .arg(cell["depth"].toInt());
        const auto title = std::find_if(titles.begin(), titles.end(), [&](const QString &t) { return t.startsWith(prefix); });
        ASSERT_NE(title, titles.end()) << prefix.toStdString();
        static const QRegularExpression figure(QStringLiteral("：([0-9.e+]+) MB/s$"));
        const QRegularExpressionMatch match = figure.match(*title);
        ASSERT_TRUE(match.hasMatch()) << title->toStdString();
        const double expected = cell["megabytes_per_second"].toDouble();
        // One percent leaves room for the rounding of the figure in the title; the JSON value has
        // more digits.
        EXPECT_NEAR(match.captured(1).toDouble(), expected, expected * 0.01) << title->toStdString();
    }
    // The headline of the histogram and the labels of both parts, in Chinese.
    const QJsonObject latency = summary["latency"].toObject();
    const auto headline = std::find_if(texts.begin(), texts.end(), [](const QString &t) { return t.startsWith("一包往返时延"); });
    ASSERT_NE(headline, texts.end());
    EXPECT_TRUE(headline->contains(QStringLiteral("%1 次").arg(latency["count"].toInt()))) << headline->toStdString();
    for (const char *label : {"下传", "上传", "回环", "每次传输的大小", "往返时延（微秒）", "次数", "在途传输数："})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(label))) << label;
    int bars = 0;
    // The comparison adds 1 for a bucket that holds samples and 0 for an empty one, which needs no
    // label.
    for (const QJsonValue &bucket : latency["histogram"].toArray())
        bars += bucket.toObject()["count"].toInt() > 0;
    int labelled = 0;
    for (const QJsonValue &bucket : latency["histogram"].toArray())
        labelled += bucket.toObject()["count"].toInt() > 0 &&
                    texts.contains(QString::number(bucket.toObject()["count"].toInt()));
    EXPECT_EQ(labelled, bars) << "each filled bucket shows its count";
}

TEST(BenchCli, TextTablesOnStandardOutput)
{
    const CtlResult r = RunCtl(kCtl, QStringList{"--simulate", "bench", "0", "--out", "1", "--in", "1"} + kSmallTable, 60000);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QString out = QString::fromUtf8(r.out);
    // The newlines on both sides ask for the heading alone on its line.
    for (const char *line : {"\n下传\n", "\n上传\n", "\n回环\n", "往返时延（一包 512 字节，200 次，微秒）"})
        EXPECT_TRUE(out.contains(QString::fromUtf8(line))) << line << "\n" << Describe(r);
    // A row per size, a column per depth.
    static const QRegularExpression row(QStringLiteral("^ +64 KiB +[0-9.]+ +[0-9.]+$"),
                                        QRegularExpression::MultilineOption);
    // One 64 KiB row in each of the three tables, with two figures for depths 1 and 4, makes 3
    // matches.
    EXPECT_EQ(out.count(row), 3) << Describe(r);
}

}  // namespace
