// qpost.so's folder table through the engine: every fixture store lists
// the folders that pypff's reading of it gives by the listing rules, a
// generated store shows each rule, and damaged hierarchies list every
// folder they can read, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/pst/tests/qpost_job.h"

namespace qp::pst::test {
namespace {

// Takes its argument by value, so the caller's list keeps its own order. Duplicates stay in the
// result, so comparing two sorted lists also compares how often each text occurs.
std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The folder texts pypff_folder_texts.py derives for the file.
std::vector<std::string> pypffFolderTexts(const std::string &path) {
    const auto result = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pypff_folder_texts.py", path});
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void. When the
    // script fails, the test goes on with whatever was printed and the script's error text is in
    // the failure message.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<std::string> texts;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        texts.push_back(line);
    return texts;
}

// rfind with start position 0 can match only at the very beginning, so this is a prefix test that
// doesn't scan the rest of the text.
bool hasTextBeginning(const std::vector<std::string> &texts, const std::string &prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t.rfind(prefix, 0) == 0; });
}

TEST(QpostFolders, FixtureStoresListWhatPypffReads) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir unpacked;
    const std::vector<std::string> stores = fairport::test::fixture_stores(unpacked);
    // With no stores the loop below would check nothing and the test would pass.
    ASSERT_FALSE(stores.empty());
    for (const std::string &store : stores) {
        SCOPED_TRACE(store);
        QpostJob job;
        // A failed ASSERT leaves the whole test, not just this round of the loop, so the stores
        // after it go unchecked.
        ASSERT_EQ(job.loaded, 0);
        // The password-protected files list like any other: nothing asks
        // for a password.
        ASSERT_EQ(job.logOn(store), LogonOk);
        const std::vector<std::string> texts = job.folderTexts();
        // Two empty lists would compare equal in the next check, so an empty result has to fail
        // here.
        EXPECT_FALSE(texts.empty());
        // Only the set of texts and their counts are compared with pypff. The order of the list is
        // checked on the generated store instead.
        EXPECT_EQ(sorted(texts), sorted(pypffFolderTexts(store)));
        EXPECT_EQ(job.logLinesStarting("QP Error:"), std::vector<std::string>{});
        // For this store some texts are fixed by hand, so the check doesn't rest on the script
        // alone. A text is the path with "^" between levels, then the message count and the folder
        // class number. The folders above Inbox must not be listed, nor may a path begin with
        // their names.
        if (store.find("SampleOstFile.ost") != std::string::npos) {
            for (const char *expected :
                 {"Inbox {QP:12:FCLASS:0}", "Inbox^sub1 {QP:25:FCLASS:0}", "Calendar {QP:1:FCLASS:2}"})
                EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
            EXPECT_FALSE(hasTextBeginning(texts, "Root - Mailbox"));
            EXPECT_FALSE(hasTextBeginning(texts, "IPM_SUBTREE"));
        }
    }
}

std::string repeated(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// A top folder with each case of the listing rules below it, in
// hierarchy-table order; the last folder's name is "Long " and 150 "é".
std::string rulesStore() {
    // The top folder isn't listed itself and paths start below it. The folders named "Conversation
    // Action Settings", "rss feeds" and "" are left out while their subfolders are kept, and the
    // GUID-named folder and the search folder are left out too. The é escape stands outside the
    // raw literal, so its backslash is doubled to reach the JSON as a single one.
    return R"({"folders": [{"name": "Top of Personal Folders", "folders": [
  {"name": "Inbox", "class": "IPF.Note", "messages": [{"subject": "a"}, {"subject": "b"}],
   "folders": [{"name": "Old"}]},
  {"name": "Conversation Action Settings", "folders": [{"name": "Kept"}]},
  {"name": "rss feeds", "folders": [{"name": "Feed A"}]},
  {"name": "{06967759-274D-40B2-A3EB-D7F9E73727D7}"},
  {"name": "", "folders": [{"name": "Under an empty name"}]},
  {"name": "Found mail", "search": true},
  {"name": "Calendar", "class": "IPF.Appointment"},
  {"name": "Holidays", "class": "IPF.Appointment"},
  {"name": "Meetings", "class": "IPF.Appointment.Extra"},
  {"name": "People", "class": "IPF.Contact"},
  {"name": "Sent Items", "class": "IPF.Note", "folders": [{"name": "Archive"}]},
  {"name": "Long )" +
           repeated("\\u00e9", 150) + R"("}]}]})";
}

TEST(QpostFolders, GeneratedStoreShowsEachListingRule) {
    qp::test::TempDir dir;
    const std::string store = generateStore(dir, "rules.pst", rulesStore());
    ASSERT_FALSE(store.empty());
    QpostJob job("/DEBUG");
    ASSERT_EQ(job.logOn(store), LogonOk);
    // "Long " and 150 two-byte characters are cut to 255 bytes: 125 of them.
    const std::string longName = "Long " + repeated("\xC3\xA9", 125);
    // The order is depth first: Inbox, its subfolder Old, then the next sibling. A subfolder of an
    // unlisted folder appears without that parent, as "Kept" does. "IPF.Appointment.Extra" gives
    // class 0 where "IPF.Appointment" gives 2, so a longer class name doesn't count as a calendar.
    // The long name keeps 5 + 125 * 2 = 255 bytes; one more é would make 257.
    const std::vector<std::string> expected = {"Inbox {QP:2:FCLASS:0}",
                                               "Inbox^Old {QP:0:FCLASS:0}",
                                               "Kept {QP:0:FCLASS:0}",
                                               "Feed A {QP:0:FCLASS:0}",
                                               "Under an empty name {QP:0:FCLASS:0}",
                                               "Calendar {QP:0:FCLASS:2}",
                                               "Holidays {QP:0:FCLASS:2}",
                                               "Meetings {QP:0:FCLASS:0}",
                                               "People {QP:0:FCLASS:1}",
                                               "Sent Items {QP:0:FCLASS:0}",
                                               "Sent Items^Archive {QP:0:FCLASS:0}",
                                               longName + " {QP:0:FCLASS:0}"};
    EXPECT_EQ(job.folderTexts(), expected);
    // The first folder of each class fills its empty setting.
    EXPECT_TRUE(job.engine.logHas("contacts folder=People"));
    // Holidays is a calendar folder as well, but it comes later and must not replace this one. No
    // folder has a task class, so the task setting on the next line keeps its default.
    EXPECT_TRUE(job.engine.logHas("calendar folder=Calendar"));
    EXPECT_TRUE(job.engine.logHas("task folder=Top of Personal Folders^Tasks"));
    EXPECT_TRUE(job.engine.logHas("debug: in process_folder, level=2, class=IPF.Note, name=Inbox"));
    // The top folder is walked at level 1 even though it isn't listed, which puts Inbox at level
    // 2.
    EXPECT_TRUE(job.engine.logHas("debug: in process_folder, level=1, class=, name=Top of Personal Folders"));
    EXPECT_FALSE(job.logLinesStarting("QP Warning: folder name is longer than 255 bytes and is cut: Long ").empty());

    // Filled beforehand so that a call that writes nothing is noticed. Folder numbers start at 0,
    // so number 1 is the second entry, "Inbox^Old".
    char path[FlowFolderPathSize] = "unchanged";
    (void)com_GetTrueFolder(1, path);
    EXPECT_STREQ(path, "Inbox^Old");
    // Has to come before the next call, which logs an error on purpose. That call asks for number
    // 12, one past the last valid number 11, and must leave the path empty.
    EXPECT_EQ(job.logLinesStarting("QP Error:"), std::vector<std::string>{});
    (void)com_GetTrueFolder(static_cast<int>(expected.size()), path);
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(job.engine.logHas("QP Error: folder number 12 is not in the folder list of 12 folders"));
}

// The folders of the damaged stores: a top folder holding Inbox (with Old
// below it) and Sent Items. Node ids as the generator gives them.
constexpr const char *kTop = "32802";   // 0x8022
// The ids are strings because they are pasted into the JSON as table rows. The log shows the same
// ids in hexadecimal, so 32834 appears there as node 0x8042.
constexpr const char *kInbox = "32834"; // 0x8042
constexpr const char *kOld = "32898";   // 0x8082

// Each extra is pasted right after the folder's name, so it must be empty or begin with a comma
// and hold complete JSON members. An empty extra leaves that folder undamaged.
std::string damagedStore(const std::string &topExtra, const std::string &inboxExtra, const std::string &sentExtra) {
    return std::string(R"({"folders": [{"name": "Top of Personal Folders")") + topExtra +
           R"(, "folders": [{"name": "Inbox")" + inboxExtra + R"(, "folders": [{"name": "Old"}]},
              {"name": "Sent Items")" +
           sentExtra + "}]}]}";
}

// store holds the JSON description, not a path; the test turns it into a file in its own temporary
// folder.
struct DamageCase {
    const char *name;
    std::string store;
    std::vector<std::string> folders; // listed, in order
    std::vector<std::string> lines;   // in the log
};

// gtest prints a parameter through this operator; without it a failure would show the raw bytes of
// the struct.
std::ostream &operator<<(std::ostream &out, const DamageCase &c) { return out << c.name; }

class QpostDamagedHierarchy : public ::testing::TestWithParam<DamageCase> {};

TEST_P(QpostDamagedHierarchy, ListsEveryReadableFolderOnce) {
    const DamageCase &c = GetParam();
    qp::test::TempDir dir;
    const std::string store = generateStore(dir, "damaged.pst", c.store);
    ASSERT_FALSE(store.empty());
    QpostJob job;
    ASSERT_EQ(job.logOn(store), LogonOk);
    // The whole list is compared in order, so a folder walked twice shows up as an extra text and
    // a lost one as a gap. The log lines below only have to be present; other lines don't fail the
    // test.
    EXPECT_EQ(job.folderTexts(), c.folders);
    for (const std::string &line : c.lines)
        EXPECT_TRUE(job.engine.logHas(line)) << line;
}

// Must stay above kDamageCases, which copies it: within one source file, such objects are
// initialised in the order they are written.
const std::vector<std::string> kAllFolders = {"Inbox {QP:0:FCLASS:0}", "Inbox^Old {QP:0:FCLASS:0}",
                                              "Sent Items {QP:0:FCLASS:0}"};

// Rows 290 (0x122, the root) and 32802 lead back to folders already being walked, so each gives a
// warning and no new text. In the second case Old is reached through Inbox first, so the extra row
// directly below the top folder is the repeat. An unreadable subfolder table loses only what is
// below it: Old goes, Sent Items stays. Row 40930 (0x9FE2) has no node, so its error shows a path
// that ends in "^" with no name.
const DamageCase kDamageCases[] = {
    {"NamesItsAncestors",
     damagedStore(std::string(R"(, "extra_rows": [290, )") + kTop + "]",
                  std::string(R"(, "extra_rows": [)") + kTop + "]", ""),
     kAllFolders,
     {"QP Warning: folder (root) (node 0x122) is named again below Top of Personal Folders; it is not walked twice",
      "QP Warning: folder Top of Personal Folders (node 0x8022) is named again below Top of Personal Folders; it is "
      "not walked twice",
      "QP Warning: folder Top of Personal Folders (node 0x8022) is named again below Top of Personal Folders^Inbox; "
      "it is not walked twice"}},
    {"NamesAFolderTwice",
     damagedStore(std::string(R"(, "extra_rows": [)") + kOld + "]", "",
                  std::string(R"(, "extra_rows": [)") + kInbox + "]"),
     kAllFolders,
     {"QP Warning: folder Top of Personal Folders^Inbox^Old (node 0x8082) is named again below Top of Personal "
      "Folders; it is not walked twice",
      "QP Warning: folder Top of Personal Folders^Inbox (node 0x8042) is named again below Top of Personal "
      "Folders^Sent Items; it is not walked twice"}},
    {"DamagedSubfolderTable",
     damagedStore("", R"(, "hierarchy_table": {"btype": 188})", ""),
     {"Inbox {QP:0:FCLASS:0}", "Sent Items {QP:0:FCLASS:0}"},
     {"QP Error: cannot read the subfolders of Top of Personal Folders^Inbox (node 0x8042): heap_sig_tc expected"}},
    {"NamesAMissingFolder",
     damagedStore(R"(, "extra_rows": [40930])", "", ""),
     kAllFolders,
     {"QP Error: cannot read folder Top of Personal Folders^ (node 0x9FE2): key not found: node 40930"}},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, QpostDamagedHierarchy, ::testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::pst::test
