// A subcommand run inside the test's process, as zq640ctl's main runs it:
// its exit code and the JSON summary it printed last.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CtlCommand.h"

inline QJsonObject RunInProcess(const CtlCommand &command, const CtlOptions &options, int &exitCode)
{
    testing::internal::CaptureStdout();
    exitCode = command.run(options);
    const QByteArray out = QByteArray::fromStdString(testing::internal::GetCapturedStdout()).trimmed();
    return QJsonDocument::fromJson(out.split('\n').last()).object();
}
