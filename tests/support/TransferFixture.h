// A window with device 0 open on the simulated bus, and the means to run
// its transfers and read back what they did. Link the target transfer_fixture.
#pragma once

#include <QCheckBox>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "WindowFixture.h"

using Bytes = std::vector<uint8_t>;

class TransferFixture : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_FALSE(m_tempDir.path().empty());
        PlugBeforeStart(0);
        StartWindow();
        ClickOpen(0);
        ASSERT_EQ(window->m_bOpened, 1);
        recorder.clear();
    }

    void TearDown() override
    {
        if (m_hTestChannel != INVALID_CHANNEL)
            ZQ645CloseChannel(m_hTestChannel);
        WindowFixture::TearDown();
    }

    std::string Path(const char *name) const { return m_tempDir.path() + "/" + name; }

    void SetText(int id, const std::string &text) { window->SetDlgItemText(id, text.c_str()); }
    void SetChecked(int id, bool on) { Control<QCheckBox>(id)->setChecked(on); }

    bool DownloadEnded()
    {
        return WaitUntil([this] { return window->m_bWriting == 0 && window->m_nLiveWorkers == 0; });
    }
    bool UploadEnded()
    {
        return WaitUntil([this] { return window->m_bReading == 0 && window->m_nLiveWorkers == 0; });
    }

    // Reads one packet the device holds on the endpoint through a channel of
    // the test's own; empty when none comes within the timeout.
    Bytes ReadBack(int32_t endpoint = 1)
    {
        if (m_hTestChannel == INVALID_CHANNEL)
            m_hTestChannel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
        Bytes packet(ZQ645_MAX_READ);
        uint32_t length = ZQ645_MAX_READ;
        std::atomic<bool> done{false};
        std::atomic<int32_t> ok{0};
        std::thread reader([&] {
            ok = ZQ645ReadEndP(m_hTestChannel, endpoint, packet.data(), &length);
            done = true;
        });
        if (!WaitUntil([&] { return done.load(); }))
            ZQ645AbortRead(0);
        reader.join();
        packet.resize(ok ? length : 0);
        return packet;
    }

    static std::string ReadFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<RecordedMessage> MessagesWithText(const char *text) const
    {
        std::vector<RecordedMessage> found;
        for (const RecordedMessage &m : recorder.messages())
            if (m.text == QString::fromUtf8(text))
                found.push_back(m);
        return found;
    }

    TempDir m_tempDir{"transfer_fixture"};
    ZQ645_HANDLE m_hTestChannel = INVALID_CHANNEL;
};
