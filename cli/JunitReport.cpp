#include "JunitReport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// "in.outcomes.timeout" = 1, "thresholds.0.name" = "min_rate": every leaf once.
void WriteProperties(QXmlStreamWriter &xml, const QString &prefix, const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            WriteProperties(xml, prefix.isEmpty() ? it.key() : prefix + u'.' + it.key(), it.value());
        return;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            WriteProperties(xml, prefix + u'.' + QString::number(i), array[i]);
        return;
    }
    QString text;
    if (value.isBool())
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (value.isDouble())
        text = QString::number(value.toDouble(), 'g', 17);
    else
        text = value.toString();
    xml.writeEmptyElement(QStringLiteral("property"));
    xml.writeAttribute(QStringLiteral("name"), prefix);
    xml.writeAttribute(QStringLiteral("value"), text);
}

QByteArray Report(const JunitSuite &suite)
{
    const QString seconds = QString::number(suite.seconds, 'f', 3);
    const auto count = [&](auto pick) {
        return QString::number(std::count_if(suite.cases.begin(), suite.cases.end(), pick));
    };
    const QString tests = QString::number(suite.cases.size());
    const QString failures = count([](const JunitCase &c) { return !c.failure.empty(); });
    const QString skipped = count([](const JunitCase &c) { return c.failure.empty() && !c.skipped.empty(); });
    const QDateTime started = QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(suite.seconds * 1000));
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("zq640ctl"));
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), failures);
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), seconds);
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("zq640ctl"));
    xml.writeAttribute(QStringLiteral("tests"), tests);
    xml.writeAttribute(QStringLiteral("failures"), failures);
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), skipped);
    xml.writeAttribute(QStringLiteral("time"), seconds);
    xml.writeAttribute(QStringLiteral("timestamp"), started.toString(Qt::ISODate));
    xml.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
    xml.writeStartElement(QStringLiteral("properties"));
    WriteProperties(xml, {}, suite.figures);
    xml.writeEndElement();
    for (const JunitCase &c : suite.cases) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("name"), QString::fromStdString(c.name));
        xml.writeAttribute(QStringLiteral("classname"), QStringLiteral("zq640ctl"));
        xml.writeAttribute(QStringLiteral("time"), QString::number(c.seconds, 'f', 3));
        if (!c.failure.empty()) {
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"), QString::fromStdString(c.failure));
            xml.writeAttribute(QStringLiteral("type"), QString::fromStdString(c.failureType));
            xml.writeCharacters(QString::fromStdString(c.details));
            xml.writeEndElement();
        } else if (!c.skipped.empty()) {
            xml.writeEmptyElement(QStringLiteral("skipped"));
            xml.writeAttribute(QStringLiteral("message"), QString::fromStdString(c.skipped));
        }
        xml.writeEndElement();  // testcase
    }
    xml.writeEndElement();  // testsuite
    xml.writeEndElement();  // testsuites
    xml.writeEndDocument();
    return bytes;
}

}  // namespace

bool WriteJunitReport(const std::string &path, const JunitCase &testCase, std::string &error)
{
    return WriteJunitReport(path, JunitSuite{{testCase}, testCase.figures, testCase.seconds}, error);
}

bool WriteJunitReport(const std::string &path, const JunitSuite &suite, std::string &error)
{
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    // A device such as /dev/stdout cannot be replaced, only written.
    file.setDirectWriteFallback(true);
    const QByteArray report = Report(suite);
    if (!file.open(QIODevice::WriteOnly) || file.write(report) != report.size() || !file.commit()) {
        error = file.errorString().toStdString();
        return false;
    }
    return true;
}
