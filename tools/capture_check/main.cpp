// zq640-capture-check [--shared] [--allow-unterminated] FILE...
// zq640-capture-check --print FILE
// Exit code 0 when every file is sound, 1 at a fault, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CaptureCheck.h"
#include "CapturePrint.h"

namespace {

constexpr char kProgram[] = "zq640-capture-check";

constexpr char kHelp[] =
    "用法：zq640-capture-check [选项] 文件...\n"
    "      zq640-capture-check --print 文件\n"
    "检查 ZQ640DebugTool 与 zq640ctl 写的记录文件：每个文件的格式、记录序号与长度，\n"
    "每个文件一行结果，有错时给出第一处错误的字节偏移。\n"
    "记录文件是 GBK 编码、CR LF 换行的文本；--print 把它转成 UTF-8、LF 换行写到标准输出。\n"
    "\n"
    "选项：\n"
    "  --shared              记录序号只在一次运行内逐一递增（几个进程或几个记录文件共用序号）\n"
    "  --allow-unterminated  写入进程被杀掉时，运行可以没有结尾的“**”\n"
    "  --print               不检查，把文件转成 UTF-8、LF 换行写到标准输出\n"
    "  -h, --help            显示帮助\n"
    "  -v, --version         显示版本信息\n"
    "\n"
    "退出码：\n"
    "  0  每个文件都完好（--print：已全部写出）\n"
    "  1  有文件有错（--print：文件读不了或含有不是 GBK 的字节）\n"
    "  2  命令行用法错误\n";

int UsageError(const char *what, const char *argument)
{
    std::fprintf(stderr, "%s: %s%s，见 --help\n", kProgram, what, argument);
    return 2;
}

int Print(const char *file)
{
    std::string bytes, error;
    if (!ReadCaptureBytes(file, bytes, error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    const CapturePrintResult result = CaptureTextAsUtf8(bytes);
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    if (std::fflush(stdout) != 0)
        return 1;
    if (!result.ok) {
        std::fprintf(stderr, "%s: %s 偏移 %zu 处的字节不是 GBK 文本\n", kProgram, file, result.faultOffset);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    CaptureCheckOptions options;
    bool print = false;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", kProgram, ZQ_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--shared") == 0)
            options.shared = true;
        else if (std::strcmp(argv[i], "--allow-unterminated") == 0)
            options.allowUnterminated = true;
        else if (std::strcmp(argv[i], "--print") == 0)
            print = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return UsageError("未知的选项 ", argv[i]);
        else
            files.push_back(argv[i]);
    }
    if (files.empty())
        return UsageError("缺少文件", "");
    if (print) {
        if (files.size() != 1 || options.shared || options.allowUnterminated)
            return UsageError("--print 只接受一个文件，不与其他选项同用", "");
        return Print(files[0]);
    }
    int status = 0;
    for (const char *file : files) {
        const CaptureCheckResult result = CheckCaptureFile(file, options);
        std::printf("%s: %s\n", file, DescribeCaptureCheck(result).c_str());
        if (!result.ok)
            status = 1;
    }
    return status;
}
