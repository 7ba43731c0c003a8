// Exclusive files: one opener at a time, positioned reads and writes, and a
// created file never emptied under another opener.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/exclusive_file.h"
#include "platform/random_bytes.h"
#include "tests/support/test_support.h"

using qp::platform::ExclusiveFile;
using qp::platform::FileAccess;

namespace {
// Copies the characters without a terminating zero, so "abcdef" becomes six bytes.
std::vector<std::uint8_t> bytes(const std::string &text) { return {text.begin(), text.end()}; }
} // namespace

TEST(ExclusiveFile, SecondOpenerIsRefusedUntilTheFirstCloses) {
    qp::test::TempDir dir;
    std::string path = dir.file("held.bin");
    qp::test::writeFile(path, "kept contents");
    auto first = ExclusiveFile::open(path, FileAccess::ReadExisting);
    ASSERT_TRUE(first.ok()) << first.message();

    // Even an opener that only reads shuts out the others, whatever access they ask for.
    // CreateTruncate is among them to show that emptying the file waits until it is held.
    for (auto access : {FileAccess::ReadExisting, FileAccess::ReadWriteExisting, FileAccess::CreateTruncate})
        EXPECT_FALSE(ExclusiveFile::open(path, access).ok());
    EXPECT_EQ(qp::test::readFile(path), "kept contents") << "a refused creation must not empty the file";

    // The first object is still in scope, so it is close() and not its destructor that lets the
    // next opener in.
    ASSERT_TRUE(first->close().ok());
    EXPECT_TRUE(ExclusiveFile::open(path, FileAccess::ReadWriteExisting).ok());
}

TEST(ExclusiveFile, PositionedWritesReadsAndShortReads) {
    qp::test::TempDir dir;
    std::string path = dir.file("data.bin");
    EXPECT_FALSE(ExclusiveFile::open(path, FileAccess::ReadWriteExisting).ok()) << "must exist";
    auto file = ExclusiveFile::open(path, FileAccess::CreateTruncate);
    ASSERT_TRUE(file.ok()) << file.message();

    ASSERT_TRUE(file->writeAt(0, bytes("abcdef")).ok());
    // Overwrites offsets 2 and 3 in place, giving "abXYef", so the size stays 6.
    ASSERT_TRUE(file->writeAt(2, bytes("XY")).ok());
    EXPECT_EQ(*file->size(), 6u);

    std::vector<std::uint8_t> out(4);
    ASSERT_TRUE(file->readExactAt(1, out).ok());
    EXPECT_EQ(std::string(out.begin(), out.end()), "bXYe");
    // Only "ef" is left from offset 4, so the four-byte buffer gets two bytes and the count says
    // so. readExactAt treats the same range as an error.
    auto got = file->readAt(4, out);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, 2u);
    EXPECT_FALSE(file->readExactAt(4, out).ok()) << "a read past the end is a failure";

    ASSERT_TRUE(file->truncate(3).ok());
    EXPECT_EQ(*file->size(), 3u);
    ASSERT_TRUE(file->close().ok());
    EXPECT_EQ(qp::test::readFile(path), "abX");
}

TEST(RandomBytes, FillsTheBufferAndDiffersBetweenCalls) {
    std::vector<std::uint8_t> a(32), b(32);
    ASSERT_TRUE(qp::platform::randomBytes(a).ok());
    ASSERT_TRUE(qp::platform::randomBytes(b).ok());
    // Both buffers start as zeros, so calls that reported success without writing would leave them
    // equal. Two random 32-byte values match by chance once in 2^256.
    EXPECT_NE(a, b);
}
