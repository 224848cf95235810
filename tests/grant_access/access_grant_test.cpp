// Running the access helper through pkexec, with a stand-in pkexec script
// for each answer polkit can give.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AccessGrant.h"
#include "TempDir.h"

namespace {

class AccessGrantTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        std::filesystem::create_directories(folder.path() + "/root/etc/udev");
        std::filesystem::create_directories(folder.path() + "/root/usr/bin");
        Script("root/usr/bin/udevadm", "exit 0");
        setenv("ZQ640_GRANT_TEST_ROOT", (folder.path() + "/root").c_str(), 1);
    }
    void TearDown() override { unsetenv("ZQ640_GRANT_TEST_ROOT"); }

    // A shell script in the folder; returns its path.
    QString Script(const std::string &name, const std::string &body)
    {
        const std::string path = folder.path() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return QString::fromStdString(path);
    }

    TempDir folder{"access_grant"};
};

TEST_F(AccessGrantTest, ThroughAnAgreeingPkexecTheRuleIsAddedThenFoundThere)
{
    // pkexec as it behaves once authorised: runs the program with its arguments.
    const QString pkexec = Script("pkexec", "exec \"$@\"");
    const AccessGrantResult first = GrantDeviceAccess(pkexec, QStringLiteral(HELPER_UNDER_ROOT), 0x04D8, 0xFE3C);
    EXPECT_EQ(first.outcome, AccessGrant::Added) << first.detail.toStdString();
    const AccessGrantResult again = GrantDeviceAccess(pkexec, QStringLiteral(HELPER_UNDER_ROOT), 0x04D8, 0xFE3C);
    EXPECT_EQ(again.outcome, AccessGrant::AlreadyThere) << again.detail.toStdString();
    std::ifstream rules(folder.path() + "/root/etc/udev/rules.d/70-zq640debugtool-local.rules");
    std::string text((std::istreambuf_iterator<char>(rules)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ATTR{idVendor}==\"04d8\", ATTR{idProduct}==\"fe3c\""), std::string::npos) << text;
}

TEST_F(AccessGrantTest, EachAnswerOfPolkitAndTheHelperIsToldApart)
{
    struct Case {
        const char *name;
        std::string pkexecBody;  // empty: no pkexec at all
        AccessGrant outcome;
        QString detail;
    };
    const Case cases[] = {
        {"dismissed", "exit 126", AccessGrant::Cancelled, ""},
        {"no agent", "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127",
         AccessGrant::Refused, "Error executing command as another user: No authentication agent found."},
        {"helper fails", "echo '无法写入 x' >&2; exit 3", AccessGrant::HelperFailed, "无法写入 x"},
        {"udev fails", "exit 4", AccessGrant::HelperFailed, ""},
        {"killed", "kill -9 $$", AccessGrant::HelperFailed, ""},
        {"no pkexec", "", AccessGrant::NoPolkit, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString pkexec = c.pkexecBody.empty() ? QString::fromStdString(folder.path() + "/absent")
                                                    : Script(std::string("pkexec-") + c.name, c.pkexecBody);
        const AccessGrantResult result = GrantDeviceAccess(pkexec, QStringLiteral(HELPER_UNDER_ROOT), 0x1209, 1);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.detail, c.detail);
    }
    EXPECT_EQ(GrantDeviceAccess(QString(), QStringLiteral(HELPER_UNDER_ROOT), 1, 1).outcome, AccessGrant::NoPolkit);
    EXPECT_EQ(GrantDeviceAccess(Script("pkexec", "exit 0"), QString(), 1, 1).outcome, AccessGrant::NoHelper);
}

TEST_F(AccessGrantTest, PkexecIsGivenTheHelperAndTheIdsAsFourHexDigits)
{
    const std::string seen = folder.path() + "/arguments";
    const QString pkexec = Script("pkexec", "printf '%s|' \"$@\" >" + seen);
    ASSERT_EQ(GrantDeviceAccess(pkexec, QStringLiteral("/usr/libexec/x/grant-access"), 0x00AB, 0x0001).outcome,
              AccessGrant::Added);
    std::ifstream in(seen);
    std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arguments, "/usr/libexec/x/grant-access|00ab|0001|");
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
