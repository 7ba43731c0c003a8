// The failed-items file in each connector's form: what a run writes, what
// it counts, how a retry run reads the blocks back, and the logoff that
// puts the run's list in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/failed_ids_file.h"

namespace qp::toolkit::test {
namespace {

using Items = std::vector<std::string>;

// One row drives both halves of the test: the list a run writes in this form, and what a retry run
// reads back from that same file.
struct FormCase {
    const char *name;
    FailedIdsForm form;
    std::vector<std::pair<std::string, std::string>> failed; // identifier, subject (folder "Inbox")
    // A folder's block ends with a line whose identifier and subject are both empty. A failed item
    // without an identifier is still written and differs from that closing line only by its
    // subject, as "msgid=;No id" does from "msgid=;".
    std::string expectedFile;
    // Counts failed items that have an identifier. In TwoFields the identifier ";" is two empty
    // fields, so two failed items give 1.
    int expectedCount;
    Items expectedRetry;
};

std::ostream &operator<<(std::ostream &out, const FormCase &c) { return out << c.name; }

const FormCase kForms[] = {
    {"OneField",
     {},
     {{"id-1", "Hello"}, {"", "No id"}, {"id-2", "Re: x;y"}},
     "FolderNumber=3, FolderType=0;Inbox\nmsgid=id-1;Hello\nmsgid=;No id\nmsgid=id-2;Re: x;y\nmsgid=;\n"
     "FolderNumber=4, FolderType=1;Contacts\nmsgid=;\n",
     2,
     {"id-1", "id-2"}},
    {"TwoFields",
     {2, "", "\n"},
     {{"AAMk=;CQAA", "Hello"}, {";", "Nothing"}},
     "FolderNumber=3, FolderType=0;Inbox\nmsgid=AAMk=;CQAA;Hello\nmsgid=;;Nothing\nmsgid=;;\n"
     "FolderNumber=4, FolderType=1;Contacts\nmsgid=;;\n",
     1,
     {"AAMk=;CQAA"}},
    {"NumericCrLf",
     {1, "0", "\r\n"},
     {{"4711", "Hello"}, {"0", "No uid"}},
     "FolderNumber=3, FolderType=0;Inbox\r\nmsgid=4711;Hello\r\nmsgid=0;No uid\r\nmsgid=0;\r\n"
     "FolderNumber=4, FolderType=1;Contacts\r\nmsgid=0;\r\n",
     1,
     {"4711"}},
};

class FailedIdsForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(FailedIdsForms, WriteCountAndReadBack) {
    const FormCase &c = GetParam();
    qp::test::EngineJob job;
    std::string path = job.systemDir() + "ann.err";
    // A stale work file must not leak into the new list, so start() has to remove it, which is
    // checked before the first folder begins.
    qp::test::writeFile(job.workDir() + "failedIds.tmp", "left over from a run without logoff\n");

    FailedIdsFile run(c.form);
    run.start(path, false, job.workDir());
    EXPECT_TRUE(job.logHas("Failed Ids to be stored in " + path));
    EXPECT_FALSE(std::filesystem::exists(run.workPath()));
    run.beginFolder(3, 0, "Inbox");
    for (const auto &[identifier, subject] : c.failed)
        run.addFailedItem(identifier, subject);
    run.endFolder();
    run.beginFolder(4, 1, "Contacts");
    run.endFolder();
    EXPECT_EQ(run.failedCount(), c.expectedCount);
    // finish() puts the collected list at the path given to start(); afterwards the work file is
    // gone and the object no longer collects.
    EXPECT_TRUE(run.finish());
    EXPECT_FALSE(run.collecting());
    EXPECT_EQ(qp::test::readFile(path), c.expectedFile);
    EXPECT_FALSE(std::filesystem::exists(run.workPath()));

    // A fresh object shows that the retry run depends on the file alone and not on anything the
    // writing run held in memory.
    FailedIdsFile retry(c.form);
    retry.start(path, true, job.workDir());
    // Items without an identifier name nothing to fetch; the ones after
    // them still count.
    Items expected = c.expectedRetry;
    EXPECT_EQ(retry.failedItemsOf("Inbox"), std::optional<Items>(expected));
    // An empty list means the file was read but names nothing for this folder, whether its block
    // is empty or no block matches. Only a file that can't be read gives nullopt.
    EXPECT_EQ(retry.failedItemsOf("Contacts"), std::optional<Items>(Items{}));
    EXPECT_EQ(retry.failedItemsOf("inbox"), std::optional<Items>(Items{})); // letter case counts
}

INSTANTIATE_TEST_SUITE_P(Forms, FailedIdsForms, ::testing::ValuesIn(kForms),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FailedIdsFile, RetryReadsEveryMatchingBlockOrTheFirst) {
    qp::test::EngineJob job;
    std::string path = job.systemDir() + "ann.err";
    // The CR LF lines are read with the default form, which itself writes LF, so reading must
    // accept either line end.
    qp::test::writeFile(path, "FolderNumber=1, FolderType=0;Inbox\r\nmsgid=a;One\r\nmsgid=;\r\n"
                              "FolderNumber=2, FolderType=0;Inbox^Old\r\nmsgid=x;Other folder\r\nmsgid=;\r\n"
                              "stray text\r\nmsgid=y;outside any block\r\n"
                              "FolderNumber=7, FolderType=0;Inbox\r\nmsgid=b;Two\r\nmsgid=broken\r\nmsgid=;\r\n");
    FailedIdsFile retry;
    retry.start("", true, job.workDir());
    EXPECT_FALSE(retry.collecting());
    EXPECT_EQ(retry.failedItemsOf("Inbox"), std::nullopt); // no file named
    retry.start(path, true, job.workDir());
    // The items of both "Inbox" blocks are joined in file order. Left out are x from "Inbox^Old",
    // y after a closing line, and "broken", which has no semicolon after its identifier.
    EXPECT_EQ(retry.failedItemsOf("Inbox"), std::optional<Items>(Items{"a", "b"}));
    // With true as the second argument the search stops at the first matching block, so b is not
    // reached.
    EXPECT_EQ(retry.failedItemsOf("Inbox", true), std::optional<Items>(Items{"a"}));
    EXPECT_EQ(retry.failedItemsOf("Inbox^Old"), std::optional<Items>(Items{"x"}));
    std::filesystem::remove(path);
    // The same object answered before the removal, so the lookup has to go to the file again and
    // not to a kept result.
    EXPECT_EQ(retry.failedItemsOf("Inbox"), std::nullopt); // converted as in a normal run
}

// Callers need not test for an empty path: the calls are accepted in their usual order, count
// nothing, and finish() still reports success.
TEST(FailedIdsFile, WithoutAPathNothingIsWritten) {
    qp::test::EngineJob job;
    FailedIdsFile run;
    run.start("", false, job.workDir());
    run.beginFolder(0, 0, "Inbox");
    run.addFailedItem("id", "subject");
    run.endFolder();
    EXPECT_EQ(run.failedCount(), 0);
    EXPECT_TRUE(run.finish());
    EXPECT_FALSE(std::filesystem::exists(job.workDir() + "failedIds.tmp"));
}

} // namespace
} // namespace qp::toolkit::test
