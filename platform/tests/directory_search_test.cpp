// Directory search: the wildcard rules as a table, then searches of a real
// folder (hidden entries, folders, order, missing and unreadable folders,
// creation times).
#include "platform/directory_search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

// Matching ignores case, and the dot before an extension is literal, so "eml" does not fit
// "*.EML". The exceptions are "*.*", which also takes names with no dot such as "README", and a
// pattern ending in a dot, which fits a name without one: "A*." takes "abc".
TEST(Wildcard, MatchesLikeTheFileConnectorsExpect) {
    struct Case {
        const char *pattern, *name;
        bool matches;
    };
    // A question mark takes exactly one character: "a?c.txt" fits "ABC.TXT" but not "ac.txt". A
    // star may have to run past an early match: in "x.mim.MIM" it must take "x.mim", because
    // stopping at the first ".mim" leaves ".MIM" over. "xxaxxcxxb" fails "*a*b*c" since its only c
    // comes before the b.
    const Case cases[] = {
        {"*.EML", "note.eml", true},
        {"*.EML", "NOTE.Eml", true},
        {"*.EML", "note.emlx", false},
        {"*.EML", "eml", false},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*", "anything", true},
        {"*.EML", ".", false},
        {"a?c.txt", "ABC.TXT", true},
        {"a?c.txt", "ac.txt", false},
        {"*.MIM", "x.mim.MIM", true},
        {"*.IML", "x.iml.bak", false},
        {"*a*b*c", "xxaxxbxxc", true},
        {"*a*b*c", "xxaxxcxxb", false},
        {"*.", "MSG00001", true}, // an empty extension: names without a dot
        {"*.", "note.eml", false},
        {"*.", "trailing.", true},
        {"A*.", "abc", true},
        {"A*.", "bcd", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildcardMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// Keeps the order of the entries, so comparing the result with a list checks the sorting as well
// as the set of names.
std::vector<std::string> namesOf(const std::vector<DirectoryEntry> &entries) {
    std::vector<std::string> names;
    for (const auto &e : entries)
        names.push_back(e.name);
    return names;
}

TEST(DirectorySearch, ListsMatchesInNameOrderWithTheirKinds) {
    test::TempDir dir;
    // Names are appended straight to dir.path(), which therefore has to end in a separator. The
    // one-byte contents give the size checked below.
    for (const char *name : {"b.eml", "A.EML", "c.txt", ".hidden.eml", "noext"})
        test::writeFile(dir.path() + name, "x");
    std::filesystem::create_directory(dir.path() + "Sub.eml");

    auto eml = searchDirectory(dir.path(), "*.eml");
    ASSERT_TRUE(eml.ok()) << eml.message();
    // The order ignores case: by byte value "Sub.eml" would come before "b.eml". The indexes below
    // depend on this order.
    EXPECT_EQ(namesOf(*eml), (std::vector<std::string>{".hidden.eml", "A.EML", "b.eml", "Sub.eml"}));
    EXPECT_TRUE((*eml)[0].isHidden);
    EXPECT_FALSE((*eml)[1].isHidden);
    EXPECT_TRUE((*eml)[3].isDirectory);
    EXPECT_EQ((*eml)[1].size, 1u);

    auto all = searchPath(dir.path() + "*.*");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(namesOf(*all),
              (std::vector<std::string>{".", "..", ".hidden.eml", "A.EML", "b.eml", "c.txt", "noext", "Sub.eml"}));
    // A leading dot marks ".hidden.eml" as hidden, but "." itself is not.
    EXPECT_FALSE((*all)[0].isHidden);
    EXPECT_TRUE((*all)[0].isDirectory);
}

// Links are described by what they lead to and marked as links; one that
// leads nowhere is still listed; a FIFO or socket is special; the device
// and inode numbers tell two names of one thing.
TEST(DirectorySearch, LinksSpecialFilesAndIdentities) {
    test::TempDir dir;
    test::writeFile(dir.path() + "file.eml", "x");
    std::filesystem::create_directory(dir.path() + "folder");
    // A relative link target is resolved from the folder that holds the link, so "file.eml" means
    // the file written above.
    std::filesystem::create_symlink("file.eml", dir.path() + "link.eml");
    std::filesystem::create_directory_symlink("folder", dir.path() + "folder-link");
    std::filesystem::create_symlink("missing", dir.path() + "gone.eml");
    // Opening a FIFO for reading normally waits for a writer, so a search that opened its entries
    // to describe them could hang here.
    ASSERT_EQ(::mkfifo((dir.path() + "pipe.eml").c_str(), 0600), 0);

    auto entries = searchDirectory(dir.path(), "*");
    ASSERT_TRUE(entries.ok()) << entries.message();
    std::vector<std::string> described;
    // Joins the name and the flags that are set into one string, so a flag set wrongly shows up in
    // the comparison as much as one left out.
    for (const DirectoryEntry &e : *entries)
        described.push_back(e.name + (e.isDirectory ? " dir" : "") + (e.isSymbolicLink ? " link" : "") +
                            (e.isBrokenLink ? " broken" : "") + (e.isSpecial ? " special" : ""));
    EXPECT_EQ(described, (std::vector<std::string>{". dir", ".. dir", "file.eml", "folder dir", "folder-link dir link",
                                                   "gone.eml link broken", "link.eml link", "pipe.eml special"}));
    const DirectoryEntry &file = (*entries)[2], &link = (*entries)[6];
    // Without this check, the inode comparison below would also pass if both numbers had been left
    // at zero.
    EXPECT_NE(file.inode, 0u);
    EXPECT_EQ(file.device, link.device);
    EXPECT_EQ(file.inode, link.inode);

    // The trailing slash is accepted and the link is followed, so the inode is that of "folder",
    // entry 3.
    auto folder = describePath(dir.path() + "folder-link/");
    ASSERT_TRUE(folder.ok()) << folder.message();
    EXPECT_TRUE(folder->isDirectory);
    EXPECT_EQ(folder->inode, (*entries)[3].inode);
    // A search lists a broken link, but describing its path directly fails.
    EXPECT_FALSE(describePath(dir.path() + "gone.eml").ok());
}

TEST(DirectorySearch, EmptyMissingAndUnreadableFolders) {
    test::TempDir dir;
    // No match in an existing folder is a success with an empty list, which callers can tell from
    // a missing folder.
    auto none = searchDirectory(dir.path(), "*.EML");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // An existing folder always has entries for "*.*".
    auto dots = searchDirectory(dir.path(), "*.*");
    ASSERT_TRUE(dots.ok());
    // The two entries are "." and "..".
    EXPECT_EQ(dots->size(), 2u);

    auto missing = searchDirectory(dir.path() + "absent/", "*.*");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().code(), DirectoryNotFound);
    EXPECT_NE(missing.message().find("absent"), std::string::npos);

    test::writeFile(dir.path() + "file", "x");
    // A plain file given as the folder gets the same code as a missing one.
    EXPECT_EQ(searchDirectory(dir.path() + "file", "*").status().code(), DirectoryNotFound);

    if (::geteuid() != 0) { // root reads any folder
        std::filesystem::create_directory(dir.path() + "locked");
        ::chmod((dir.path() + "locked").c_str(), 0);
        // EXPECT lets the test go on after a wrong code, so the folder's permissions are still
        // restored.
        EXPECT_EQ(searchDirectory(dir.path() + "locked", "*").status().code(), DirectoryNotReadable);
        ::chmod((dir.path() + "locked").c_str(), 0700);
    }
}

TEST(DirectorySearch, CreationTimeIsTheBirthTimeOrTheLastWriteTime) {
    test::TempDir dir;
    test::writeFile(dir.path() + "m.eml", "x");
    auto entries = searchDirectory(dir.path(), "*.eml");
    ASSERT_TRUE(entries.ok());
    // Has to stop the test on failure, because front() on an empty vector is undefined.
    ASSERT_EQ(entries->size(), 1u);
    const DirectoryEntry &e = entries->front();
    // The file was made after its folder and before it was written, by the
    // file system's clock (the only one these times come from).
    auto folderCreated = fileCreationTicks(dir.path());
    ASSERT_TRUE(folderCreated.ok());
    // One second of slack is allowed in both comparisons: a creation time 0.4 seconds after the
    // last write passes, one 1.1 seconds after it does not.
    EXPECT_LE(e.creationTicks, e.lastWriteTicks + kTicksPerSecond);
    EXPECT_GE(e.creationTicks + kTicksPerSecond, *folderCreated);
    auto created = fileCreationTicks(dir.path() + "m.eml");
    ASSERT_TRUE(created.ok());
    // Both calls describe the same file, so the values must agree exactly, with no slack.
    EXPECT_EQ(*created, e.creationTicks);
    EXPECT_FALSE(fileCreationTicks(dir.path() + "none").ok());
}

} // namespace
} // namespace qp::platform
