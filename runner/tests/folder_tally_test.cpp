// The per-folder counts of a drive migration: exact names, the order of the
// report, the name's length limit and the limit on folders.
#include "runner/folder_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qp::runner {
namespace {

std::vector<std::string> namesOf(const FolderTally &tally) {
    std::vector<std::string> names;
    for (const FolderTallyEntry &entry : tally.entries())
        names.push_back(entry.name);
    return names;
}

TEST(FolderTally, ExactNamesInTheOrderMade) {
    FolderTally tally;
    bool added = false;
    FolderTallyEntry *docs = tally.findOrAdd("docs", added);
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(added);
    docs->copied = 2;
    for (const char *name : {"Docs", "docs/", "docs ", "old", "docs"})
        ASSERT_NE(tally.findOrAdd(name, added), nullptr) << name;
    EXPECT_FALSE(added) << "docs was there";
    EXPECT_EQ(namesOf(tally), (std::vector<std::string>{"docs", "Docs", "docs/", "docs ", "old"}));
    EXPECT_EQ(tally.find("docs"), docs) << "entries stay where they are";
    EXPECT_EQ(tally.find("docs")->copied, 2);
    EXPECT_EQ(tally.find("DOCS"), nullptr);

    FolderTally moved = std::move(tally);
    EXPECT_EQ(moved.find("docs"), docs) << "a move keeps the entries";
    moved.clear();
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(moved.find("docs"), nullptr);
}

// Names are cut to 1023 bytes, never inside a UTF-8 character, so two
// paths that differ only beyond the cut share one entry.
TEST(FolderTally, LongNamesAreCut) {
    FolderTally tally;
    std::string start(1022, 'a');
    bool added = false;
    FolderTallyEntry *first = tally.findOrAdd(start + "\xC3\xA9" + "x", added);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, start) << "the two-byte character does not fit";
    EXPECT_EQ(tally.findOrAdd(start + "\xC3\xA9" + "y", added), first);
    EXPECT_FALSE(added);
    EXPECT_EQ(tally.find(start + "b" + "more"), nullptr);
    EXPECT_NE(tally.findOrAdd(start + "b" + "more", added), nullptr);
    EXPECT_EQ(tally.entries().back().name, start + "b");
}

TEST(FolderTally, FullTallyMakesNoMoreEntries) {
    FolderTally tally(2);
    bool added = false;
    ASSERT_NE(tally.findOrAdd("a", added), nullptr);
    ASSERT_NE(tally.findOrAdd("b", added), nullptr);
    EXPECT_EQ(tally.findOrAdd("c", added), nullptr);
    EXPECT_FALSE(added);
    EXPECT_NE(tally.findOrAdd("a", added), nullptr) << "known folders are still found";
    EXPECT_EQ(tally.size(), 2u);
}

} // namespace
} // namespace qp::runner
