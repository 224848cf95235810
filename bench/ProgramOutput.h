// Another program's figures: run it through the shell and keep what it printed.
#pragma once

#include <string>

// Everything the command printed (stdout and stderr); false when it could
// not be run or was ended by a signal, else its exit code in `exitCode`.
bool RunForOutput(const std::string &command, std::string &output, int &exitCode);
