// Files read by their descriptor: bytes as they stand, in reads of any
// size, and a missing file reported as not open.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/file_reader.h"
#include "tests/support/test_support.h"

using qp::platform::FileReader;

TEST(FileReader, ReadsTheBytesInPiecesUpToTheEnd) {
    qp::test::TempDir dir;
    const std::string path = dir.file("body.txt");
    const std::string contents = std::string("line one\r\n\0two", 14) + std::string(5000, 'z');
    qp::test::writeFile(path, contents);
    FileReader file(path);
    ASSERT_TRUE(file.isOpen());
    std::string read;
    char buffer[333];
    for (long got; (got = file.read(buffer, sizeof buffer)) != 0;) {
        ASSERT_GT(got, 0);
        read.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(read, contents);
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0) << "the end stays the end";
}

TEST(FileReader, AMissingFileIsNotOpen) {
    qp::test::TempDir dir;
    FileReader file(dir.file("absent.txt"));
    EXPECT_FALSE(file.isOpen());
    char buffer[8];
    EXPECT_EQ(file.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EBADF);
}
