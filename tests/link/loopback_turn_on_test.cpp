// The loopback check turned on while random packets already go round a
// perfect loopback, as the link window does: many turn-ons at several lags,
// no false alarm; and a fault made once the check is on is still caught, and
// named.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "LoopbackCheck.h"
#include "LoopbackVerdict.h"
#include "RandomPacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes NextRandomPacket()
{
    uint8_t bytes[64];
    uint32_t length = 0;
    // The draw can give length 0. Leaving those out also keeps the echo non-empty, which the
    // corrupting fault needs for its remainder.
    while (length == 0)  // the window sends nothing for an empty one
        length = DrawRandomPacket(bytes);
    return Bytes(bytes, bytes + length);
}

enum class Fault { None, Drop, Corrupt, Duplicate, Foreign, Swap };

// A loopback with `lag` packets in flight. The check is turned on after a
// random number of packets; `fault` hits one echo a while after that.
LoopbackReport TurnOnAndRun(size_t lag, Fault fault)
{
    LoopbackCheck check;
    bool checking = false;
    std::deque<Bytes> inFlight;
    const int turnOnAt = DrawRandom() % 200;
    // The echo taken at a step was sent `lag` steps before. With lag 8, the check on at 100 and a
    // draw of 3, the fault falls at 116 on the packet of step 108, so the check has seen the
    // damaged packet sent.
    const int faultAt = turnOnAt + static_cast<int>(lag) + 5 + DrawRandom() % 20;
    // Leaves more than `lag` steps after the fault, so sound echoes follow it.
    const int steps = faultAt + static_cast<int>(lag) + 40;
    for (int step = 0; step < steps; ++step) {
        if (step == turnOnAt) {
            // Packets sent before this are still in flight. The check will receive their echoes
            // without having been told of them, and has to skip them.
            check.Clear();
            checking = true;
        }
        const Bytes packet = NextRandomPacket();
        if (checking)
            check.Sent(packet.data(), packet.size(), true);
        inFlight.push_back(packet);
        if (inFlight.size() <= lag)
            continue;
        Bytes echo = inFlight.front();
        inFlight.pop_front();
        if (step == faultAt) {
            switch (fault) {
            case Fault::None:
                break;
            case Fault::Drop:
                // Goes on with the next step of the loop, so this echo does not reach Received.
                continue;
            case Fault::Corrupt:
                // Flipping one bit surely changes the byte, so exactly one is wrong.
                echo[DrawRandom() % echo.size()] ^= 0x40;
                break;
            case Fault::Duplicate:
                // The first of two deliveries; the usual one below is the second.
                check.Received(echo.data(), echo.size());
                break;
            case Fault::Foreign: {
                Bytes foreign(64);
                for (uint8_t &byte : foreign)
                    byte = static_cast<uint8_t>(DrawRandom());
                check.Received(foreign.data(), foreign.size());
                break;
            }
            case Fault::Swap:
                // The front is now the next packet, so the two change places. That needs a packet
                // still in flight, which the smallest lag of 2 ensures.
                std::swap(echo, inFlight.front());
                break;
            }
        }
        if (checking)
            check.Received(echo.data(), echo.size());
    }
    // The last `lag` echoes come in here; without them they would be reported as not received
    // back.
    while (!inFlight.empty()) {
        check.Received(inFlight.front().data(), inFlight.front().size());
        inFlight.pop_front();
    }
    check.EndSending();
    return check.Report();
}

const size_t kLags[] = {2, 3, 8, 20, 80};

}  // namespace

TEST(LoopbackTurnOn, NoFalseAlarmOnAPerfectLoopback)
{
    // A fixed seed, so a failing run can be repeated.
    SeedRandom(20260101);
    for (size_t lag : kLags) {
        SCOPED_TRACE(lag);
        int alarms = 0;
        for (int turnOn = 0; turnOn < 2000; ++turnOn) {
            const LoopbackReport r = TurnOnAndRun(lag, Fault::None);
            const LoopbackVerdict verdict = JudgeLoopback(r, false);
            // Every alarm is counted, but just the first three of a lag are printed.
            if (!verdict.ok && ++alarms <= 3)
                ADD_FAILURE() << verdict.text << "\n" << LoopbackText(r);
        }
        EXPECT_EQ(alarms, 0);
    }
}

TEST(LoopbackTurnOn, AFaultOnceTheCheckIsOnIsCaughtAndNamed)
{
    struct Case {
        const char *name;
        Fault fault;
        std::function<bool(const LoopbackReport &)> named;
    };
    // Builds a test for exactly these counters, so a fault that is also reported as another kind
    // counts as misnamed. `foreign` is a number of stretches, not of bytes.
    const auto only = [](uint64_t mismatched, uint64_t lost, uint64_t duplicated, uint64_t foreign, uint64_t late) {
        return [=](const LoopbackReport &r) {
            return r.bytesMismatched == mismatched && r.packetsLost == lost && r.packetsDuplicated == duplicated &&
                   r.foreignStretches == foreign && r.packetsOutOfOrder == late && r.pendingSent == 0;
        };
    };
    const Case cases[] = {
        {"an echo dropped", Fault::Drop,
         [](const LoopbackReport &r) { return r.packetsLost == 1 && r.bytesMismatched == 0 && r.bytesForeign == 0; }},
        {"a byte corrupted", Fault::Corrupt, only(1, 0, 0, 0, 0)},
        {"an echo twice", Fault::Duplicate, only(0, 0, 1, 0, 0)},
        {"a foreign packet", Fault::Foreign, only(0, 0, 0, 1, 0)},
        {"two echoes swapped", Fault::Swap, only(0, 0, 0, 0, 1)},
    };
    SeedRandom(20260102);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t lag : kLags) {
            SCOPED_TRACE(lag);
            int missed = 0;
            for (int run = 0; run < 200; ++run) {
                const LoopbackReport r = TurnOnAndRun(lag, c.fault);
                const bool caught = !JudgeLoopback(r, false).ok;
                // A fault that fails the verdict under the wrong counter is as much a miss as one
                // that passes.
                if ((!caught || !c.named(r)) && ++missed <= 3)
                    ADD_FAILURE() << (caught ? "misnamed\n" : "missed\n") << LoopbackText(r);
            }
            EXPECT_EQ(missed, 0);
        }
    }
}
