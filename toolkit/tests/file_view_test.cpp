// The readers' buffered view of a caller's file: lines with their limits,
// going back within what was read ahead, and the file left where the view
// stopped, so that the caller (or a routine reading the file directly)
// goes on at the right byte; a pipe is read without reading ahead.
#include "toolkit/file_view.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qp::toolkit {
namespace {

std::FILE *fileWith(const std::string &bytes) {
    std::FILE *file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    return file;
}

std::string line(FileView &view, std::size_t limit = 100, bool dropRest = true) {
    std::string out;
    bool ended = false;
    return view.readLine(out, limit, dropRest, ended) ? out : "<end>";
}

TEST(FileView, ReadsLinesAcrossBlocksWithNulBytesAndLimits) {
    // Lines longer than the first block, a NUL inside a line, a last line
    // without a line feed.
    const std::string longLine(5000, 'x');
    std::FILE *file = fileWith(longLine + std::string("\nA\0B\n", 5) + std::string(3000, 'y') + "\nlast");
    FileView view(file);
    EXPECT_EQ(line(view, 10000), longLine);
    EXPECT_EQ(line(view), std::string("A\0B", 3));
    EXPECT_EQ(line(view, 10), std::string(10, 'y')); // the rest is taken and dropped
    EXPECT_EQ(line(view), "last");
    EXPECT_EQ(line(view), "<end>");
    std::fclose(file);
}

TEST(FileView, KeepsTheRestOfALongLineWhenAsked) {
    std::FILE *file = fileWith("abcdefgh\nnext\n");
    FileView view(file);
    std::string out;
    bool ended = true;
    ASSERT_TRUE(view.readLine(out, 3, false, ended));
    EXPECT_EQ(out, "abc");
    EXPECT_FALSE(ended);
    EXPECT_EQ(line(view), "defgh");
    EXPECT_EQ(line(view), "next");
    std::fclose(file);
}

TEST(FileView, TheFileGoesOnWhereTheViewStopped) {
    std::FILE *file = fileWith("one\ntwo\nthree\nfour\n");
    {
        FileView view(file);
        EXPECT_EQ(line(view), "one");
        const long second = view.tell();
        EXPECT_EQ(second, 4);
        EXPECT_EQ(line(view), "two");
        EXPECT_EQ(line(view), "three");
        ASSERT_TRUE(view.seek(second)); // back within what was read ahead
        EXPECT_EQ(line(view), "two");
    }
    char text[16] = "";
    ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
    EXPECT_STREQ(text, "three\n");

    // A routine that reads the file itself between sync() and reattach().
    FileView view(file);
    EXPECT_EQ(view.get(), 'f');
    view.sync();
    EXPECT_EQ(std::fgetc(file), 'o');
    view.reattach();
    EXPECT_EQ(line(view), "ur");
    std::fclose(file);
}

TEST(FileView, ReadsAPipeWithoutReadingAhead) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string bytes = "first\nsecond\n";
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    std::FILE *file = fdopen(ends[0], "rb");
    ASSERT_NE(file, nullptr);
    {
        FileView view(file);
        EXPECT_EQ(view.tell(), -1);
        EXPECT_EQ(line(view), "first");
    }
    char text[16] = "";
    ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
    EXPECT_STREQ(text, "second\n");
    std::fclose(file);
}

} // namespace
} // namespace qp::toolkit
