/*
 * Moves the files of a record folder to and from disk: plain bytes pass through WriteRecordFile
 * and ReadRecordFile, and the facts of the run pass through the same two as one JSON object.
 * Writer and reader share five keys, so a key renamed in one must be renamed in the other. Values
 * are checked for type and range before they are narrowed into RecordedRun.
 */
#include "RecordFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "zq645.h"

QString RecordPath(const QString &folder, const char *name)
{
    return QDir(folder).filePath(QLatin1String(name));
}

// QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
// half-written file under the final name.
QString WriteRecordFile(const QString &folder, const char *name, const QByteArray &bytes)
{
    QSaveFile file(RecordPath(folder, name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("无法写入 %1：%2").arg(file.fileName(), file.errorString());
    return {};
}

QString ReadRecordFile(const QString &folder, const char *name, QByteArray &bytes)
{
    QFile file(RecordPath(folder, name));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("录制目录缺少 %1：%2").arg(QLatin1String(name), file.errorString());
    bytes = file.readAll();
    return {};
}

QString WriteRecordedRun(const QString &folder, const RecordedRun &run)
{
    QJsonObject object;
    object[QStringLiteral("command")] = QJsonArray::fromStringList(run.command);
    object[QStringLiteral("index")] = run.index;
    object[QStringLiteral("exit_code")] = run.exitCode;
    object[QStringLiteral("elapsed_ms")] = qint64(run.elapsedMs);
    object[QStringLiteral("timeout_ms")] = qint64(run.timeoutMs);
    return WriteRecordFile(folder, kRecordRun, QJsonDocument(object).toJson());
}

QString ReadRecordedRun(const QString &folder, RecordedRun &run)
{
    QByteArray bytes;
    if (QString error = ReadRecordFile(folder, kRecordRun, bytes); !error.isEmpty())
        return error;
    // Bytes that are not JSON give an empty object, so a broken file is refused below as one
    // without a command.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const QJsonValue command = object[QStringLiteral("command")], index = object[QStringLiteral("index")],
                     exitCode = object[QStringLiteral("exit_code")], elapsed = object[QStringLiteral("elapsed_ms")],
                     timeout = object[QStringLiteral("timeout_ms")];
    const QString wrong = QStringLiteral("%1 格式不对：").arg(QLatin1String(kRecordRun));
    if (!command.isArray() || command.toArray().isEmpty())
        return wrong + QStringLiteral("缺少 command");
    // Filled word by word, so after an error run may hold part of a command and must not be used.
    run.command.clear();
    for (const QJsonValue &word : command.toArray()) {
        if (!word.isString())
            return wrong + QStringLiteral("command 须是字符串的数组");
        run.command << word.toString();
    }
    // A number passes only if it is whole and within the limits: 2.5 is cut to 2 and no longer
    // equals itself, and a missing key is not a number at all.
    const auto whole = [](const QJsonValue &value, double low, double high) {
        return value.isDouble() && value.toDouble() == double(qint64(value.toDouble())) && value.toDouble() >= low &&
               value.toDouble() <= high;
    };
    // These limits are what make the casts below lossless; 1e12 is also well within what a JSON
    // double holds exactly.
    if (!whole(index, 0, ZQ645_MAX_DEVICES - 1) || !whole(exitCode, 0, 255) || !whole(elapsed, 0, 1e12) ||
        !whole(timeout, 0, UINT32_MAX))
        return wrong + QStringLiteral("index、exit_code、elapsed_ms 或 timeout_ms 缺少或超出范围");
    run.index = int32_t(index.toInteger());
    run.exitCode = int(exitCode.toInteger());
    run.elapsedMs = elapsed.toInteger();
    run.timeoutMs = uint32_t(timeout.toInteger());
    return {};
}
