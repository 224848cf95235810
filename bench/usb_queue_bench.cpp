// Reads per second from an emulated USB device that always has a packet
// ready: one transfer per read against transfers kept in flight, with the
// device answering at once or after a set latency (a host round trip).
// umockdev answers every request over a socket (about 0.5 ms a transfer),
// so the figures show round trips hidden, never a real bus's rate.
// Run under the umockdev preload: LD_PRELOAD=libumockdev-preload.so.0.
#include "EmulatedBus.h"
#include "zq645.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kEndpoint = 1;
constexpr int kPacket = 512;

struct Figure {
    double readsPerSecond = 0;
    bool inOrder = true;
};

// Reads for `seconds`, checking that each packet is the next of the device's
// sequence, whole, and every byte after its number one more than the last.
Figure Measure(ZQ645_HANDLE channel, double seconds, uint32_t &expectedPacket, uint8_t &expected)
{
    uint8_t buffer[ZQ645_MAX_READ];
    Figure figure;
    long reads = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        uint32_t length = kPacket;
        if (!ZQ645ReadEndP(channel, kEndpoint, buffer, &length) || length == 0) {
            figure.inOrder = false;
            break;
        }
        uint32_t number = 0;
        std::memcpy(&number, buffer, sizeof number);
        figure.inOrder = figure.inOrder && length == kPacket && number == expectedPacket++;
        for (uint32_t i = sizeof number; i < length; ++i)
            figure.inOrder = figure.inOrder && buffer[i] == expected++;
        ++reads;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figure.readsPerSecond = double(reads) / elapsed;
    return figure;
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 && std::string(argv[1]) == "--quick" ? 0.1 : 2.0;
    auto *bus = new EmulatedBus;  // kept: the backend uses the testbed until exit
    if (!ZQ645SelectBackend(ZQ645_BACKEND_USB))
        return 2;
    bus->BackendStarted();
    EmulatedDeviceOptions options;
    options.bulkMaxPacket = kPacket;
    EmulatedDevice *device = bus->Plug(options);
    const char *name = ZQ645OpenDevice(0) != INVALID_CHANNEL ? ZQ645GetDeviceName(0) : nullptr;
    const ZQ645_HANDLE channel = name ? ZQ645OpenChannel(name) : INVALID_CHANNEL;
    if (!device || channel == INVALID_CHANNEL) {
        std::fprintf(stderr, "no emulated device: run with LD_PRELOAD=libumockdev-preload.so.0\n");
        return 2;
    }
    uint32_t expectedPacket = 0;
    uint8_t expected = 0;
    bool inOrder = true;
    std::printf("%-24s %-22s %10s %8s\n", "device answers after", "transfers in flight", "reads/s", "vs one");
    for (int latency : {0, 250, 1000}) {
        device->Produce(kEndpoint, kPacket, std::chrono::microseconds(latency));
        const std::string after = latency == 0 ? "at once (umockdev only)" : std::to_string(latency) + " us";
        double one = 0;
        for (int depth : {0, 1, 2, 4, 8, 16}) {
            if (depth > 0) {
                ZQ645SetInFlight(depth);
                ZQ645QueueReads(channel, kEndpoint, 1);
            }
            const Figure figure = Measure(channel, seconds, expectedPacket, expected);
            ZQ645QueueReads(channel, kEndpoint, 0);
            if (depth == 0)
                one = figure.readsPerSecond;
            inOrder = inOrder && figure.inOrder;
            std::printf("%-24s %-22s %10.0f %7.2fx\n", after.c_str(),
                        depth == 0 ? "none (one per read)" : std::to_string(depth).c_str(), figure.readsPerSecond,
                        figure.readsPerSecond / one);
        }
    }
    std::printf("every byte in order: %s\n", inOrder ? "yes" : "NO");
    ZQ645CloseDevice(0);
    std::fflush(stdout);
    std::_Exit(inOrder ? 0 : 1);
}
