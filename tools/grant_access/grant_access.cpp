// grant-access VVVV PPPP: run as root through pkexec, lets the user at the
// seat open the USB device with these ids. Writes one uaccess line for them
// to the tool's own rules file under /etc/udev/rules.d (once), reloads udev
// and re-triggers that device. It takes nothing but the two ids: no path, no
// option, no environment.
//
// Exit codes: GrantAccessExit.h.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "GrantAccessExit.h"

namespace {

using namespace GrantAccessExit;

const char kRulesFolder[] = "/etc/udev/rules.d";
// Before 73-seat-late.rules, which turns the uaccess tag into the user's access.
const char kRulesName[] = "70-zq640debugtool-local.rules";
const char kRulesFile[] = "/etc/udev/rules.d/70-zq640debugtool-local.rules";
const char kHeader[] = "# USB devices given to the user at the seat by ZQ640DebugTool, one line each.\n";

// The folder everything is relative to: "/" as installed. The test build
// (ZQ_GRANT_ACCESS_TEST_ROOT) reads it from ZQ640_GRANT_TEST_ROOT instead;
// that build is never installed, so the shipped program reads no
// environment at all, whoever runs it and however.
std::string Root()
{
#ifdef ZQ_GRANT_ACCESS_TEST_ROOT
    const char *root = std::getenv("ZQ640_GRANT_TEST_ROOT");
    if (!root || root[0] != '/') {
        std::fputs("grant-access (test build): ZQ640_GRANT_TEST_ROOT must name a folder\n", stderr);
        std::exit(kWrongArguments);
    }
    return root;
#else
    return "";
#endif
}

// Exactly four hex digits, returned in lower case (as udev's sysfs
// attributes spell them); empty otherwise.
std::string FourHexDigits(const char *text)
{
    std::string id;
    for (const char *p = text; *p; ++p) {
        if (id.size() == 4 || !std::isxdigit(static_cast<unsigned char>(*p)))
            return "";
        id += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return id.size() == 4 ? id : "";
}

bool ReadAll(const std::string &path, std::string &text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat status {};
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char buffer[4096];
    for (ssize_t n; ok && (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

bool Failed(const char *doing, const char *path)
{
    std::fprintf(stderr, "无法%s %s：%s\n", doing, path, std::strerror(errno));
    return false;
}

// Held from reading the rules until the new ones are renamed over them, so
// that helpers run at once each add to what the one before wrote. The lock
// file stays: removing it would let two helpers lock two different files.
int LockRules(const std::string &path, const char *shownPath)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        Failed("锁定", shownPath);
        return -1;
    }
    struct stat status {};
    bool ok = fstat(fd, &status) == 0 || Failed("锁定", shownPath);
    if (ok && !S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "%s 不是普通文件\n", shownPath);
        ok = false;
    }
    while (ok && flock(fd, LOCK_EX) != 0)
        ok = errno == EINTR || Failed("锁定", shownPath);
    if (ok)
        return fd;
    close(fd);
    return -1;
}

// Replaces the file at once: udev never reads half of it. The temporary name
// is unique, and udev skips it (it does not end in .rules).
bool WriteWhole(const std::string &folder, const std::string &path, const std::string &text)
{
    std::string temporary = folder + "/." + kRulesName + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Failed("写入", kRulesFile);
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return Failed("写入", kRulesFile);
    }
    // The rename itself must last, too.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

bool HasLine(const std::string &text, const std::string &line)
{
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, line) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Adds the rule unless it stands there already; false, having said why, when
// it could not.
bool AddRule(const std::string &folder, const std::string &line, bool &alreadyThere)
{
    const std::string lockName = std::string("/.") + kRulesName + ".lock";
    const int lock = LockRules(folder + lockName, (kRulesFolder + lockName).c_str());
    if (lock < 0)
        return false;
    const std::string file = folder + "/" + kRulesName;
    std::string rules;
    bool ok = ReadAll(file, rules) || Failed("读取", kRulesFile);
    if (ok) {
        alreadyThere = HasLine(rules, line);
        if (rules.empty())
            rules = kHeader;
        else if (rules.back() != '\n')
            rules += '\n';
        if (!alreadyThere)
            ok = WriteWhole(folder, file, rules + line + "\n");
    }
    close(lock);
    return ok;
}

std::string Udevadm(const std::string &root)
{
    // /bin/udevadm on a Debian 12 that was upgraded without merged /usr.
    for (const char *path : {"/usr/bin/udevadm", "/bin/udevadm"})
        if (access((root + path).c_str(), X_OK) == 0)
            return root + path;
    return "";
}

// Runs udevadm with these arguments and a fixed environment; true when it succeeded.
bool RunUdevadm(const std::string &udevadm, std::initializer_list<std::string> arguments)
{
    std::vector<char *> argv{const_cast<char *>(udevadm.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char *environment[] = {path, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, udevadm.c_str(), nullptr, nullptr, argv.data(), environment) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string vendor = argc == 3 ? FourHexDigits(argv[1]) : "";
    const std::string product = argc == 3 ? FourHexDigits(argv[2]) : "";
    if (vendor.empty() || product.empty()) {
        std::fputs("用法：grant-access 厂商ID 设备ID（各为四位十六进制数，如 04d8 fe3c）\n", stderr);
        return kWrongArguments;
    }
    umask(022);
    const std::string root = Root();
    const std::string line = "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + vendor +
                             "\", ATTR{idProduct}==\"" + product + "\", TAG+=\"uaccess\"";

    const std::string folder = root + kRulesFolder;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "无法建立 %s：%s\n", kRulesFolder, std::strerror(errno));
        return kNotWritten;
    }
    bool alreadyThere = false;
    if (!AddRule(folder, line, alreadyThere))
        return kNotWritten;

    const std::string udevadm = Udevadm(root);
    if (udevadm.empty() || !RunUdevadm(udevadm, {"control", "--reload"}) ||
        !RunUdevadm(udevadm, {"trigger", "--action=change", "--subsystem-match=usb",
                              "--attr-match=idVendor=" + vendor, "--attr-match=idProduct=" + product})) {
        std::fputs("规则已写入，但 udev 未能重新加载（找不到 udevadm 或它出错）\n", stderr);
        return kUdevFailed;
    }
    return alreadyThere ? kAlreadyThere : kAdded;
}
