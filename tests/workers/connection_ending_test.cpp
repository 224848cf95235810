// Which failed transfers the user is told about: only those of a connection
// that is still open, still has its device and still holds the channel used.
#include "ConnectionEnding.h"
#include "TransferFixture.h"

namespace {

class ConnectionEndingTest : public TransferFixture {};

TEST_F(ConnectionEndingTest, OnlyAFailureOfTheLiveConnectionIsReported)
{
    const ZQ645_HANDLE channel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
    ASSERT_NE(channel, INVALID_CHANNEL);
    window->m_hReadChannel = channel;
    EXPECT_FALSE(ConnectionEnding(*window, channel, window->m_hReadChannel));

    window->m_bClosing = 1;
    EXPECT_TRUE(ConnectionEnding(*window, channel, window->m_hReadChannel));
    window->m_bClosing = 0;

    // Closed and opened again since the transfer began: the new connection
    // has lowered the closing flag and holds no channel yet.
    window->ClickDlgItem(IDC_OPEN);
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    ASSERT_EQ(window->m_bClosing, 0);
    EXPECT_TRUE(ConnectionEnding(*window, channel, window->m_hReadChannel));

    const ZQ645_HANDLE current = ZQ645OpenChannel(ZQ645GetDeviceName(0));
    window->m_hReadChannel = current;
    EXPECT_FALSE(ConnectionEnding(*window, current, window->m_hReadChannel));
    ASSERT_TRUE(zq645_sim_unplug(0));
    EXPECT_TRUE(ConnectionEnding(*window, current, window->m_hReadChannel));
}

}  // namespace
