// The access helper, in its test build, against a temporary root folder with
// a udevadm that records how it was called.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "TempDir.h"

namespace {

const std::string kRules = "/etc/udev/rules.d/70-zq640debugtool-local.rules";
const std::string kHeader = "# USB devices given to the user at the seat by ZQ640DebugTool, one line each.\n";

std::string Rule(const std::string &vendor, const std::string &product)
{
    return "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + vendor +
           "\", ATTR{idProduct}==\"" + product + "\", TAG+=\"uaccess\"\n";
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class GrantAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root.path().empty());
        std::filesystem::create_directories(root.path() + "/etc/udev");
        std::filesystem::create_directories(root.path() + "/usr/bin");
        const std::string udevadm = root.path() + "/usr/bin/udevadm";
        std::ofstream(udevadm) << "#!/bin/sh\necho \"$*\" >>\"$(dirname \"$0\")/../../udevadm.log\"\n";
        std::filesystem::permissions(udevadm, std::filesystem::perms::owner_all);
    }

    void Start(QProcess &helper, const QStringList &arguments, const char *program = HELPER_UNDER_ROOT)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZQ640_GRANT_TEST_ROOT"), QString::fromStdString(root.path()));
        helper.setProcessEnvironment(environment);
        helper.start(QString::fromLatin1(program), arguments);
    }
    int Run(const QStringList &arguments, const char *program = HELPER_UNDER_ROOT)
    {
        QProcess helper;
        Start(helper, arguments, program);
        if (!helper.waitForFinished(10000))
            return -1;
        errors = QString::fromUtf8(helper.readAllStandardError()).toStdString();
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    }
    std::string Rules() { return ReadFile(root.path() + kRules); }
    std::string UdevCalls() { return ReadFile(root.path() + "/udevadm.log"); }

    TempDir root{"grant_access"};
    std::string errors;
};

TEST_F(GrantAccess, WritesOneUaccessLineReloadsUdevAndTriggersTheDevice)
{
    ASSERT_EQ(Run({"04D8", "fe3c"}), 0) << errors;
    EXPECT_EQ(Rules(), kHeader + Rule("04d8", "fe3c"));
    EXPECT_EQ(UdevCalls(), "control --reload\n"
                           "trigger --action=change --subsystem-match=usb --attr-match=idVendor=04d8 "
                           "--attr-match=idProduct=fe3c\n");
    struct stat status {};
    ASSERT_EQ(stat((root.path() + kRules).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(GrantAccess, ARepeatAddsNoLineButReappliesAndAnotherDeviceIsAppended)
{
    ASSERT_EQ(Run({"04d8", "fe3c"}), 0) << errors;
    EXPECT_EQ(Run({"04D8", "FE3C"}), 10) << errors;
    EXPECT_EQ(Rules(), kHeader + Rule("04d8", "fe3c"));
    EXPECT_EQ(Run({"1209", "0001"}), 0) << errors;
    EXPECT_EQ(Rules(), kHeader + Rule("04d8", "fe3c") + Rule("1209", "0001"));
    const std::string calls = UdevCalls();
    size_t reloads = 0;
    for (size_t at = calls.find("control --reload"); at != std::string::npos; at = calls.find("control --reload", at + 1))
        ++reloads;
    EXPECT_EQ(reloads, 3u);
}

TEST_F(GrantAccess, AHandEditedFileKeepsItsLines)
{
    std::filesystem::create_directories(root.path() + "/etc/udev/rules.d");
    std::ofstream(root.path() + kRules) << "# mine\nSUBSYSTEM==\"usb\", TAG+=\"uaccess\"";  // no line end
    ASSERT_EQ(Run({"04d8", "fe3c"}), 0) << errors;
    EXPECT_EQ(Rules(), "# mine\nSUBSYSTEM==\"usb\", TAG+=\"uaccess\"\n" + Rule("04d8", "fe3c"));
}

TEST_F(GrantAccess, RefusesAnythingButTwoIdsOfFourHexDigits)
{
    const QStringList cases[] = {
        {},
        {"04d8"},
        {"04d8", "fe3c", "extra"},
        {"04d", "fe3c"},
        {"04d8", "fe3c0"},
        {"04g8", "fe3c"},
        {"0x04", "fe3c"},
        {"04d8 ", "fe3c"},
        {"04d8", ""},
        {"../x", "fe3c"},
        {"--root=/tmp", "fe3c"},
        {"04d8", "fe3c;"},
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(u'|').toStdString());
        EXPECT_EQ(Run(arguments), 2);
        EXPECT_NE(errors.find("四位十六进制"), std::string::npos) << errors;
        // The shipped program refuses them the same way, before touching anything.
        EXPECT_EQ(Run(arguments, HELPER), 2);
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/etc/udev/rules.d"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/udevadm.log"));
}

TEST_F(GrantAccess, WithoutUdevadmTheRuleStaysAndTheFailureIsSaid)
{
    std::filesystem::remove(root.path() + "/usr/bin/udevadm");
    EXPECT_EQ(Run({"04d8", "fe3c"}), 4);
    EXPECT_NE(errors.find("udev"), std::string::npos) << errors;
    EXPECT_EQ(Rules(), kHeader + Rule("04d8", "fe3c"));
}

TEST_F(GrantAccess, ANonRegularRulesFileIsLeftAlone)
{
    std::filesystem::create_directories(root.path() + kRules);  // a folder in its place
    EXPECT_EQ(Run({"04d8", "fe3c"}), 3);
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/udevadm.log"));
}

TEST_F(GrantAccess, HelpersRunningAtOnceLoseNoRuleAndNoneFails)
{
    // Each round asks for 8 devices at once, 4 of them twice.
    constexpr int kRounds = 20;
    constexpr int kHelpers = 12;
    constexpr int kDevices = 8;
    std::multiset<std::string> expected;
    std::map<std::string, int> added;  // rule -> helpers that said they added it
    for (int round = 0; round < kRounds; ++round) {
        QProcess helpers[kHelpers];
        QStringList ids[kHelpers];
        for (int i = 0; i < kHelpers; ++i) {
            ids[i] = {QStringLiteral("%1").arg(0x1000 + round, 4, 16, QLatin1Char('0')),
                      QStringLiteral("%1").arg(i % kDevices, 4, 16, QLatin1Char('0'))};
            if (i < kDevices)
                expected.insert(Rule(ids[i][0].toStdString(), ids[i][1].toStdString()));
            Start(helpers[i], ids[i]);
        }
        for (int i = 0; i < kHelpers; ++i) {
            SCOPED_TRACE(ids[i].join(u' ').toStdString());
            ASSERT_TRUE(helpers[i].waitForFinished(20000));
            const int code = helpers[i].exitStatus() == QProcess::NormalExit ? helpers[i].exitCode() : -1;
            EXPECT_TRUE(code == 0 || code == 10)
                << code << " " << QString::fromUtf8(helpers[i].readAllStandardError()).toStdString();
            if (code == 0)
                ++added[Rule(ids[i][0].toStdString(), ids[i][1].toStdString())];
        }
    }
    std::istringstream file(Rules());
    std::string header;
    std::getline(file, header);
    EXPECT_EQ(header + "\n", kHeader);
    std::multiset<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.insert(line + "\n");
    EXPECT_EQ(lines, expected);
    for (const std::string &rule : expected)
        EXPECT_EQ(added[rule], 1) << rule;
    // No temporary file is left behind; the lock stays for the next run.
    std::set<std::string> entries;
    for (const auto &entry : std::filesystem::directory_iterator(root.path() + "/etc/udev/rules.d"))
        entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{".70-zq640debugtool-local.rules.lock", "70-zq640debugtool-local.rules"}));
}

TEST_F(GrantAccess, ARulesPathThatIsNoRegularFileIsRefusedAtOnceAndLeftAsItIs)
{
    namespace fs = std::filesystem;
    const std::string path = root.path() + kRules;
    const std::string elsewhere = root.path() + "/elsewhere.rules";
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *called;     // what the message calls it
        std::string elsewhere;  // what is at the link's target afterwards; empty: nothing
    };
    const Case cases[] = {
        {"folder", [&] { fs::create_directory(path); }, "文件夹", ""},
        {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "命名管道", ""},
        // Opening it would not block, and reading it gives nothing: only its kind tells.
        {"character device", [&] { ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0); }, "设备文件", ""},
        {"link to a file",
         [&] {
             std::ofstream(elsewhere) << "# theirs\n";
             fs::create_symlink(elsewhere, path);
         },
         "符号链接", "# theirs\n"},
        {"dangling link", [&] { fs::create_symlink(elsewhere, path); }, "符号链接", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.path() + "/etc/udev/rules.d");
        fs::remove(elsewhere);
        fs::create_directories(root.path() + "/etc/udev/rules.d");
        c.make();
        const fs::file_type before = fs::symlink_status(path).type();
        EXPECT_EQ(Run({"04d8", "fe3c"}), 3);  // -1: it hung
        EXPECT_NE(errors.find(kRules), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.called), std::string::npos) << errors;
        EXPECT_EQ(errors.find("File exists"), std::string::npos) << errors;
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        EXPECT_EQ(fs::exists(elsewhere) ? ReadFile(elsewhere) : "", c.elsewhere);
        EXPECT_FALSE(fs::exists(root.path() + "/udevadm.log"));
    }
}

// A line udev reads as the rule is the rule; one it skips or joins to
// another is not, and a new rule never becomes part of an unfinished line.
TEST_F(GrantAccess, TheRuleIsFoundAndAddedAsUdevReadsTheFile)
{
    const std::string rule = Rule("04d8", "fe3c");
    const std::string bare = rule.substr(0, rule.size() - 1);
    struct Case {
        const char *name;
        std::string before;
        int code;
        std::string after;
    };
    const Case cases[] = {
        {"CR LF", "# mine\r\n" + bare + "\r\n", 10, "# mine\r\n" + bare + "\r\n"},
        {"CR LF, no line end after the rule", "# mine\r\n" + bare + "\r", 10, "# mine\r\n" + bare + "\r"},
        {"CR LF without the rule", "# mine\r\n", 0, "# mine\r\n" + rule},
        {"indented", "  " + bare + "\n", 10, "  " + bare + "\n"},
        {"commented out", "# " + bare + "\n", 0, "# " + bare + "\n" + rule},
        {"last line continued", "# mine\nATTR{idVendor}==\"1209\", \\\n", 0,
         "# mine\n" + rule + "ATTR{idVendor}==\"1209\", \\\n"},
        {"continued, CR LF", "A \\\r\n", 0, rule + "A \\\r\n"},
        {"continued, no line end", "# mine\nA \\", 0, "# mine\n" + rule + "A \\\n"},
        {"continued over lines", "X\nA \\\nB \\\n", 0, "X\n" + rule + "A \\\nB \\\n"},
        {"continued across a comment", "A \\\n# note\n", 0, rule + "A \\\n# note\n"},
        {"continuation ended by an empty line", "A \\\n\n", 0, "A \\\n\n" + rule},
        {"the rule continuing another line", "A \\\n" + rule, 0, "A \\\n" + rule + rule},
        {"a comment ending in a backslash", "# see \\\n", 0, "# see \\\n" + rule},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root.path() + "/etc/udev/rules.d");
        std::filesystem::create_directories(root.path() + "/etc/udev/rules.d");
        std::ofstream(root.path() + kRules, std::ios::binary) << c.before;
        EXPECT_EQ(Run({"04d8", "fe3c"}), c.code) << errors;
        EXPECT_EQ(Rules(), c.after);
        EXPECT_EQ(Run({"04d8", "fe3c"}), 10) << errors;
        EXPECT_EQ(Rules(), c.after);
    }
}

}  // namespace
