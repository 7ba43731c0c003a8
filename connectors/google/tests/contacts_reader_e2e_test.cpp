// The contacts reader against the fake Google service in the process: the
// real logon of a contacts job, then ConvertFolder of "Contacts" with a
// recording writer and StatusCallback. A stop asked after the first
// contact hands nothing more on (no contact, no page, no group); a writer's
// 1235 ends the folder with 99 and records nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "connectors/google/contacts_reader.h"
#include "connectors/google/gmail_reader.h"
#include "connectors/google/tests/logon_fixture.h"

namespace qp::google {
namespace {

using namespace logon_test;

// What the two callbacks below saw and how they answer. A test sets stopAfterFirst or answer
// before convert() and reads written and reasons after it.
struct Recording {
    std::vector<std::string> written; // LastName, or "list:" and the Title
    std::vector<int> reasons;
    bool stopAfterFirst = false;
    int answer = 0;
};
// The callbacks are plain functions with no context argument, so they reach the running test's
// Recording through this pointer. They use it unchecked: it must be set before a conversion
// starts, which SetUp does.
Recording *recording = nullptr;

int recordWrite(MessageRecord *record, char *, char *, int) {
    // A no-op record is answered with 0 before anything is noted, so it neither shows up in
    // written nor receives the scripted answer.
    if (record->Fields.ObjectType == ObjectNoop)
        return 0;
    // EntryType 1 is a contact group, whose name is in Title; the prefix keeps a group apart from
    // a contact of the same name.
    recording->written.push_back(record->Fields.EntryType == 1 ? "list:" + std::string(record->Fields.Title)
                                                               : std::string(record->Fields.LastName));
    // The item is noted before the answer goes back, so one that the writer refuses still appears
    // in written.
    return recording->answer;
}

int recordStatus(MessageRecord *, char *text, int reason, int *, int *, int *stop) {
    // Keepalive calls report no item. Counting them would add stray reasons and could raise the
    // stop before the first contact was done.
    if (std::string(text) == "keepalive")
        return 0;
    recording->reasons.push_back(reason);
    if (recording->stopAfterFirst)
        *stop = 1;
    return 0;
}

class ContactsReader : public GoogleLogon {
protected:
    void SetUp() override {
        GoogleLogon::SetUp();
        installContactsReaderHooks(state_);
        recording = &recording_;
        // One zeroed record serves the whole test; it comes from calloc, so TearDown must release
        // it with free.
        record_ = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
        std::filesystem::create_directories(seed_.file(kAnn) + "/contacts");
        std::string cards;
        // The three cards go into a single file. "N:Alpha;A;;;" has the family name first, so
        // Alpha is what the tests expect in LastName.
        for (const char *name : {"Alpha", "Beta", "Gamma"})
            cards += std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nN:") + name + ";A;;;\r\nEMAIL:" + name +
                     "@example.net\r\nEND:VCARD\r\n";
        qp::test::writeFile(seed_.file(kAnn) + "/contacts/three.vcf", cards);
        // The group names its members by address, so these must match the EMAIL lines of the cards
        // above.
        qp::test::writeFile(seed_.file(kAnn) + "/groups.json",
                            R"({"Pair": ["Alpha@example.net", "Gamma@example.net"]})");
    }
    void TearDown() override {
        GoogleLogon::TearDown();
        std::free(record_);
        // Cleared last, so a callback made during the base's teardown would still find its
        // Recording.
        recording = nullptr;
    }
    // Needs a completed logon, because the folder's number is looked up in the list held by
    // state_.
    ConvertOutcome convert() {
        ConvertRequest request;
        request.record = record_;
        request.writeMsg = recordWrite;
        // The number is a position in gFolders; -1 stays if no folder has the path "Contacts", and
        // the check after the loop reports that.
        request.folderNumber = -1;
        for (std::size_t i = 0; i < state_.folders.gFolders.size(); ++i)
            if (state_.folders.gFolders[i].DisplayPath == "Contacts")
                request.folderNumber = static_cast<int>(i);
        EXPECT_GE(request.folderNumber, 0);
        request.writeText = writeText_;
        request.filterText = filterText_;
        request.workDir = job_->workDir();
        request.statusCallback = recordStatus;
        return ConvertFolder(state_, request);
    }

    Recording recording_;
    MessageRecord *record_ = nullptr;
    char writeText_[256] = "";
    char filterText_[256] = "";
};

TEST_F(ContactsReader, AllContactsThenTheUserGroupWithItsMembers) {
    ASSERT_TRUE(startFake());
    LogonArguments arguments;
    arguments.adrType = 1;
    ASSERT_EQ(logon("", arguments), 0);
    // Stops the test here, since the next check reads element 0.
    ASSERT_FALSE(folderTexts().empty());
    EXPECT_EQ(folderTexts()[0], "Contacts {QP:4:FCLASS:1}"); // then the labels
    const ConvertOutcome outcome = convert();
    EXPECT_EQ(outcome.result, 0);
    // Three contacts and one group make 4, the same number the folder text carries after the
    // logon.
    EXPECT_EQ(outcome.itemsOut, 4);
    EXPECT_EQ(recording_.written, (std::vector<std::string>{"Alpha", "Beta", "Gamma", "list:Pair"}));
    expectNoRefusal();
}

// /NOINVENTORY: the logon lists the folder without counting (no request
// to the People API) and no label, and the folder is read whole all the
// same.
TEST_F(ContactsReader, NoInventoryListsWithoutCountingAndReadsAll) {
    ASSERT_TRUE(startFake());
    LogonArguments arguments;
    arguments.adrType = 1;
    ASSERT_EQ(logon("/NOINVENTORY", arguments), 0);
    EXPECT_EQ(folderTexts(), std::vector<std::string>{"Contacts {QP:0:FCLASS:1}"});
    // Checked before convert(), whose own reading makes People API requests. rfind with position 0
    // matches only at the start, so npos means the operation lacks the prefix.
    for (const auto &request : fake_->requests())
        EXPECT_EQ(request.operation.rfind("people.", 0), std::string::npos) << request.operation;
    const ConvertOutcome outcome = convert();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(recording_.written, (std::vector<std::string>{"Alpha", "Beta", "Gamma", "list:Pair"}));
    expectNoRefusal();
}

TEST_F(ContactsReader, StopAfterTheFirstContactHandsNothingMoreOn) {
    ASSERT_TRUE(startFake());
    LogonArguments arguments;
    arguments.adrType = 1;
    ASSERT_EQ(logon("", arguments), 0);
    recording_.stopAfterFirst = true;
    const ConvertOutcome outcome = convert();
    // The stop is raised by the status call for Alpha, which comes after its write, so Alpha still
    // counts as one item out.
    EXPECT_EQ(recording_.written, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(outcome.itemsOut, 1);
    // No request for the group's members shows that the group step was not begun, rather than its
    // result being dropped.
    EXPECT_TRUE(requests("people.contactGroups.get").empty());
}

TEST_F(ContactsReader, FatalWriterAnswerEndsTheFolderAfterTheItem) {
    ASSERT_TRUE(startFake());
    LogonArguments arguments;
    arguments.adrType = 1;
    ASSERT_EQ(logon("", arguments), 0);
    recording_.answer = WriteMsgStopFolder;
    const ConvertOutcome outcome = convert();
    EXPECT_EQ(outcome.result, ConvertFolderAborted);
    EXPECT_EQ(recording_.written, std::vector<std::string>{"Alpha"});
    // Alpha reached the writer but is reported once as not written, and no status follows for Beta
    // or Gamma.
    EXPECT_EQ(recording_.reasons, std::vector<int>{StatusNotWritten});
}

} // namespace
} // namespace qp::google
