// zq640ctl check as installed, on the simulated bus: the sound device passes
// every rule, as text, as JSON and as a JUnit report of one case per rule.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QXmlStreamReader>

#include <cstdio>

#include "CtlProcess.h"
#include "TempDir.h"

namespace {

// The staged program checks the simulated device, and the same sound result is read in three
// forms: one line of text, a JSON summary and a JUnit file. The JSON list of rules is the
// reference for the JUnit cases, so both have to come from the same run. Bad usage and an absent
// device are told apart by exit codes 2 and 3.
CtlResult Ctl(const QStringList &arguments)
{
    return RunCtl(QStringLiteral(ZQ_STAGED_CTL), arguments);
}

std::string Describe(const CtlResult &r)
{
    return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out.left(3000).toStdString() +
           "\nstderr: " + r.err.toStdString();
}

TEST(CtlCheck, TheSimulatedDevicePassesAsTextAndAsData)
{
    const CtlResult text = Ctl({"--simulate", "check", "0"});
    ASSERT_EQ(text.exitCode, 0) << Describe(text);
    const QList<QByteArray> lines = text.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << "no finding, only the summary: " << Describe(text);
    EXPECT_TRUE(QString::fromUtf8(lines[0]).contains(QStringLiteral("0 条不通过；0 个错误，0 个警告"))) << Describe(text);

    const CtlResult r = Ctl({"--simulate", "--json", "check", "0"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject summary = r.Json();
    std::printf("zq640ctl --simulate check 0: %.3f s\n", summary["seconds"].toDouble());
    EXPECT_EQ(summary["command"].toString(), "check");
    EXPECT_EQ(summary["speed"].toString(), "high");
    EXPECT_EQ(summary["findings"].toArray().size(), 0);
    EXPECT_EQ(summary["exit_code"].toInt(), 0);
    const QJsonArray rules = summary["rules"].toArray();
    ASSERT_FALSE(rules.isEmpty());
    // A rule reads descriptors or makes requests, as its "requests" flag says. The loop sets one
    // of the two variables for each rule, so a run that skipped a whole family fails even though
    // all the rules it lists passed.
    bool requests = false, descriptors = false;
    for (const QJsonValue &rule : rules) {
        EXPECT_EQ(rule["result"].toString(), "pass") << rule["id"].toString().toStdString();
        EXPECT_TRUE(rule["clause"].toString().startsWith("USB ")) << rule["id"].toString().toStdString();
        (rule["requests"].toBool() ? requests : descriptors) = true;
    }
    EXPECT_TRUE(requests && descriptors) << "both families ran";
}

TEST(CtlCheck, JunitHasOneCasePerRule)
{
    const TempDir dir("zq640ctl-check");
    const QString junit = QString::fromStdString(dir.path() + "/check.xml");
    const CtlResult r = Ctl({"--simulate", "--json", "--junit", junit, "check", "0"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    QByteArray lint;
    // The report is validated against the JUnit schema, which is stricter than being well-formed.
    EXPECT_EQ(RunProgram(QStringLiteral(ZQ_XMLLINT), {"--noout", "--schema", QStringLiteral(ZQ_JUNIT_XSD), junit}, &lint), 0)
        << lint.toStdString();
    QFile file(junit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList cases;
    int failures = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"testcase")
            cases << xml.attributes().value("name").toString();
        failures += xml.name() == u"failure";
    }
    QStringList rules;
    for (const QJsonValue &rule : r.Json()["rules"].toArray())
        rules << rule["id"].toString();
    // The lists are compared in order, so a missing, repeated or moved case fails.
    EXPECT_EQ(cases, rules);
    EXPECT_EQ(failures, 0);
}

TEST(CtlCheck, NoDeviceAndUsage)
{
    // Index 4 is well-formed but no device is there, hence 3. A missing index and a timeout of 0
    // are faults of the command line, hence 2.
    EXPECT_EQ(Ctl({"--simulate", "check", "4"}).exitCode, 3);
    EXPECT_EQ(Ctl({"--simulate", "check"}).exitCode, 2);
    EXPECT_EQ(Ctl({"--simulate", "check", "0", "--timeout", "0"}).exitCode, 2);
}

}  // namespace
