#include "AccessGrant.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <mutex>

#include "GrantAccessExit.h"

namespace {
std::mutex g_granterLock;
AccessGranter g_granter;

QString FirstLine(const QByteArray &text)
{
    return QString::fromUtf8(text).trimmed().section(u'\n', 0, 0);
}
}  // namespace

AccessGrantResult GrantDeviceAccess(const QString &pkexec, const QString &helper, uint16_t vendor,
                                    uint16_t product)
{
    if (helper.isEmpty())
        return {AccessGrant::NoHelper, {}};
    if (pkexec.isEmpty())
        return {AccessGrant::NoPolkit, {}};
    QProcess process;
    QEventLoop untilFinished;
    QObject::connect(&process, &QProcess::finished, &untilFinished, &QEventLoop::quit);
    const auto hex = [](uint16_t id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); };
    process.start(pkexec, {helper, hex(vendor), hex(product)});
    if (!process.waitForStarted())
        return {AccessGrant::NoPolkit, {}};
    // The authentication dialog is another program's: the window keeps
    // painting meanwhile, and takes no click that could start a second grant.
    if (process.state() != QProcess::NotRunning)
        untilFinished.exec(QEventLoop::ExcludeUserInputEvents);
    const QString said = FirstLine(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit)
        return {AccessGrant::HelperFailed, said};
    switch (process.exitCode()) {
    case GrantAccessExit::kAdded:
        return {AccessGrant::Added, {}};
    case GrantAccessExit::kAlreadyThere:
        return {AccessGrant::AlreadyThere, {}};
    case GrantAccessExit::kPkexecDismissed:
        return {AccessGrant::Cancelled, {}};
    case GrantAccessExit::kPkexecNotAuthorised:
        return {AccessGrant::Refused, said};
    default:
        return {AccessGrant::HelperFailed, said};
    }
}

QString AccessHelperPath()
{
    const QString folder = QCoreApplication::applicationDirPath();
    for (const char *relative : {ZQ_HELPER_FROM_BIN, ZQ_HELPER_FROM_BUILD}) {
        const QString path = QDir::cleanPath(folder + u'/' + QString::fromUtf8(relative));
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QString();
}

QString PkexecPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

AccessGrantResult RunAccessGranter(uint16_t vendor, uint16_t product)
{
    AccessGranter granter;
    {
        std::lock_guard<std::mutex> hold(g_granterLock);
        granter = g_granter;
    }
    if (granter)
        return granter(vendor, product);
    return GrantDeviceAccess(PkexecPath(), AccessHelperPath(), vendor, product);
}

void setAccessGranter(AccessGranter granter)
{
    std::lock_guard<std::mutex> hold(g_granterLock);
    g_granter = std::move(granter);
}
