// send: fixed bytes, a file or the tool's random packets to one endpoint.
#include <ctime>
#include <thread>

#include "Commands.h"
#include "ExitCode.h"
#include "PayloadText.h"
#include "RandomPacket.h"
#include "Session.h"
#include "Summary.h"

namespace {

void SendLoop(Session &session)
{
    const CtlOptions &options = session.options;
    SeedRandom(static_cast<uint32_t>(std::time(nullptr)));
    for (uint64_t sent = 0; !session.control.Stopping() && (options.count == 0 || sent < options.count); ++sent) {
        if (sent > 0 && options.intervalMs > 0 &&
            session.control.WaitForStop(std::chrono::milliseconds(options.intervalMs)))
            break;
        uint8_t random[MAX_RANDOM_VALUES];
        const bool fixed = !options.random;
        const uint8_t *packet = fixed ? options.payload.data() : random;
        uint32_t length = fixed ? static_cast<uint32_t>(options.payload.size()) : DrawRandomPacket(random);
        if (!session.Write(packet, length))
            break;
    }
    session.control.Stop();
}

}  // namespace

int RunSend(const CtlOptions &options)
{
    Session session(options);
    if (const int code = session.Open())
        return FinishEarly(options, "send", code, session.Error());
    session.control.RunLoops({[&session] { SendLoop(session); }}, [&session](bool last) { session.Tick(last); });
    return FinishRun(session, "send", {});
}
