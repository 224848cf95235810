// Text from outside (device strings, file names, arguments) on a terminal:
// control characters shown escaped, so that a device cannot clear the
// screen, set the window title or forge a line.
#pragma once

#include <string>
#include <string_view>

// C0 controls, DEL and bytes that are not UTF-8 as \xNN; C1 controls as \uNNNN.
std::string TerminalText(std::string_view text);
