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

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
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

// What is at a path, in the words of a refusal.
const char *KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "文件夹";
    if (S_ISLNK(mode))
        return "符号链接";
    if (S_ISFIFO(mode))
        return "命名管道";
    if (S_ISSOCK(mode))
        return "套接字";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "设备文件";
    return "特殊文件";
}

bool Failed(const char *doing, const char *path)
{
    std::fprintf(stderr, "无法%s %s：%s\n", doing, path, std::strerror(errno));
    return false;
}

bool NotRegular(const char *path, mode_t mode)
{
    std::fprintf(stderr, "%s 是%s，不是普通文件；未作改动\n", path, KindOf(mode));
    return false;
}

// The rules as they are, empty when there is no file. Only a regular file is
// read: a FIFO would block the open, and root must not follow a link.
bool ReadRules(const std::string &path, std::string &text)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return errno == ENOENT || Failed("读取", kRulesFile);
    if (!S_ISREG(status.st_mode))
        return NotRegular(kRulesFile, status.st_mode);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failed("读取", kRulesFile);
    bool ok = fstat(fd, &status) == 0;
    if (ok && !S_ISREG(status.st_mode))
        ok = NotRegular(kRulesFile, status.st_mode);
    char buffer[4096];
    for (ssize_t n; ok && (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 || Failed("读取", kRulesFile);
        if (ok)
            text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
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
    if (ok && !S_ISREG(status.st_mode))
        ok = NotRegular(shownPath, status.st_mode);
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

// Where the rule stands in the file, read as udev reads it: a line may end in
// CR LF, leading blanks are skipped, a line starting with '#' is skipped, and
// a line ending in '\' goes on in the next one that is not a comment, up to
// an empty line.
struct RulePlace {
    bool found = false;  // on a line of its own
    size_t insertAt = 0;  // where to add it otherwise
};

RulePlace PlaceRule(const std::string &text, std::string_view rule)
{
    RulePlace place;
    bool continued = false;
    size_t continuedFrom = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > start && text[end - 1] == '\r')
            --end;
        std::string_view line(text.data() + start, end - start);
        line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
        if (line.empty() || line.front() != '#') {
            if (!continued && line == rule)
                place.found = true;
            const bool goesOn = !line.empty() && line.back() == '\\';
            if (goesOn && !continued)
                continuedFrom = start;
            continued = goesOn;
        }
        start = next;
    }
    // udev ignores a line still going on at the end of the file; the rule
    // goes before it, so that it neither joins that line nor ends it.
    place.insertAt = continued ? continuedFrom : text.size();
    return place;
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
    bool ok = ReadRules(file, rules);
    if (ok) {
        if (rules.empty())
            rules = kHeader;
        else if (rules.back() != '\n')
            rules += '\n';
        const RulePlace place = PlaceRule(rules, line);
        alreadyThere = place.found;
        if (!alreadyThere)
            ok = WriteWhole(folder, file, rules.insert(place.insertAt, line + "\n"));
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
