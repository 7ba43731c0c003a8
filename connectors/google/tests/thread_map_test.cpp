// The thread map of /D320 and its file: a key's first entry wins, the file
// gives at most 250,000 entries, lines without a ";" are passed over, and
// what is written reads back the same.
#include <gtest/gtest.h>

#include <string>

#include "connectors/google/thread_map.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

TEST(ThreadMap, AKeysFirstEntryWins) {
    ThreadMap map;
    EXPECT_TRUE(map.append("conversation-a", "thread-1"));
    EXPECT_TRUE(map.append("conversation-a", "thread-2"));
    EXPECT_FALSE(map.append("", "thread-3"));
    EXPECT_FALSE(map.append("conversation-b", std::string(256, 't')));
    ASSERT_NE(map.find("conversation-a"), nullptr);
    EXPECT_EQ(*map.find("conversation-a"), "thread-1");
    EXPECT_EQ(map.find("conversation-b"), nullptr);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_FALSE(map.append("conversation-c", "thread-4", 2));
}

TEST(ThreadMap, FileOfAQuarterMillionLinesLoadsThemAll) {
    test::TempDir dir;
    std::string text = "no semicolon here\r\n";
    for (int i = 0; i < 250'000; ++i)
        text += "key" + std::to_string(i) + ";thread" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    text += "one;too many\n";
    test::writeFile(dir.file("job.thr"), text);
    ThreadMap map;
    EXPECT_EQ(readThreadFile(map, dir.file("job.thr")), 250'000);
    EXPECT_EQ(map.size(), 250'000u);
    ASSERT_NE(map.find("key249999"), nullptr);
    EXPECT_EQ(*map.find("key249999"), "thread249999");
    EXPECT_EQ(*map.find("key1"), "thread1");
    EXPECT_EQ(map.find("one"), nullptr);
    // Full: the writer adds no conversation.
    EXPECT_FALSE(map.append("new", "thread"));

    ASSERT_TRUE(writeThreadFile(map, dir.file("again.thr")));
    ThreadMap back;
    EXPECT_EQ(readThreadFile(back, dir.file("again.thr")), 250'000);
    EXPECT_EQ(back.entries(), map.entries());
    EXPECT_EQ(readThreadFile(back, dir.file("absent.thr")), -1);
}

} // namespace
} // namespace qp::google
