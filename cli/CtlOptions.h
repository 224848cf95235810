// The settings of a zq640ctl run, as the command line gave them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CtlOptions {
    // Common to every subcommand.
    bool simulate = false;
    uint32_t simSource = 0;  // with --simulate: packet size of an endless IN source
    int32_t simDevices = 1;  // with --simulate: loopback devices at 0..N-1
    std::vector<std::pair<uint16_t, uint16_t>> usbIds;
    // --serial, --port: the device by what it is known by. The INDEX
    // argument is then left out and found once the backend runs.
    std::string serial;
    std::string port;
    bool indexFromSelection = false;
    bool all = false;  // send, recv, loop --all: every selected device at once
    bool progress = true;  // the progress line, when standard error is a terminal
    // send, recv, loop: a device that goes is waited for, reopened, and the run goes on.
    bool reconnect = false;
    double reconnectSeconds = 30;
    double waitSeconds = 30;  // wait: how long at most
    bool json = false;
    std::string pcapPath;
    uint32_t timeoutMs = 0;  // bound of each transfer; 0: none
    bool keepGoing = false;  // a timed-out transfer is counted and the run goes on
    // What a run must reach to pass, beyond ending well.
    std::optional<double> minRate;  // bytes per second over the run, each direction in use
    std::optional<uint64_t> maxErrors;
    std::optional<uint64_t> maxLost;  // loop --verify: lost packets
    std::string junitPath;  // a JUnit XML report of the run
    // Device and endpoints.
    int32_t index = 0;
    int outEndpoint = 0;  // send EP, loop --out
    int inEndpoint = 0;   // recv EP, loop --in
    // What to send: fixed bytes, or the tool's random packets.
    std::vector<uint8_t> payload;
    bool random = false;
    uint32_t length = 0;  // recv: bytes asked for per read; loop: packet size
    int32_t inFlight = 1;  // recv: IN transfers kept in flight (1: one read at a time)
    // How long: packets, seconds (0: no limit), pause between sends.
    uint64_t count = 0;
    double seconds = 0;
    uint32_t intervalMs = 0;
    bool quiet = false;
    std::string capturePath;
    std::string rawPath;  // recv --raw: the bytes as they came
    bool verify = false;
    // loop keeps its time limit itself: what is on its way back is still
    // taken in after the last packet went out.
    bool ownTimeLimit = false;
    // stress: K of the lengths (0: as many as fit, at most a default), transfers per step.
    uint32_t stressPackets = 0;
    uint32_t stressRepeat = 0;  // 0: the default
    bool quick = false;
    // bench: the table's sizes and depths (empty: the defaults), the time of
    // each cell, the round trips, the picture.
    struct Bench {
        std::vector<uint32_t> sizes;
        std::vector<int> depths;
        double cellSeconds = 0.1;
        uint32_t pings = 2000;
        std::string plotPath;
    } bench;
    // ctrl: one control request, sent count times; the OUT data is payload.
    struct ControlRequest {
        uint8_t requestType = 0;
        uint8_t request = 0;
        uint16_t value = 0;
        uint16_t index = 0;
        uint32_t inLength = 0;  // IN: bytes asked for
        std::optional<std::vector<uint8_t>> expect;
        bool expectStall = false;
    } control;
    // record, replay: the folder of the record, and the subcommand after "--"
    // (without the device index), as UTF-8.
    std::string recordFolder;
    std::vector<std::string> command;
};

