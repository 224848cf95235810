// The options every subcommand takes, before or after its name.
#pragma once

#include <span>
#include <string>

#include "CtlCommand.h"

std::span<const CtlOption> CommonOptions();

// --usb-id, --serial and --port as one selector.
struct DeviceSelector SelectorOf(const CtlOptions &options);

// The device --serial and --port name, as words for a message.
std::string SelectionText(const CtlOptions &options);
// Sets options.index from --serial and --port when they took INDEX's place;
// an exit code, 0 when the device is listed.
int ResolveSelection(CtlOptions &options, const char *command);

// Fills the common settings; what is wrong, empty when nothing is.
QString ReadCommonOptions(const CtlArguments &arguments, CtlOptions &options);
