// The window after an open the system refused: it asks whether to grant
// access to that device, by the ids read without opening it, runs the grant
// only on Yes, and says what came of it. Runs as an unprivileged user, since
// permissions do not bind root; the grant itself is replaced.
#include "UsbTestEnvironment.h"
#include "WindowFixture.h"

#include "AccessGrant.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr uid_t kNobody = 65534;

const QString kQuestion = QStringLiteral(
    "无权限访问0#设备（厂商ID:04D8,设备ID:FE3C）。\n"
    "要为这个设备添加 udev 访问规则，让您以后可以直接打开它吗？这需要管理员授权。");

class UsbAccessWindow : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        setAccessGranter([this](uint16_t vendor, uint16_t product) {
            granted.emplace_back(vendor, product);
            return answer;
        });
    }
    void TearDown() override
    {
        setAccessGranter({});
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
        WindowFixture::TearDown();
    }

    AccessGrantResult answer{AccessGrant::Added, {}};
    std::vector<std::pair<uint16_t, uint16_t>> granted;
};

TEST_F(UsbAccessWindow, AfterTheOpenFailureItAsksAndGrantsOnYes)
{
    ASSERT_NE(geteuid(), 0u) << "permissions do not bind root";
    recorder.answerQuestion(true);
    StartWindow();
    ClickOpen(0);
    EXPECT_EQ(window->m_bOpened, 0);
    EXPECT_EQ(Text(IDC_DEVICE_STATUS), "无权限访问设备，请安装 udev 规则（见 README）");
    const std::vector<RecordedMessage> shown = recorder.messages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "打开0#设备失败!");
    EXPECT_FALSE(shown[0].question);
    EXPECT_TRUE(shown[1].question);
    EXPECT_EQ(shown[1].text, kQuestion);
    EXPECT_EQ(shown[1].caption, "VOZIROZO");
    EXPECT_EQ(shown[1].owner, window.get());
    EXPECT_EQ(granted, (std::vector<std::pair<uint16_t, uint16_t>>{{0x04D8, 0xFE3C}}));
    EXPECT_EQ(shown[2].text, "已为厂商ID:04D8,设备ID:FE3C 添加访问规则"
                             "（/etc/udev/rules.d/70-zq640debugtool-local.rules），请再次打开设备。");
    EXPECT_EQ(shown[2].icon, MessageIcon::None);
}

TEST_F(UsbAccessWindow, OnNoNothingIsRun)
{
    StartWindow();
    ClickOpen(0);
    ASSERT_EQ(recorder.messageCount(), 2u);
    EXPECT_TRUE(recorder.messages()[1].question);
    EXPECT_TRUE(granted.empty());
}

TEST_F(UsbAccessWindow, EachOutcomeIsSaid)
{
    const QString byHand = QStringLiteral("请按 README 中的步骤手动添加 udev 规则。");
    struct Case {
        AccessGrantResult result;
        QString text;
        MessageIcon icon;
    };
    const Case cases[] = {
        {{AccessGrant::AlreadyThere, {}},
         "厂商ID:04D8,设备ID:FE3C 的访问规则已经存在，udev 已重新应用它。"
         "若仍无法打开，请确认您是在本机桌面会话中登录的用户。",
         MessageIcon::None},
        {{AccessGrant::NoPolkit, {}}, "未能授权：找不到 pkexec（未安装 polkit）。" + byHand, MessageIcon::Warning},
        {{AccessGrant::Cancelled, {}}, "未能授权：授权已取消。", MessageIcon::Warning},
        {{AccessGrant::Refused, "No authentication agent found."},
         "未能授权：授权被拒绝，或 polkit 无法询问您（没有认证代理）。" + byHand, MessageIcon::Warning},
        {{AccessGrant::NoHelper, {}},
         "未能授权：找不到授权助手程序（它随软件包安装在 libexec 文件夹中）。" + byHand, MessageIcon::Warning},
        {{AccessGrant::HelperFailed, "无法写入 /etc/udev/rules.d/70-zq640debugtool-local.rules：No space left on device"},
         "未能授权：授权助手程序出错：无法写入 /etc/udev/rules.d/70-zq640debugtool-local.rules：No space left on "
         "device。" + byHand,
         MessageIcon::Warning},
        {{AccessGrant::HelperFailed, {}}, "未能授权：授权助手程序出错。" + byHand, MessageIcon::Warning},
    };
    recorder.answerQuestion(true);
    StartWindow();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        recorder.clear();
        answer = c.result;
        ClickOpen(0);
        const std::vector<RecordedMessage> shown = recorder.messages();
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[2].text, c.text);
        EXPECT_EQ(shown[2].caption, "VOZIROZO");
        EXPECT_EQ(shown[2].icon, c.icon);
    }
    EXPECT_EQ(granted.size(), std::size(cases));
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything else, so the testbed belongs to the user it runs as.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
        return 3;
    return RunUsbTests(argc, argv, [](EmulatedBus &bus) {
        EmulatedDeviceOptions options;
        options.vendor = 0x04D8;
        options.product = 0xFE3C;
        EmulatedDevice *device = bus.Plug(options);
        chmod((std::string(std::getenv("UMOCKDEV_DIR")) + device->PathName()).c_str(), 0);
    });
}
