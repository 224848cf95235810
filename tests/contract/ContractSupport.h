// Helpers shared by the library's tests: transfers run on their own thread,
// and packets with recognisable contents.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "ContractBus.h"
#include "zq645.h"

// Generous: a release should take milliseconds, but the machine may be loaded.
inline constexpr std::chrono::milliseconds kBound{5000};

struct Outcome {
    int32_t ok = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
    // ZQ645GetLastTransferResult and ZQ645GetLastSystemError right after the call.
    int32_t result = ZQ645_RESULT_NONE;
    int32_t systemError = 0;
};

inline Outcome ReadNow(ZQ645_HANDLE channel, int32_t endpoint, uint32_t request)
{
    Outcome out;
    out.data.assign(request + 16, 0xEE);
    out.length = request;
    out.ok = ZQ645ReadEndP(channel, endpoint, out.data.data(), &out.length);
    out.result = ZQ645GetLastTransferResult();
    out.systemError = ZQ645GetLastSystemError();
    out.data.resize(out.ok ? out.length : 0);
    return out;
}

inline Outcome Write(ZQ645_HANDLE channel, int32_t endpoint, std::vector<uint8_t> data)
{
    Outcome out;
    out.length = static_cast<uint32_t>(data.size());
    out.ok = ZQ645WriteEndP(channel, endpoint, data.data(), &out.length);
    out.result = ZQ645GetLastTransferResult();
    out.systemError = ZQ645GetLastSystemError();
    out.data = std::move(data);
    return out;
}

inline std::vector<uint8_t> Packet(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Opens a channel the way the tool does: on a copy of the device's path name.
inline ZQ645_HANDLE OpenChannelOn(int32_t index)
{
    const char *name = ZQ645GetDeviceName(index);
    if (!name)
        return INVALID_CHANNEL;
    char path[ZQ645_NAME_SIZE] = {};
    std::strncpy(path, name, sizeof path - 1);
    return ZQ645OpenChannel(path);
}

// A transfer on a thread of its own. If a test ends while it still waits,
// the bus is reset so the thread returns and the test cannot hang.
class AsyncTransfer {
public:
    template <typename Call>
    explicit AsyncTransfer(Call call) : m_result(std::async(std::launch::async, std::move(call)))
    {
    }
    AsyncTransfer(AsyncTransfer &&) = default;
    ~AsyncTransfer()
    {
        if (m_result.valid() && m_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            Bus().reset();
    }

    static AsyncTransfer read(ZQ645_HANDLE channel, int32_t endpoint, uint32_t request)
    {
        return AsyncTransfer([=] { return ReadNow(channel, endpoint, request); });
    }
    static AsyncTransfer write(ZQ645_HANDLE channel, int32_t endpoint, std::vector<uint8_t> data)
    {
        return AsyncTransfer([=] { return Write(channel, endpoint, data); });
    }

    bool finished() const { return m_result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // The outcome, or nothing when the transfer is still running after timeout.
    std::optional<Outcome> wait(std::chrono::milliseconds timeout = kBound)
    {
        if (m_result.wait_for(timeout) != std::future_status::ready)
            return std::nullopt;
        return m_result.get();
    }

private:
    std::future<Outcome> m_result;
};

// A read expected to return: a test fails, rather than hangs, when it waits.
inline Outcome Read(ZQ645_HANDLE channel, int32_t endpoint, uint32_t request)
{
    AsyncTransfer read = AsyncTransfer::read(channel, endpoint, request);
    std::optional<Outcome> got = read.wait();
    if (!got) {
        ADD_FAILURE() << "read on endpoint " << endpoint << " did not return";
        return {};
    }
    return *got;
}
