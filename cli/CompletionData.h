// What shell completion needs of the command table, one line a kind, words
// separated by spaces (zq640ctl --completion-data, read by the bash
// completion in res/):
//   command NAME [--OPTION...]   each subcommand and its own options
//   common --OPTION...           options every subcommand takes
//   value --OPTION...            options followed by a value
//   file --OPTION...             options whose value is a file name
#pragma once

#include <QString>

QString CompletionData();
