// USB devices emulated under umockdev: loopback devices the libusb backend
// finds, opens and talks to as if they were on a real bus. Needs the umockdev
// preload library, and must exist before the backend initialises libusb.
#ifndef TESTS_USB_EMULATED_BUS_H
#define TESTS_USB_EMULATED_BUS_H

#include "WaitFor.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct EmulatedDeviceOptions {
    uint16_t vendor = 0x1209;
    uint16_t product = 0x0001;
    uint8_t bus = 1;
    uint8_t port = 1;
    uint8_t interfaceClass = 0xFF;
    uint16_t bulkMaxPacket = 64;
    uint16_t interruptMaxPacket = 16;
    int endpointNumbers = 2;  // 1..8: endpoint 2 is interrupt, the others bulk
    int interruptTransactions = 1;  // 1..3 per microframe (high-bandwidth)
    std::string manufacturer, productName, serial;  // UTF-8; empty: none declared
    std::string speed = "480";  // Mbit/s, as the kernel's sysfs gives it
    // Each endpoint descriptor is followed by a SuperSpeed companion with
    // this bMaxBurst (0..255 as written, well-formed ones stop at 15); -1: none.
    int companionMaxBurst = -1;
    // Bulk endpoint descriptors declared after the loopback ones, by address,
    // repeats allowed as in a malformed device; nothing answers on them.
    std::vector<uint8_t> extraEndpoints;
    // The device descriptor and one configuration whole, in place of those
    // made from the options above (which then only name the endpoints that
    // answer); empty: made from them.
    std::vector<uint8_t> descriptors;
    bool kernelDriver = false;    // a kernel driver holds the interface
    bool claimedElsewhere = false;  // another program has claimed it
};

// Endpoints of an emulated device, each in both directions: bulk 1, interrupt
// 2, and bulk 3.. up to endpointNumbers. What is written to an endpoint comes
// back on the IN endpoint of the same number.
inline constexpr int kBulkEndpoint = 1;
inline constexpr int kInterruptEndpoint = 2;

class EmulatedDevice;

class EmulatedBus {
public:
    EmulatedBus();
    ~EmulatedBus();
    EmulatedBus(const EmulatedBus &) = delete;
    EmulatedBus &operator=(const EmulatedBus &) = delete;

    // Adds a device; when the backend is running, returns once it has taken
    // the change in (bounded wait), else at once.
    EmulatedDevice *Plug(const EmulatedDeviceOptions &options);
    // Removes it the way the kernel does; waits like Plug.
    void Unplug(EmulatedDevice *device);
    // From now on Plug and Unplug wait for the backend to take changes in.
    void BackendStarted();
    // Waits until the backend has taken in `changes` bus changes in all.
    static bool WaitForBusChanges(uint64_t changes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class EmulatedDevice {
public:
    // The path name the backend gives the device when open.
    virtual std::string PathName() const = 0;
    // Queues one IN packet on an endpoint, as if the device had produced it.
    // It ends the IN transfer it lands in, whatever its size; a packet longer
    // than that transfer is split, the rest going to the next one.
    virtual void Send(int endpoint, const std::vector<uint8_t> &bytes) = 0;
    // Halts an endpoint (address, 0x80 for IN) until the host clears it:
    // transfers on it, those waiting included, end with a stall.
    virtual void Stall(int address) = 0;
    // The next IN transfer on an endpoint ends with this URB status (a
    // negative errno, as the kernel reports it), once.
    virtual void FailNextIn(int endpoint, int urbStatus) = 0;
    // Queues packets as the bus carries them (each at most the endpoint's
    // maximum packet size): they fill the IN transfer waiting first, which
    // ends when it is full or on a short (or empty) packet.
    virtual void SendOnBus(int endpoint, const std::vector<std::vector<uint8_t>> &packets) = 0;
    // From now on every IN transfer on the endpoint gets a packet of `size`
    // bytes (0 stops): its number in the endpoint's sequence from 0, four
    // bytes little-endian, then bytes each one more than the last; `latency`
    // after it was submitted, as a bus round trip would take, or at once.
    virtual void Produce(int endpoint, int size, std::chrono::microseconds latency = {}) = 0;
    // From now on what is written comes back on IN `latency` after the
    // device took it, as a device busy with it would answer.
    virtual void DelayEchoes(std::chrono::microseconds latency) = 0;
    // While on, OUT transfers stay pending until cancelled, or until it is
    // turned off, when they complete.
    virtual void HoldWrites(bool on) = 0;
    // The next transfer to complete (either direction) claims `extraBytes`
    // more than its buffer holds, as a faulty kernel might.
    virtual void OverstateNextCompletion(int extraBytes) = 0;
    // Stops answering like a device pulled out: transfers in flight fail with
    // "no device", later ones are refused. Unplug does this first, then sends
    // the removal, as the kernel does.
    virtual void Disconnect() = 0;
    // Endpoint 0 stalls requests of this bmRequestType and bRequest.
    virtual void StallRequest(uint8_t requestType, uint8_t request) = 0;
    // Endpoint 0 leaves requests of this kind unanswered until cancelled.
    virtual void HoldRequest(uint8_t requestType, uint8_t request) = 0;
    // IN transfers waiting for data, and OUT transfers held (any endpoint;
    // a held request counts by the direction of its data stage).
    virtual int PendingIn() const = 0;
    virtual int PendingOut() const = 0;
    // The most IN transfers that were ever waiting at once.
    virtual int PeakPendingIn() const = 0;
    // Bytes of every OUT transfer the device accepted, in order, per endpoint.
    virtual std::vector<uint8_t> Received(int endpoint) const = 0;
    // Length and transfer type (2 bulk, 1 interrupt) of each transfer submitted.
    struct Submitted {
        int endpoint;
        int type;
        int length;
    };
    virtual std::vector<Submitted> InSubmissions() const = 0;
    virtual std::vector<Submitted> OutSubmissions() const = 0;

protected:
    ~EmulatedDevice() = default;
};

#endif
