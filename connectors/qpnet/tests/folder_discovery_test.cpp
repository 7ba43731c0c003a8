// The folder list in each of its modes, on trees made here: a profile tree
// with the summaries of the shared fixtures, generic mbox trees with each
// filter switch, mix directories, a summary-indexed store and a single
// file; and the folder-name decoding of IMAP modified UTF-7.
#include "connectors/qpnet/folder_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// Two complete mbox entries, each opened by a "From " line and parted by a blank line, so a
// listing that counts messages reports 2 for a file with this text. These strings are initialised
// in the order they are defined, so they must stay above the case table that copies them.
const std::string kTwoMessages = "From a@example.org Mon Jan  1 10:20:30 2024\nSubject: one\n\nx\n\n"
                                 "From b@example.org Mon Jan  1 11:20:30 2024\nSubject: two\n\ny\n";
const std::string kOneMessage = "From a@example.org Mon Jan  1 10:20:30 2024\nSubject: one\n\nx\n";

// Creates the missing parent directories first, so a test can name a nested path such as
// "Archive/2019.mbx" in one call. An empty text still leaves an empty file, which several tests
// need.
void put(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, text);
}

// The folder texts GetFolderNames reports for `root`, in order.
std::vector<std::string> folderTexts(NetState &state, const std::string &root) {
    std::vector<std::string> texts;
    // A failed listing is recorded without ending the test, so the caller still compares the texts
    // gathered up to then and shows both faults.
    EXPECT_EQ(GetFolderNames(state, root, [&](const std::string &text) { texts.push_back(text); }), 0);
    return texts;
}

// The text for a mail folder: tag("Inbox", 2) gives "Inbox {QP:2:FCLASS:0}". Address books carry
// FCLASS:1, so their texts are written out where they are expected.
std::string tag(const std::string &path, int count) { return path + " {QP:" + std::to_string(count) + ":FCLASS:0}"; }

class FolderDiscovery : public ::testing::Test {
protected:
    // Must be declared before the state, which is built from it; members are initialised in
    // declaration order.
    toolkit::ToolkitState toolkit;
    NetState state{toolkit};
    test::TempDir root;
};

TEST_F(FolderDiscovery, ProfileTreeTakesTheNamesFromTheSummaries) {
    const std::string fixtures = test::fixturesDir();
    // The summaries are copied from the shared fixtures, so without them the test is skipped, not
    // failed.
    if (fixtures.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string msf = fixtures + "/thunderbird/msf/";
    const std::string local = root.path() + "Mail/Local Folders/";
    put(local + "Inbox", kTwoMessages);
    fs::copy_file(msf + "data_frenchInbox.msf", local + "Inbox.msf");
    put(local + "Drafts", kOneMessage);
    fs::copy_file(msf + "data_frenchDrafts.msf", local + "Drafts.msf");
    // The file is called "test", but its summary names it with a Greek letter after a blank. As a
    // child of Inbox it must also appear below the name that Inbox takes from its own summary.
    put(local + "Inbox.sbd/test", kOneMessage);
    fs::copy_file(msf + "data_hashedFolder.msf", local + "Inbox.sbd/test.msf");
    put(local + "Sent", kOneMessage); // a summary without a folder-name cell
    fs::copy_file(msf + "data_love.msf", local + "Sent.msf");
    put(local + "Trash", kOneMessage); // no summary: not a folder
    put(local + "Orphan.msf", "");     // no mail file: not a folder
    // The caret parts levels in folder texts, so one inside a name comes out as "<". The empty
    // summary gives no name, which leaves the file name to be used, yet its presence is enough to
    // make the file a folder.
    put(local + "a^b", kOneMessage);
    put(local + "a^b.msf", "");
    state.logon.tag = "NETSCAPE";

    // The order follows the displayed names, not the file names: Drafts comes second because its
    // summary calls it "Brouillons". Trash and Orphan are absent, as a folder here needs both the
    // mail file and its summary.
    EXPECT_EQ(folderTexts(state, root.path()),
              (std::vector<std::string>{tag("a<b", 1), tag("Brouillons", 1), tag("Courrier entrant", 2),
                                        tag("Courrier entrant^test \xCF\x84", 1), tag("Sent", 1)}));
    // The index is zero-based in the sorted list, so 3 is the child of Inbox. The lookup gives the
    // displayed path, while Path keeps the place on disk, with the undecorated file name.
    EXPECT_EQ(GetTrueFolder(state, 3), "Courrier entrant^test \xCF\x84");
    EXPECT_EQ(state.folders[3].Path, local + "Inbox.sbd/test");
    // An index past the end of the list gives an empty text.
    EXPECT_EQ(GetTrueFolder(state, 99), "");
    EXPECT_FALSE(state.SummaryStoreMode);
}

// No mode is set beforehand: the listing itself recognises the store from its files and turns
// SummaryStoreMode on. The folder is named after the pair without the extension, and its Path is
// the .imm file, which holds the messages that are counted.
TEST_F(FolderDiscovery, SummaryIndexedStoreReadsItsDataFiles) {
    put(root.file("Inbox.imh"), "");
    put(root.file("Inbox.imm"), kTwoMessages);
    put(root.file("Lost.imh"), ""); // no data file
    EXPECT_EQ(folderTexts(state, root.path()), std::vector<std::string>{tag("Inbox", 2)});
    EXPECT_EQ(state.folders[0].Path, root.file("Inbox.imm"));
    EXPECT_TRUE(state.SummaryStoreMode);
}

struct GenericCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files; // path below the root, contents
    NetSwitches switches;
    // Must be given in the listing's sort order, since the texts are compared as a sequence.
    std::vector<std::string> folders; // display paths, in order; every folder holds one message
};

// Lets GoogleTest print the case's name when a test fails; without it the parameter would be shown
// as raw bytes.
std::ostream &operator<<(std::ostream &out, const GenericCase &c) { return out << c.name; }

// The extension is given without its dot and matches without regard to case: "mbox" takes both
// Sent.mbox and Old/Box.MBOX.
NetSwitches withExtension(const char *extension) {
    NetSwitches switches;
    switches.folderExtension = extension;
    return switches;
}
// With this switch, files that have an extension are left out, but a dot in a directory name does
// not matter: Sub.d is still entered and gives "Sub.d^Sent".
NetSwitches withD342() {
    NetSwitches switches;
    switches.d342 = true;
    return switches;
}
NetSwitches withD157() {
    NetSwitches switches;
    switches.d157 = true;
    return switches;
}

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class GenericMboxTrees : public FolderDiscovery, public ::testing::WithParamInterface<GenericCase> {};

TEST_P(GenericMboxTrees, ListTheirFiles) {
    const GenericCase &c = GetParam();
    for (const auto &[path, text] : c.files)
        put(root.file(path), text);
    state.GenericMboxMode = true;
    state.switches = c.switches;
    std::vector<std::string> expected;
    for (const std::string &folder : c.folders)
        expected.push_back(tag(folder, 1));
    EXPECT_EQ(folderTexts(state, root.path()), expected);
}

// Where a letter from a to f follows a UTF-8 byte, the literal is split, because a hex escape
// takes in every hex digit after it: "\xA4b" would be read as one number. Each file that should be
// listed holds one message, as the test expects a count of 1 for every folder.
const GenericCase kGenericCases[] = {
    {"ExtensionsCutAndSortedWithoutCase",
     {{"Sent.mbox", kOneMessage}, {"Archive/2019.mbx", kOneMessage}, {"zeta", kOneMessage}, {"Beta.eml", kOneMessage}},
     {},
     {"Archive^2019", "Beta", "Sent", "zeta"}},
    {"ModifiedUtf7AtEveryLevel",
     {{"a&AOQ-b", kOneMessage}, {"K&AOQ-se/Stra&AN8-e", kOneMessage}, {"x&-y", kOneMessage}},
     {},
     {"a\xC3\xA4"
      "b",
      "K\xC3\xA4se^Stra\xC3\x9F"
      "e",
      "x&y"}},
    {"LevelSeparatorInAName", {{"one^two", kOneMessage}}, {}, {"one<two"}},
    {"TableOfContentsAndHiddenDirectoriesPassedOver",
     {{"Inbox", kOneMessage}, {"TABLE_OF_CONTENTS", kOneMessage}, {".git/config", kOneMessage}},
     {},
     {"Inbox"}},
    {"SbdLevelsDropped", {{"Inbox.sbd/Work", kOneMessage}}, {}, {"Inbox^Work"}},
    {"ExtensionFilter",
     {{"Sent.mbox", kOneMessage}, {"Notes.txt", kOneMessage}, {"Old/Box.MBOX", kOneMessage}},
     withExtension("mbox"),
     {"Old^Box", "Sent"}},
    {"FilesWithAnExtensionPassedOver",
     {{"Inbox", kOneMessage}, {"Inbox.msf", "x"}, {"Sub.d/Sent", kOneMessage}},
     withD342(),
     {"Inbox", "Sub.d^Sent"}},
    // Only files that begin with "From " are mbox files ("From -" lines
    // too); summaries, indexes and pages are not folders.
    {"FilesNotBeginningWithFromPassedOver",
     {{"Inbox", kOneMessage},
      {"Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n"},
      {"panacea.dat", "x"},
      {"Inbox.html", "<html><body>From here on</body></html>\n"},
      {"From", "From"},
      {"Headers", "Subject: x\n\n" + kOneMessage},
      {"Dashes", "From - Mon Jan  1 10:20:30 2024\nSubject: one\n\nx\n"},
      {"Sub/notes.txt", "from a@example.org\n"},
      {"Sub/Sent", kOneMessage}},
     {},
     {"Dashes", "Inbox", "Sub^Sent"}},
    {"DottedInboxHierarchies",
     {{"INBOX", kOneMessage},
      {"INBOX.Sent", kOneMessage},
      {"INBOX.Lists.x", kOneMessage},
      {"INBOX.Old", ""},
      {"Other", kOneMessage}},
     withD157(),
     {"INBOX", "Lists^x", "Sent"}},
};

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Qpnet, GenericMboxTrees, ::testing::ValuesIn(kGenericCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One line per directory counts the files that are no mbox files; an
// empty file is an empty folder; a delimiter chosen by /MSGDELIM is what
// an mbox file then begins with.
TEST_F(FolderDiscovery, FilesThatAreNoMboxFilesAreCountedPerDirectory) {
    test::EngineJob job;
    put(root.file("Inbox"), kOneMessage);
    put(root.file("Inbox.msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
    put(root.file("msgFilterRules.dat"), "version=\"9\"\n");
    put(root.file("Inbox.sbd/Work"), kOneMessage);
    put(root.file("Inbox.sbd/Work.msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
    // This directory holds nothing but mbox files, so it must produce no line in the log; the
    // empty Trash counts as a folder with 0 messages, not as a skipped file.
    put(root.file("Clean/Sent"), kOneMessage);
    put(root.file("Clean/Trash"), ""); // an mbox without messages
    state.GenericMboxMode = true;
    EXPECT_EQ(folderTexts(state, root.path()), (std::vector<std::string>{tag("Clean^Sent", 1), tag("Clean^Trash", 0),
                                                                         tag("Inbox", 1), tag("Inbox^Work", 1)}));
    const std::vector<std::string> lines = job.logLines();
    std::vector<std::string> info;
    for (const std::string &line : lines)
        if (line.rfind("QP Info:", 0) == 0)
            info.push_back(line);
    // Sorting makes the comparison independent of the order in which directories are visited. The
    // root counts 2, Inbox.msf and msgFilterRules.dat; Inbox.sbd counts 1, Work.msf, since files
    // below a subdirectory are not added to its parent.
    std::sort(info.begin(), info.end());
    EXPECT_EQ(info,
              (std::vector<std::string>{"QP Info: 1 file(s) in " + root.file("Inbox.sbd/") +
                                            " skipped: they do not begin with \"From \", so they are not mbox files",
                                        "QP Info: 2 file(s) in " + root.path() +
                                            " skipped: they do not begin with \"From \", so they are not mbox files"}));

    // A second toolkit and state keep the folders and delimiter of the first listing out of this
    // one.
    toolkit::ToolkitState otherToolkit;
    NetState custom{otherToolkit};
    custom.GenericMboxMode = true;
    // The flag and the delimiter are set together. The roles then turn round: the file beginning
    // with "----" is the folder, and the ordinary mbox file is the one skipped and counted.
    custom.CustomDelimiter = true;
    custom.MessageDelimiter() = "----";
    test::TempDir other;
    put(other.file("Dashed"), "----\nSubject: one\n\nx\n");
    put(other.file("Mbox"), kOneMessage);
    std::vector<std::string> texts;
    EXPECT_EQ(GetFolderNames(custom, other.path(), [&](const std::string &text) { texts.push_back(text); }), 0);
    EXPECT_EQ(texts, std::vector<std::string>{tag("Dashed", 1)});
    EXPECT_TRUE(job.logHas("QP Info: 1 file(s) in " + other.path() +
                           " skipped: they do not begin with \"----\", so they are not mbox files"));
}

// A mix folder is a directory, and its count is the sum over its data files: 2 in .mix0001 and 1
// in .mix0002 make 3. Each of the four index files also holds a message, so reading them by
// mistake would show as 7.
TEST_F(FolderDiscovery, MixDirectoriesAreFoldersTheirIndexFilesNot) {
    const std::string message = ":msg:1:20240101\nSubject: one\n\nx\n";
    put(root.file("Work/.mix0001"), message + message);
    put(root.file("Work/.mix0002"), message);
    for (const char *index : {".mixindex", ".mixmeta", ".mixstatus", ".MIXSORTCACHE"})
        put(root.file(std::string("Work/") + index), message);
    put(root.file("Work/Sub/.mix0001"), message);
    put(root.file(".hidden/.mix0001"), message);
    put(root.file("loose-file"), message); // files of the root are not folders
    state.MixMode = true;
    EXPECT_EQ(folderTexts(state, root.path()), (std::vector<std::string>{tag("Work", 3), tag("Work^Sub", 1)}));
    // Neither value is set by the test; listing in mix mode leaves both behind in the state.
    EXPECT_EQ(state.MessageDelimiter(), ":msg:");
    EXPECT_TRUE(state.CustomDelimiter);
}

// The root passed here is the file itself, not a directory. The folder is always called "Inbox",
// whatever the file's name, and its Path is that file.
TEST_F(FolderDiscovery, SingleFileIsTheInbox) {
    put(root.file("export.mbox"), kTwoMessages);
    state.logon.singleFile = true;
    EXPECT_EQ(folderTexts(state, root.file("export.mbox")), std::vector<std::string>{tag("Inbox", 2)});
    EXPECT_EQ(state.folders[0].Path, root.file("export.mbox"));
}

// The folder is still listed, but its two messages are not counted and the text says 0.
TEST_F(FolderDiscovery, NoInventoryCountsNothing) {
    put(root.file("Inbox"), kTwoMessages);
    state.GenericMboxMode = true;
    state.switches.noInventory = true;
    EXPECT_EQ(folderTexts(state, root.path()), std::vector<std::string>{tag("Inbox", 0)});
}

TEST_F(FolderDiscovery, AddressBooksOfTheLogonAreSortedIn) {
    put(root.file("Inbox"), kOneMessage);
    state.GenericMboxMode = true;
    // Added before the listing, which must keep the entries already in the list and sort the mail
    // folders in among them. No file is made at this path, so the entry rests on this call alone.
    ASSERT_TRUE(AddAddressBookFolder(state.folders, "Contacts", root.file("abook.mab"), 0));
    EXPECT_EQ(folderTexts(state, root.path()), (std::vector<std::string>{"Contacts {QP:0:FCLASS:1}", tag("Inbox", 1)}));
}

struct NameCase {
    const char *name;
    const char *in;
    const char *out;
};

std::ostream &operator<<(std::ostream &out, const NameCase &c) { return out << c.name; }

class FolderNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FolderNames, DecodeModifiedUtf7) { EXPECT_EQ(DecodeFolderName(GetParam().in), GetParam().out); }

// Between "&" and "-" stands base64 of UTF-16 units: AOQ gives 18 bits, of which the first 16 are
// 00E4, written in UTF-8 as the bytes C3 A4. "&-" stands for a plain ampersand. A run that is
// never closed leaves the name unchanged, as does a name ending in ".B64", even with a valid run
// in it.
const NameCase kNameCases[] = {
    {"Umlaut", "a&AOQ-b",
     "a\xC3\xA4"
     "b"},
    {"Ampersand", "Tom &- Jerry", "Tom & Jerry"},
    {"Japanese", "&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"NoDashLeftAlone", "a&AOQb", "a&AOQb"},
    {"Base64NameLeftAlone", "x&AOQ-.B64", "x&AOQ-.B64"},
    {"RunWithoutEnd", "to-do &AOQ", "to-do &AOQ"},
    {"DeleteByteBecomesABlank", "a\x7f-b", "a -b"},
};

INSTANTIATE_TEST_SUITE_P(Qpnet, FolderNames, ::testing::ValuesIn(kNameCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::qpnet
