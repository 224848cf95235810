/*
 * Remembers who the open device is so that it can be recognised after a removal. OpenedAt records
 * the identity, Lost marks it gone together with its runs, and ReturnedIndex then searches the
 * current list for it. A new OpenedAt or Forget ends the wait. The two text functions only word
 * the outcome.
 */
#include "DeviceFollow.h"

#include <cstdio>

bool DeviceFollow::OpenedAt(int32_t index)
{
    m_lost = false;
    m_runs = {};
    DeviceIdentity identity;
    if (!ReadDeviceIdentity(index, identity)) {
        m_identity.reset();
        return false;
    }
    m_identity = identity;
    return true;
}

void DeviceFollow::Lost(const FollowedRuns &runs)
{
    if (!m_identity)
        return;
    m_lost = true;
    m_runs = runs;
}

void DeviceFollow::Forget()
{
    m_identity.reset();
    m_lost = false;
    m_runs = {};
}

int32_t DeviceFollow::ReturnedIndex() const
{
    // Waiting also checks that an identity is held, so the dereference is reached only with a
    // value.
    return Waiting() ? FindDeviceIndex(*m_identity) : -1;
}

std::string ReopenedText(int32_t index, const FollowedRuns &restarted)
{
    char text[160] = {};
    std::snprintf(text, sizeof text, "设备已重新插入，已在序号 %d 重新打开", index);
    std::string line = text;
    if (restarted.autoDownload && restarted.autoReceive)
        line += "，自动下传和自动接收已恢复";
    else if (restarted.autoDownload)
        line += "，自动下传已恢复";
    else if (restarted.autoReceive)
        line += "，自动接收已恢复";
    return line;
}

std::string NotReopenedText(int32_t index, const char *why)
{
    char text[160] = {};
    std::snprintf(text, sizeof text, "设备已重新插入，但未能在序号 %d 重新打开", index);
    std::string line = text;
    if (why)
        line += std::string("：") + why;
    return line;
}
