// The EWS contact and task writers' notes of the items in flight, without
// a server: written and read back as the files hold them (tabs and line
// ends in a field made blanks), a line cut by a kill and a line of another
// kind left out, and the file gone once nothing is in flight.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/ews/contact_journal.h"
#include "connectors/ews/task_journal.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(WriterNotes, ContactNotesReadBackAndACutOrForeignLineIsLeftOut) {
    TempDir dir;
    const std::string path = dir.file("ews-contact.txt");
    const std::vector<ContactNote> notes{makeContactNote("AAMk=", "contact", "Lee,\tAnn", "ann@example.org"),
                                         makeContactNote("AAMk=", "list", "Team\r\nA", "")};
    ASSERT_TRUE(writeContactNotes(path, notes));
    EXPECT_EQ(readFile(path), "contact\tAAMk=\tcontact\tLee, Ann\tann@example.org\ncontact\tAAMk=\tlist\tTeam  A\t\n");
    writeFile(path, readFile(path) + "contact\tAAMk=\tfolder\tx\t\n" + "contact\tAAMk=\tlistprops\tCut");
    EXPECT_EQ(readContactNotes(path), notes);
    ASSERT_TRUE(writeContactNotes(path, {}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(readContactNotes(path).empty());
}

TEST(WriterNotes, TaskNotesReadBackAndACutOrForeignLineIsLeftOut) {
    TempDir dir;
    const std::string path = dir.file("ews-task.txt");
    const std::vector<TaskNote> notes{makeTaskNote("AAMk=", 133'500'000'000'000'000ULL, 0, "Plan\tthe day"),
                                      makeTaskNote("AAMk=", 0, 18'446'744'073'709'551'615ULL, "")};
    ASSERT_TRUE(writeTaskNotes(path, notes));
    EXPECT_EQ(readFile(path), "task\tAAMk=\t133500000000000000\t0\tPlan the day\n"
                              "task\tAAMk=\t0\t18446744073709551615\t\n");
    writeFile(path, readFile(path) + "task\tAAMk=\tsoon\t0\tx\n" + "task\tAAMk=\t1\t2\tCut");
    EXPECT_EQ(readTaskNotes(path), notes);
    ASSERT_TRUE(writeTaskNotes(path, {}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace qp::ews
