// The Outlook Express store stand-in: folders found or made by name,
// messages created, committed, read back in chunks, cloned and deleted,
// the injected failures and a damaged store.
#include "platform/oestore/folder_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/oestore/failure_rules.h"
#include "tests/support/test_support.h"

namespace qp::oestore {
namespace {

// Runs each test on a FolderManager opened in a temporary folder of its own, so no state passes
// between tests. A test makes or finds a folder, creates a message in it and commits it, and only
// then do the folder's count and firstMessage show it. The failure tests write the control file
// before the opening, because the rules are read when the store opens. This helper widens each
// byte to one char16_t, going through unsigned char so that 0xE9 becomes 0x00E9 and is not
// sign-extended to 0xFFE9.
std::u16string units(const std::string &bytes) {
    std::u16string out;
    for (char c : bytes)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// Gives nullptr when the opening fails, after recording the failure with its message. EXPECT is
// used because a gtest ASSERT can only stand in a function that returns void, so every caller has
// to check the pointer itself before using it.
std::unique_ptr<FolderManager> openStore(const std::string &folder) {
    auto store = FolderManager::open(folder);
    EXPECT_TRUE(store.ok()) << store.message();
    return store.ok() ? std::move(*store) : nullptr;
}

// The whole source of a message, chunk by chunk, with the chunk sizes.
std::string readSource(Message &message, std::vector<std::size_t> &sizes) {
    std::string bytes;
    for (;;) {
        auto chunk = message.sourceChunk();
        EXPECT_TRUE(chunk.ok()) << chunk.message();
        // An empty chunk marks the end of the source and is not entered in sizes. A failed chunk
        // also leaves the loop, since there is no value to read and asking again might never end.
        if (!chunk.ok() || chunk->empty())
            break;
        sizes.push_back(chunk->size());
        for (char16_t unit : *chunk) {
            // Each unit carries one byte of the source, so a value above 0xFF would lose bits in
            // the cast below.
            EXPECT_LE(unit, 0xFF);
            bytes += static_cast<char>(unit);
        }
    }
    return bytes;
}

// Names are matched within one parent only: the second "Work" under Mail gives the id of the
// first, while "Work" under the root is a folder of its own with another id.
TEST(OeStoreFolders, CreateFolderGivesTheExistingChildOfThatName) {
    test::TempDir dir;
    auto store = openStore(dir.path());
    ASSERT_TRUE(store);
    auto mail = store->createFolder(kRootFolderId, u"Mail");
    ASSERT_TRUE(mail.ok());
    auto work = store->createFolder(*mail, u"Work");
    auto again = store->createFolder(*mail, u"Work");
    auto other = store->createFolder(kRootFolderId, u"Work");
    ASSERT_TRUE(work.ok() && again.ok() && other.ok());
    EXPECT_EQ(*work, *again);
    EXPECT_NE(*work, *other);
    // The slash is an ordinary character of a folder name here, not a path separator, and the euro
    // sign (U+20AC) needs more than one byte, so names must be kept as full UTF-16 units.
    auto q1 = store->createFolder(*work, u"2024/Q1 \u00e4\u20ac");
    ASSERT_TRUE(q1.ok());

    auto root = store->rootFolder();
    ASSERT_TRUE(root.ok());
    std::vector<std::u16string> top;
    // The walk ends on a successful result that holds no folder. It gives direct children only, so
    // the "Work" below Mail and the folder inside it do not appear in the list.
    for (auto child = root->firstChild(); child.ok() && *child; child = root->nextChild())
        top.push_back(*(*child)->name());
    EXPECT_EQ(top, (std::vector<std::u16string>{u"Mail", u"Work"}));
    auto folder = store->folderById(*q1);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder->name(), u"2024/Q1 \u00e4\u20ac");
    // No folder was given the id 9999, so both looking it up and creating a child under it have to
    // fail.
    EXPECT_FALSE(store->folderById(9999).ok());
    EXPECT_FALSE(store->createFolder(9999, u"x").ok());
}

TEST(OeStoreMessages, SourceComesBackByteForByteInChunks) {
    test::TempDir dir;
    auto store = openStore(dir.path());
    ASSERT_TRUE(store);
    auto id = store->createFolder(kRootFolderId, u"Inbox");
    ASSERT_TRUE(id.ok());
    auto folder = store->folderById(*id);
    ASSERT_TRUE(folder.ok());
    std::string source = "Subject: caf\xE9\r\n\r\n";
    // After the 17 bytes of the header, the filler runs through all 256 byte values again and
    // again, including NUL and lone CR or LF, so a store that stopped at a terminator or changed
    // line ends would be noticed.
    for (int i = 0; source.size() < 150000; ++i)
        source += static_cast<char>(i % 256);
    auto created = folder->createMessage(units(source), true);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(*folder->messageCount(), 0); // not committed yet
    auto first = folder->firstMessage();
    ASSERT_TRUE(first.ok());
    // An empty folder is no error: the call succeeds and the result holds no message. The
    // uncommitted message must not be seen here either.
    EXPECT_FALSE(*first);
    ASSERT_TRUE(*created->commit());
    EXPECT_EQ(*folder->messageCount(), 1);
    EXPECT_EQ(*created->state() & kStateUnread, kStateUnread);

    auto read = folder->firstMessage();
    ASSERT_TRUE(read.ok() && *read);
    std::vector<std::size_t> sizes;
    EXPECT_EQ(readSource(**read, sizes), source);
    // The 150000 bytes come back as 64000, 64000 and 22000: full chunks first, then the rest.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{64000, 64000, source.size() - 128000}));
}

// A clone behaves like a new message: it has an id of its own and is not counted until its own
// commit, so the count goes 1, 1, 2 and falls back to 1 when the original is removed.
TEST(OeStoreMessages, CloneIntoTheFolderAndDeleteTheFirstCopy) {
    test::TempDir dir;
    auto store = openStore(dir.path());
    ASSERT_TRUE(store);
    auto id = store->createFolder(kRootFolderId, u"Inbox");
    auto folder = store->folderById(*id);
    ASSERT_TRUE(folder.ok());
    auto message = folder->createMessage(units("Subject: a\r\n\r\nbody\r\n"), false);
    ASSERT_TRUE(message.ok() && *message->commit());
    auto copy = message->clone(*id);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(*folder->messageCount(), 1);
    ASSERT_TRUE(*copy->commit());
    EXPECT_EQ(*folder->messageCount(), 2);
    ASSERT_TRUE(*message->remove(1));
    // Removing a message that is already gone is a successful call that gives false, not a failed
    // result; dereferencing it relies on that.
    EXPECT_FALSE(*message->remove(1)); // gone already
    EXPECT_EQ(*folder->messageCount(), 1);
    auto left = folder->firstMessage();
    ASSERT_TRUE(left.ok() && *left);
    // The message left must be the copy, which shows that the removal hit the original and that
    // the copy does not depend on it.
    EXPECT_EQ((*left)->id(), copy->id());
    // The original was created with unread false, and the clone has taken over that state.
    EXPECT_EQ(*(*left)->state(), 0);
}

// The inner block ends the first store's life before the second opening, so the count is read from
// what was kept on disk. The folder needs no commit and is found again by its id, while the
// message is gone.
TEST(OeStoreMessages, UncommittedMessagesAreDroppedAtTheNextOpen) {
    test::TempDir dir;
    int id = 0;
    {
        auto store = openStore(dir.path());
        ASSERT_TRUE(store);
        id = *store->createFolder(kRootFolderId, u"Inbox");
        auto folder = store->folderById(id);
        ASSERT_TRUE(folder->createMessage(units("x"), false).ok());
    }
    auto store = openStore(dir.path());
    ASSERT_TRUE(store);
    auto folder = store->folderById(id);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder->messageCount(), 0);
}

TEST(OeStoreFailures, RulesMakeTheNamedCallsFail) {
    test::TempDir dir;
    // The text also covers the comment forms of the control file: a line of its own and a remark
    // after a rule.
    test::writeFile(dir.file(kControlFileName),
                    "# two rules\nfail createFolder on 2\nfail commit always  # every commit\n");
    auto store = openStore(dir.path());
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->createFolder(kRootFolderId, u"A").ok());
    auto second = store->createFolder(kRootFolderId, u"B");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.message(), "injected failure of createFolder call 2");
    // A rule with a number hits that one call: call 2 failed, call 3 works again, and the failed
    // call still counted.
    auto third = store->createFolder(kRootFolderId, u"C");
    ASSERT_TRUE(third.ok());
    auto folder = store->folderById(*third);
    auto message = folder->createMessage(units("x"), false);
    ASSERT_TRUE(message.ok());
    EXPECT_FALSE(message->commit().ok());
    // The second try shows that "always" is not used up by the first failure.
    EXPECT_FALSE(message->commit().ok());
}

TEST(OeStoreFailures, AbsentLibraryBadRulesAndADamagedStore) {
    test::TempDir absent, badRules, damaged;
    test::writeFile(absent.file(kControlFileName), "absent\n");
    auto opened = FolderManager::open(absent.path());
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.message().find("not present"), std::string::npos);

    // The message must name the line of the bad rule, so that whoever wrote the control file can
    // find it.
    test::writeFile(badRules.file(kControlFileName), "fail commit sometimes\n");
    opened = FolderManager::open(badRules.path());
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.message().find("line 1"), std::string::npos) << opened.message();

    // A file of 8192 equal bytes is no store. The opening has to fail with the path of that file
    // in its message, not replace the file with a new store.
    test::writeFile(damaged.file(kStoreFileName), std::string(8192, '\x5a'));
    opened = FolderManager::open(damaged.path());
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.message().find(damaged.file(kStoreFileName)), std::string::npos) << opened.message();
}

TEST(OeStoreFailures, RuleLines) {
    struct Case {
        const char *text;
        bool ok;
    };
    // Call numbers start at 1, so "on 0" is refused. A fail rule takes a number or "always", but a
    // kill rule takes only a number. An empty text is valid and means no rules.
    for (const Case &c :
         {Case{"", true}, Case{"absent", true}, Case{"fail clone on 3", true}, Case{"fail delete always", true},
          Case{"fail clone on 0", false}, Case{"fail clone on x", false}, Case{"fail clone", false},
          Case{"break it", false}, Case{"log", true}, Case{"kill commit on 2", true}, Case{"kill commit always", false},
          Case{"kill commit", false}}) {
        EXPECT_EQ(FailureRules::parse(c.text, "rules").ok(), c.ok) << c.text;
    }
}

TEST(OeStoreFailures, LogRuleWritesEachCallWithWhatItGave) {
    test::TempDir dir;
    test::writeFile(dir.file(kControlFileName), "log\nfail commit on 2\n");
    auto store = openStore(dir.path());
    ASSERT_TRUE(store);
    auto mail = store->createFolder(kRootFolderId, u"Mail");
    ASSERT_TRUE(mail.ok());
    auto folder = store->folderById(*mail);
    auto message = folder->createMessage(units("x"), true);
    ASSERT_TRUE(message.ok());
    EXPECT_TRUE(*message->commit());
    auto copy = message->clone(*mail);
    ASSERT_TRUE(copy.ok());
    // Calls are counted across all messages of the store: this is the first commit of the copy but
    // the second commit overall, so the rule hits it.
    EXPECT_FALSE(copy->commit().ok());
    EXPECT_TRUE(*message->remove(1));
    // Each line gives the call, its arguments and, after the equals sign, its result: "clone 1 1 =
    // 2" is message 1 cloned into folder 1 as message 2. A failed call is logged too, and
    // comparing the whole file shows that nothing else is written.
    EXPECT_EQ(test::readFile(dir.file(kCallLogName)), "createFolder 0 Mail = 1\n"
                                                      "folderById 1 = 1\n"
                                                      "createMessage 1 unread=1 = 1\n"
                                                      "commit 1 = 1\n"
                                                      "clone 1 1 = 2\n"
                                                      "commit 2 failed\n"
                                                      "delete 1 1 = 1\n");
}

// The kill rule ends the process right after the named call did its work:
// the commit is in the store when the next opening looks.
TEST(OeStoreFailures, KillRuleEndsTheProcessAfterTheCall) {
    test::TempDir dir;
    test::writeFile(dir.file(kControlFileName), "kill commit on 2\n");
    // The fork comes before any opening, so the child has a store of its own and the parent
    // inherits no open handle to it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports only through its exit code and leaves with _Exit, so it never returns
        // into gtest and does not remove the temporary folder the parent still needs.
        auto store = FolderManager::open(dir.path());
        if (!store.ok())
            std::_Exit(3);
        auto folder = (*store)->rootFolder();
        for (const char *text : {"first", "second", "third"}) {
            auto message = folder->createMessage(units(text), false);
            if (!message.ok() || !message->commit().ok())
                std::_Exit(4);
        }
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Any of the exit codes 0, 3 or 4 fails here, because the child must have been ended by a
    // signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The emptied control file lets the parent open the store with no rule in force.
    test::writeFile(dir.file(kControlFileName), "");
    auto store = openStore(dir.path());
    ASSERT_TRUE(store);
    // The commits of "first" and "second" were done before the kill; "third" was never created.
    EXPECT_EQ(*store->rootFolder()->messageCount(), 2);
}

} // namespace
} // namespace qp::oestore
