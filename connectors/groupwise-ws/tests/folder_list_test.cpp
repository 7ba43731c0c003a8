// Reading the folder list into the table, on stored answers: which
// folders are listed (the root, query, proxy and contacts folders are not;
// shared folders by the sharing mask), their classes (a calendar attribute,
// a folder type inside the display settings, a resource's "Mailbox" under
// /D300), the table's limit, and bad input: lines past the limit, a folder
// whose end tag never comes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/groupwise-ws/folder_list.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "tests/support/engine_job.h"

namespace qp::gws::test {
namespace {

// A mailbox with every kind of folder the list can hold.
std::string mailboxFolders() {
    return folderXml("SystemFolder", "R", "Ann Lee", "none", "<gwt:folderType>Root</gwt:folderType>") +
           folderXml("SystemFolder", "M", "Mailbox", "R",
                     "<gwt:count>3</gwt:count><gwt:folderType>Mailbox</gwt:folderType>") +
           folderXml("SystemFolder", "C", "Calendar", "R", "<gwt:folderType>Calendar</gwt:folderType>") +
           folderXml("ContactFolder", "K", "Contacts", "R", "<gwt:folderType>Contacts</gwt:folderType>") +
           folderXml("SystemFolder", "T", "Checklist", "R", "<gwt:folderType>Checklist</gwt:folderType>") +
           folderXml("Folder", "P", "Projects", "M", "<gwt:count>250</gwt:count>") +
           folderXml("Folder", "PC", "Team", "P",
                     "<gwt:calendarAttribute><gwt:color>5</gwt:color></gwt:calendarAttribute>") +
           folderXml("QueryFolder", "Q", "Found", "R", "<gwt:folderType>Query</gwt:folderType>") +
           folderXml("ProxyFolder", "X", "Bob Lee", "R", "<gwt:folderType>proxy</gwt:folderType>") +
           folderXml("SharedFolder", "SI", "From Bob", "R", "<gwt:isSharedByMe>0</gwt:isSharedByMe>") +
           folderXml("SharedFolder", "SO", "To Bob", "M", "<gwt:isSharedByMe>1</gwt:isSharedByMe>") +
           folderXml("Folder", "D", "Shown", "R",
                     "<gwt:displaySettings><gwt:folderType>Checklist</gwt:folderType></gwt:displaySettings>") +
           folderXml("Folder", "N", "No parent", "");
}

struct Listed {
    std::string path;
    int folderClass, count;
    bool operator==(const Listed &) const = default;
};

std::vector<Listed> listedOf(const GwsState &state) {
    std::vector<Listed> out;
    for (const FolderEntry &e : state.folders.entries)
        out.push_back({e.Path, e.FolderClass, e.ItemCount});
    return out;
}

class GwsFolderList : public ::testing::Test {
protected:
    // Reads `xml` with the switches `switches` into a fresh state.
    std::vector<Listed> read(const std::string &xml, const std::string &switches = "", const char *recipType = "User") {
        job_ = std::make_unique<qp::test::EngineJob>(switches);
        state_ = GwsState{};
        state_.switches = ReadGwsSwitches();
        state_.session.UserRecipType = recipType;
        writeLaidOutAnswer(job_->workDir() + "folders.xml", xml);
        EXPECT_TRUE(readFolderList(state_, job_->workDir() + "folders.xml"));
        BuildFolderPaths(state_.folders);
        return listedOf(state_);
    }
    std::unique_ptr<qp::test::EngineJob> job_;
    GwsState state_;
};

TEST_F(GwsFolderList, KindsClassesAndTheSharingMask) {
    const Listed own[] = {{"Mailbox", 0, 3},
                          {"Calendar", 2, 0},
                          {"Checklist", 3, 0},
                          {"Mailbox^Projects", 0, 250},
                          {"Mailbox^Projects^Team", 2, 0},
                          {"Shown", 3, 0}};
    const Listed sharedIn = {"From Bob", 0, 0};
    const Listed sharedOut = {"Mailbox^To Bob", 0, 0};
    struct Case {
        std::string switches;
        std::vector<Listed> listed;
        bool sharingLines;
    };
    std::vector<Listed> defaultMask(std::begin(own), std::end(own));
    defaultMask.insert(defaultMask.begin() + 5, sharedOut);
    std::vector<Listed> all = defaultMask;
    all.insert(all.begin() + 5, sharedIn);
    std::vector<Listed> onlyIncoming = {sharedIn};
    const Case cases[] = {
        {"/DEBUG", defaultMask, true}, {"/DEBUG^/D70^3", defaultMask, true},  {"/DEBUG^/D70^7", all, true},
        {"/DEBUG^/D70^0", all, false}, {"/DEBUG^/D70^4", onlyIncoming, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches);
        EXPECT_EQ(read(folderListXml(mailboxFolders()), c.switches), c.listed);
        EXPECT_EQ(state_.folders.RootFolderId, "R");
        EXPECT_EQ(!job_->logLineStarting("debug: Name=From Bob, FolderType=SharedFolder ()").empty(), c.sharingLines);
    }
    EXPECT_EQ(state_.folders.entries[0].FolderKind, "SharedFolder");
}

TEST_F(GwsFolderList, ResourceMailboxIsItsCalendarUnderD300) {
    const std::string xml = folderListXml(mailboxFolders());
    const std::vector<Listed> resource = read(xml, "/D300", "Resource");
    EXPECT_EQ(resource, (std::vector<Listed>{{"Calendar", 2, 3},
                                             {"Checklist", 3, 0},
                                             {"Calendar^Projects", 0, 250},
                                             {"Calendar^To Bob", 0, 0},
                                             {"Shown", 3, 0}}));
    // Without /D300, or for a user, nothing changes.
    EXPECT_EQ(read(xml, "", "Resource").size(), 7u);
    EXPECT_EQ(read(xml, "/D300", "User").size(), 7u);
}

TEST_F(GwsFolderList, BadInputInventsNoFolder) {
    const std::string longName(5000, 'n');
    struct Case {
        const char *name;
        std::string xml;
        std::vector<Listed> listed;
    };
    const Case cases[] = {
        // A name past the line limit is cut to 250 characters; what stood
        // past the limit (here an escaped end tag) is never read as a line
        // of its own, which would end the folder early and start a
        // nameless one.
        {"LongLine",
         folderListXml("<gwt:folder xsi:type=\"gwt:Folder\"><gwt:id>A</gwt:id><gwt:name>" + longName.substr(0, 2399) +
                       "&lt;/gwt:folder&gt;</gwt:name><gwt:parent>R</gwt:parent><gwt:count>7</gwt:count></gwt:folder>"),
         {{std::string(250, 'n'), 0, 7}}},
        {"MissingEndTag",
         folderListXml("<gwt:folder xsi:type=\"gwt:Folder\"><gwt:id>A</gwt:id><gwt:name>Lost</gwt:name><gwt:parent>R"
                       "</gwt:parent>"),
         {}},
        {"CountNoNumber",
         folderListXml(folderXml("Folder", "A", "A", "R", "<gwt:count>many</gwt:count>")),
         {{"A", 0, 0}}},
        {"Empty", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.xml), c.listed);
    }
    state_ = GwsState{};
    EXPECT_FALSE(readFolderList(state_, job_->workDir() + "none.xml"));
}

TEST_F(GwsFolderList, AFullTableCountsWhatItLeftOut) {
    std::string folders;
    for (int i = 0; i < 15'003; ++i)
        folders += folderXml("Folder", "F" + std::to_string(i), "N" + std::to_string(i), "R");
    const std::vector<Listed> listed = read(folderListXml(folders));
    EXPECT_EQ(listed.size(), 15'000u);
    EXPECT_EQ(listed.back().path, "N14999");
    EXPECT_EQ(state_.folders.leftOut, 3);
}

} // namespace
} // namespace qp::gws::test
