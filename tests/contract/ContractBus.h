// What the contract tests need from the device side, beyond zq645.h itself.
// Each backend has one implementation (sim_bus.cpp for the simulated bus);
// a test binary links contract_tests.cpp with exactly one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class Direction { Read, Write };

// What a device says about itself; an empty string is one it does not have.
struct DeclaredDevice {
    uint16_t vendorId;
    uint16_t productId;
    std::string manufacturer, product, serial;
    int32_t speed;  // ZQ645_SPEED_FULL or ZQ645_SPEED_HIGH
};

class ContractBus {
public:
    virtual ~ContractBus() = default;

    // No device plugged, nothing held; transfers still waiting anywhere fail.
    // Called before every test. Sends no notices.
    virtual void reset() = 0;

    // A loopback device: a packet written to endpoint n (1..8) is read back
    // from endpoint n, boundaries kept. Plugging sends notice 3, removal 0.
    virtual bool plug(int32_t index, uint16_t vendorId, uint16_t productId) = 0;
    virtual bool unplug(int32_t index) = 0;

    // The device at index sends one IN packet (at least 1 byte) on an endpoint.
    virtual bool sendIn(int32_t index, int32_t endpoint, const std::vector<uint8_t> &packet) = 0;

    // Like plug, for a device declaring these facts; its bulk endpoint 1
    // takes 512-byte packets at high speed, 64 at full speed.
    virtual bool plugDeclaring(int32_t index, const DeclaredDevice &device) = 0;

    // Halts an endpoint (address, ZQ645_ENDPOINT_IN for IN) of the device at
    // index until the host clears it; transfers waiting on it end.
    virtual bool stall(int32_t index, int32_t address) = 0;

    // The device at index sends a zero-length IN packet on an endpoint.
    virtual bool sendZeroLength(int32_t index, int32_t endpoint) = 0;

    // While on, the device at index takes no OUT data: writes wait until they
    // are aborted, closed or removed (and fail), or until it is turned off
    // (and complete).
    virtual void holdWrites(int32_t index, bool on) = 0;

    // Endpoint 0 of the device at index stalls requests of this
    // bmRequestType and bRequest.
    virtual bool stallRequest(int32_t index, uint8_t requestType, uint8_t request) = 0;
    // Endpoint 0 leaves requests of this kind unanswered: they wait (counted
    // by the direction of their data stage) until released or timed out.
    virtual bool holdRequest(int32_t index, uint8_t requestType, uint8_t request) = 0;

    // Waits until at least `count` transfers of the direction are waiting on
    // the device at index; false when that does not happen within timeout.
    virtual bool waitBlocked(int32_t index, Direction direction, int count,
                             std::chrono::milliseconds timeout) = 0;
};

// The bus of this test binary. The first call selects its backend.
ContractBus &Bus();
