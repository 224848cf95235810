#include "CommandTable.h"

#include "RunControl.h"

// Each is defined in its own file, beside its run.
extern const CtlCommand kListCommand, kInfoCommand, kSendCommand, kRecvCommand, kLoopCommand, kControlCommand,
    kDescriptorsCommand, kStressCommand, kCheckCommand, kRecordCommand, kReplayCommand, kBenchCommand,
    kWaitCommand, kResetCommand;

namespace {

// In the order the help lists them.
const CtlCommand *const kCommands[] = {
    &kListCommand,
    &kInfoCommand,
    &kSendCommand,
    &kRecvCommand,
    &kLoopCommand,
    &kStressCommand,
    &kControlCommand,
    &kDescriptorsCommand,
    &kCheckCommand,
    &kRecordCommand,
    &kReplayCommand,
    &kBenchCommand,
    &kWaitCommand,
    &kResetCommand,
};

}  // namespace

std::span<const CtlCommand *const> CtlCommands()
{
    return kCommands;
}

const CtlCommand *FindCtlCommand(const QString &name)
{
    for (const CtlCommand *command : kCommands)
        if (name == QLatin1String(command->name))
            return command;
    return nullptr;
}

int RunCtlCommand(const CtlCommand &command, const CtlOptions &options)
{
    if (!command.runsLoops)
        ReleaseStopSignals();
    return command.run(options);
}
