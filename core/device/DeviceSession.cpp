/*
 * Wraps the library's open and close by index, keeping index and handle in atomics that the
 * session owns or borrows. Open comes first, since OpenChannel and Close act on the index it
 * stored.
 */
#include "DeviceSession.h"

#include <cstring>

bool DeviceSession::Open(int32_t index)
{
    m_index = index;
    m_handle = ZQ645OpenDevice(index);
    // Taken at once: it belongs to this open on this thread.
    m_openError = m_handle == INVALID_CHANNEL ? ZQ645GetLastOpenError() : ZQ645_OPEN_OK;
    return m_handle != INVALID_CHANNEL;
}

ZQ645_HANDLE DeviceSession::OpenChannel() const
{
    const char *deviceName = ZQ645GetDeviceName(m_index);
    if (!deviceName)
        return INVALID_CHANNEL;
    // Zero-filled and copied to one less than its size, so the name stays terminated even when
    // strncpy cuts it.
    char pathName[ZQ645_NAME_SIZE] = {};
    std::strncpy(pathName, deviceName, sizeof pathName - 1);
    return ZQ645OpenChannel(pathName);
}

void DeviceSession::Close()
{
    ZQ645CloseDevice(m_index);
    m_handle = INVALID_CHANNEL;
}

int32_t DeviceSession::Probe(int32_t index)
{
    if (ZQ645OpenDevice(index) == INVALID_CHANNEL)
        return ZQ645GetLastOpenError();
    ZQ645CloseDevice(index);
    return ZQ645_OPEN_OK;
}

void DeviceSession::Watch(ZQ645_NOTIFY_ROUTINE routine)
{
    ZQ645SetDeviceNotify(0, nullptr, routine);
}
