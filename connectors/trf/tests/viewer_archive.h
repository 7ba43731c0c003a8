// The viewer's test archive: a file written through the engine from the
// test file reader, with items of every kind, in folders that show the
// viewer's lists, row texts, sorting, search and rendering.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "connectors/trf/tests/transport_file_target.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/support/engine_job.h"

namespace qp::trf {

using conformance::kFileReaderRow;
using conformance::kTransportFileRow;

// The store the archive is written from.
inline std::string makeViewerStore(const std::string &scratch) {
    // The scratch path has to end in a slash, because "store/" is appended to it with no separator
    // added.
    std::string store = scratch + "store/";
    // Makes one folder of the store with its class line and returns the path with a trailing
    // slash, so that callers append file names directly. The first call also creates the store
    // itself, since create_directories makes missing parents.
    auto folder = [&](const std::string &name, const std::string &folderClass) {
        std::filesystem::create_directories(store + name);
        qp::test::writeFile(store + name + "/folder.txt", "Class: " + folderClass + "\n");
        return store + name + "/";
    };
    std::string inbox = folder("Inbox", "mail");
    // Part data that crosses the 8,000-byte chunks with a word.
    qp::test::writeFile(inbox + "long.bin", std::string(7997, 'x') + "crossing" + std::string(100, 'y'));
    // The body is 24 bytes, quarterly.pdf 19 and long.bin 7997 + 8 + 100 = 8105, together 8148,
    // and the size tests depend on these lengths. In long.bin the word starts at offset 7997, so
    // byte 8000 splits it into "cro" and "ssing".
    qp::test::writeFile(inbox + "001.item", "Subject: Budget\nSenderName: Ann Lee\nSenderAddress: ann@example.org\n"
                                            "MessageDate: 2024-03-05 09:07:03\n"
                                            "Recipient: type=To; name=Bob Roe; address=bob@example.org\n"
                                            "Part: kind=Text; name=Comments\nFirst <line>\twith a tab\n.\n"
                                            "Part: kind=Attachment; name=quarterly.pdf\nzebra figures aaab\n.\n"
                                            "Part: kind=Attachment; name=long.bin; file=long.bin\n");
    // Without a MessageDate the row's date text is empty. Once the reply prefix is dropped, the
    // title ties with that of 001.
    qp::test::writeFile(inbox + "002.item", "Subject: RE: Budget\nSenderName: bob\n"
                                            "Part: kind=Text; name=Comments\nagreed, see the giraffe\n.\n");
    qp::test::writeFile(inbox + "003.item", "Subject: FWD: Plan\nSenderName: Cy\nMessageDate: 2024-03-07 10:00:00\n");
    // With prefixes dropped the Inbox sorts as Alpha, Budget, Budget, Plan, Zoo; a sort on the raw
    // titles would put RE[2]: Alpha last.
    qp::test::writeFile(inbox + "004.item", "Subject: RE: Zoo\nSenderName: dee\nMessageDate: 2024-03-01 10:00:00\n");
    qp::test::writeFile(inbox + "005.item",
                        "Subject: RE[2]: Alpha\nSenderName: Eve\nMessageDate: 2024-03-02 10:00:00\n");
    std::string sent = folder("Sent Items", "mail");
    // Sender and recipients differ, so a row that shows First Recipient proves that this folder's
    // party is taken from the recipients.
    qp::test::writeFile(sent + "001.item", "Subject: Sent one\nSenderName: Ann Lee\n"
                                           "Recipient: type=To; name=First Recipient; address=first@example.org\n"
                                           "Recipient: type=Cc; name=Second; address=second@example.org\n");
    std::string contacts = folder("Contacts", "contacts");
    qp::test::writeFile(contacts + "001.item",
                        "ObjectType: contact\nFirstName: Ann\nLastName: Lee\nEmailAddress: ann@example.org\n");
    qp::test::writeFile(contacts + "002.item", "ObjectType: contact\nTitle: Team\nEntryType: 1\n"
                                               "Recipient: name=Ann Lee; address=ann@example.org\n");
    // EntryType 2 keeps this contact out of the lists, yet a whole-file search still visits it: 14
    // items against 13 rows.
    qp::test::writeFile(contacts + "003.item", "ObjectType: contact\nEmailAddress: only@example.org\nEntryType: 2\n");
    // With no name given, the address has to serve as both party and title of the row.
    qp::test::writeFile(contacts + "004.item", "ObjectType: contact\nEmailAddress: plain@example.org\n");
    // The weekly series falls on 12, 19 and 26 March and 2 April. Both deleted dates lie on it, so
    // the page counts exceptions=2.
    qp::test::writeFile(folder("Calendar", "calendar") + "001.item",
                        "ObjectType: calendar\nTitle: Planning\nStartDate: 2024-03-12 09:00:00\n"
                        "ApptType: 2\nRecurType: 5\nInterval: 1\nOccurrences: 4\n"
                        "Breakout: original=2024-03-19 09:00:00; deleted=1\n"
                        "Breakout: original=2024-03-26 09:00:00; deleted=1\n");
    // EntryType 2 does not hide a task as it hides a contact. No due date is given, which the page
    // shows as N/A.
    qp::test::writeFile(folder("Tasks", "tasks") + "001.item",
                        "ObjectType: task\nTitle: File the report\nOrganizerName: Boss\n"
                        "StartDate: 2024-03-07 08:00:00\nEntryType: 2\nPriority: 0\n");
    std::string pages = folder("Viewer pages", "mail");
    // The empty HTML part stands before the text part, so the renderer has to pass over it to find
    // a body to show.
    qp::test::writeFile(pages + "001.item", "Subject: <script>alert(1)</script>\nSenderName: Mal <evil>\n"
                                            "Part: kind=Attachment; name=a.pdf\none\n.\n"
                                            "Part: kind=Attachment; name=a.pdf\ntwo\n.\n"
                                            "Part: kind=Attachment; name=../../x\nescape\n.\n"
                                            "Part: kind=Html; name=HTML Part\n.\n"
                                            "Part: kind=Text; name=Comments\nLine <one>\tTabbed\n"
                                            "Line \"two\" & more\n.\n");
    qp::test::writeFile(pages + "002.item", "Subject: Html page\nSenderName: Hal\n"
                                            "Part: kind=Text; name=Comments\nplain words\n.\n"
                                            "Part: kind=Html; name=HTML Part\n<p onclick=x>Hi there</p>\n.\n");
    return store;
}

// The archive, written once per test program.
struct ViewerArchive {
    // Declared before the target, so the folder outlives it: members are destroyed in reverse
    // order.
    qp::test::TempDir scratch;
    std::unique_ptr<conformance::TransportFileTarget> target;
};
inline ViewerArchive &viewerArchive() {
    // A local static is initialised once, on the first call, so later callers share the same file
    // and must not change it. A failed expectation in here counts against the test that happened
    // to call first.
    static std::unique_ptr<ViewerArchive> made = [] {
        auto made = std::make_unique<ViewerArchive>();
        ViewerArchive &archive = *made;
        std::string store = makeViewerStore(archive.scratch.path());
        archive.target = std::make_unique<conformance::TransportFileTarget>(archive.scratch.path());
        qp::test::EngineJob job;
        conformance::DataTypeRun run;
        run.source = kFileReaderRow;
        run.target = kTransportFileRow;
        run.sourceLogon = {"reader", "secret", store, "", "TEST", 0};
        run.targetLogon = archive.target->prepare();
        run.workDir = job.workDir();
        // Well above the 8105 bytes of long.bin, the largest part of this store.
        run.maxAttachSize = 100000;
        auto outcome = conformance::runDataType(run);
        EXPECT_EQ(outcome.targetLogon, LogonOk);
        return made;
    }();
    return *made;
}

} // namespace qp::trf
