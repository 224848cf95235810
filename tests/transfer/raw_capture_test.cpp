// The raw capture file: the bytes of every packet, one after another, and a
// failed write never leaves part of a packet or goes unreported.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "RawCapture.h"
#include "TempDir.h"

namespace {

std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RawCapture, KeepsEveryPacketsBytesInOrderAndEmptiesAnOldFile)
{
    TempDir dir("raw_capture");
    const std::string path = dir.path() + "/in.bin";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before Open and must be gone afterwards.
    std::ofstream(path) << "older run";
    RawCapture raw;
    ASSERT_TRUE(raw.Open(path.c_str())) << raw.Error();
    const uint8_t first[] = {0x00, 0xFF, 0x0A};
    const uint8_t second[] = {0x0D, 0x0A};
    EXPECT_TRUE(raw.Take(first, sizeof first));
    EXPECT_TRUE(raw.Take(second, 0));  // a zero-length packet adds nothing
    EXPECT_TRUE(raw.Take(second, sizeof second));
    EXPECT_TRUE(raw.Close());
    // The length is given because the first byte is zero and would end a plain C string.
    EXPECT_EQ(FileBytes(path), std::string("\x00\xFF\x0A\x0D\x0A", 5));
}

TEST(RawCapture, AFullDiskIsReportedAtTheFirstPacketAndFromThenOn)
{
    RawCapture raw;
    // /dev/full opens normally but fails writes with ENOSPC. Take must report that for a mere
    // three bytes, so they may not wait in a buffer until Close.
    ASSERT_TRUE(raw.Open("/dev/full")) << raw.Error();
    const uint8_t packet[] = {1, 2, 3};
    EXPECT_FALSE(raw.Take(packet, sizeof packet));
    EXPECT_EQ(raw.Error(), "No space left on device");
    EXPECT_FALSE(raw.Take(packet, sizeof packet));
    EXPECT_FALSE(raw.Close());
}

TEST(RawCapture, AFileThatCannotBeMadeSaysWhy)
{
    RawCapture raw;
    EXPECT_FALSE(raw.Open("/nonexistent-folder/in.bin"));
    EXPECT_EQ(raw.Error(), "No such file or directory");
    // After a failed Open a packet must be refused, so a caller who missed the first failure still
    // learns that nothing was saved.
    const uint8_t packet[] = {1};
    EXPECT_FALSE(raw.Take(packet, sizeof packet));
}

}  // namespace
