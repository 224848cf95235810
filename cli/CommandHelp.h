// zq640ctl's help, made from the command table: the overview, one
// subcommand's usage and options, or both for every subcommand.
#pragma once

#include <QCommandLineOption>
#include <QString>

#include "CtlCommand.h"

QString OverallHelp();
QString CommandHelp(const CtlCommand &command);
QString FullHelp();  // --help-all

// The parser's own options, taken with every subcommand.
QCommandLineOption HelpOption();
QCommandLineOption HelpAllOption();
QCommandLineOption VersionOption();
