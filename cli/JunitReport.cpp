#include "JunitReport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QSysInfo>
#include <QXmlStreamWriter>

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

void WriteCase(QXmlStreamWriter &xml, const JunitCase &c)
{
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
        xml.writeStartElement(QStringLiteral("skipped"));
        xml.writeAttribute(QStringLiteral("message"), QString::fromStdString(c.skipped));
        xml.writeEndElement();
    }
    xml.writeEndElement();  // testcase
}

QByteArray Report(std::span<const JunitCase> cases)
{
    const JunitCase &run = cases.front();
    const QString seconds = QString::number(run.seconds, 'f', 3);
    qsizetype failed = 0, skipped = 0;
    for (const JunitCase &c : cases) {
        failed += c.failure.empty() ? 0 : 1;
        skipped += c.failure.empty() && !c.skipped.empty() ? 1 : 0;
    }
    const QString tests = QString::number(cases.size());
    const QString failures = QString::number(failed);
    const QDateTime started = QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(run.seconds * 1000));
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
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), seconds);
    xml.writeAttribute(QStringLiteral("timestamp"), started.toString(Qt::ISODate));
    xml.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
    xml.writeStartElement(QStringLiteral("properties"));
    WriteProperties(xml, {}, run.figures);
    xml.writeEndElement();
    for (const JunitCase &c : cases)
        WriteCase(xml, c);
    xml.writeEndElement();  // testsuite
    xml.writeEndElement();  // testsuites
    xml.writeEndDocument();
    return bytes;
}

}  // namespace

bool WriteJunitReport(const std::string &path, const JunitCase &testCase, std::string &error)
{
    return WriteJunitReport(path, std::span<const JunitCase>(&testCase, 1), error);
}

bool WriteJunitReport(const std::string &path, std::span<const JunitCase> cases, std::string &error)
{
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    // A device such as /dev/stdout cannot be replaced, only written.
    file.setDirectWriteFallback(true);
    const QByteArray report = Report(cases);
    if (!file.open(QIODevice::WriteOnly) || file.write(report) != report.size() || !file.commit()) {
        error = file.errorString().toStdString();
        return false;
    }
    return true;
}
