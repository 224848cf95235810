// The contract tests' bus on the simulated backend.
#include <thread>

#include "ContractBus.h"
#include "zq645_sim.h"

namespace {

// Implements the contract tests' bus by passing each operation to the matching zq645_sim_ call.
// Constructing it selects the simulated backend, and Bus() constructs it on first use, so a test
// must reach Bus() before it uses the library. The simulator holds the devices and faults; this
// class has no state of its own.
class SimBus final : public ContractBus {
public:
    SimBus() { ZQ645SelectBackend(ZQ645_BACKEND_SIM); }

    void reset() override { zq645_sim_reset(); }

    bool plug(int32_t index, uint16_t vendorId, uint16_t productId) override
    {
        return zq645_sim_plug(index, vendorId, productId);
    }

    bool unplug(int32_t index) override { return zq645_sim_unplug(index); }

    bool sendIn(int32_t index, int32_t endpoint, const std::vector<uint8_t> &packet) override
    {
        return zq645_sim_inject(index, endpoint, packet.data(), static_cast<uint32_t>(packet.size()));
    }

    bool plugDeclaring(int32_t index, const DeclaredDevice &device) override
    {
        // Plugging comes first because strings and speed can only be set on a device that is
        // there. The chain stops at the first failure, and a device already plugged then stays.
        return zq645_sim_plug(index, device.vendorId, device.productId)
               && zq645_sim_set_strings(index, device.manufacturer.c_str(), device.product.c_str(),
                                        device.serial.c_str())
               && zq645_sim_set_speed(index, device.speed);
    }

    bool stall(int32_t index, int32_t address) override { return zq645_sim_stall(index, address); }

    bool sendZeroLength(int32_t index, int32_t endpoint) override
    {
        return zq645_sim_send_zero_length(index, endpoint);
    }

    void holdWrites(int32_t index, bool on) override { zq645_sim_hold_writes(index, on); }

    bool stallRequest(int32_t index, uint8_t requestType, uint8_t request) override
    {
        return zq645_sim_control_stall(index, requestType, request, 1);
    }

    bool holdRequest(int32_t index, uint8_t requestType, uint8_t request) override
    {
        // The request is delayed without end, so only a timeout, an abort, a close or a removal
        // finishes it.
        return zq645_sim_control_delay(index, requestType, request, ZQ645_SIM_FOREVER);
    }

    bool waitBlocked(int32_t index, Direction direction, int count,
                     std::chrono::milliseconds timeout) override
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The count is read before the clock, so even a zero timeout gets one look. At least
            // count transfers must be waiting; more will do as well.
            const int32_t blocked = direction == Direction::Read ? zq645_sim_blocked_reads(index)
                                                                 : zq645_sim_blocked_writes(index);
            if (blocked >= count)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

}  // namespace

ContractBus &Bus()
{
    // One bus serves the whole program, so tests must reset it between them.
    static SimBus bus;
    return bus;
}
