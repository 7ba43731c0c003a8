// What the archive and restore jobs of the Transport File tests share: the
// test reader's stores they read (the organizer folders every store holds,
// and a folder of ten items that a small /MAXTRF spreads over split files),
// the job's run description and the split files a job left.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/support/test_support.h"

namespace qp::conformance {

// The ten items' store and the /MAXTRF that spreads it over three files at
// least.
inline constexpr const char *kSplitSwitch = "/MAXTRF^20000";
inline constexpr int kSplitItems = 10;

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (auto &c : out)
        c = static_cast<char>(generator());
    return out;
}

// Makes the store folder `name` of the class `folderClass`; its path, ending
// in "/".
inline std::string makeStoreFolder(const std::string &store, const std::string &name, const std::string &folderClass) {
    std::filesystem::create_directories(store + name);
    qp::test::writeFile(store + name + "/folder.txt", "Class: " + folderClass + "\n");
    return store + name + "/";
}

// A contact, a list, a recurring meeting with two exceptions and a task, each
// in a folder of its class.
inline void writeOrganizerFolders(const std::string &store) {
    qp::test::writeFile(makeStoreFolder(store, "Contacts", "contacts") + "001.item",
                        "ObjectType: contact\nSubject: Dana Poe\nFirstName: Dana\nLastName: Poe\n"
                        "EmailAddress: dana@example.org\nCompany: Example\n");
    qp::test::writeFile(makeStoreFolder(store, "Lists", "contacts") + "001.item",
                        "ObjectType: contact\nSubject: Team\nEntryType: 1\n"
                        "Recipient: name=Ann Lee; address=ann@example.org\n"
                        "Recipient: name=Bob Roe; address=bob@example.org\n");
    qp::test::writeFile(makeStoreFolder(store, "Calendar", "calendar") + "001.item",
                        "ObjectType: calendar\nSubject: Planning\nLocation: Room 1\n"
                        "StartDate: 2024-03-12 09:00:00\nEndDate: 2024-03-12 10:00:00\nRecurType: 5\n"
                        "Recipient: type=Organizer; name=Ann Lee; address=ann@example.org\n"
                        "Recipient: type=To; name=Bob Roe; address=bob@example.org; status=1\n"
                        "Breakout: original=2024-03-19 09:00:00; start=2024-03-19 11:00:00; "
                        "end=2024-03-19 12:00:00; subject=Moved; location=Room 2\n"
                        "Breakout: original=2024-03-26 09:00:00; deleted=1\n"
                        "Part: kind=Text; name=Comments\nThe agenda.\n.\n");
    qp::test::writeFile(makeStoreFolder(store, "Tasks", "tasks") + "001.item",
                        "ObjectType: task\nSubject: File the report\nStartDate: 2024-03-07 08:00:00\n");
}

// A store whose Inbox holds "Item 0" to "Item 9", each with a 5,000-byte
// attachment; its path.
inline std::string makeSplitStore(const std::string &scratch) {
    std::string store = scratch + "store/";
    std::filesystem::create_directories(store + "Inbox");
    for (int i = 0; i < kSplitItems; ++i) {
        std::string stem = "00" + std::to_string(i);
        qp::test::writeFile(store + "Inbox/" + stem + ".bin", randomBytes(5000, 10 + i));
        qp::test::writeFile(store + "Inbox/" + stem + ".item",
                            "Subject: Item " + std::to_string(i) +
                                "\nPart: kind=Attachment; name=data.bin; file=" + stem + ".bin\n");
    }
    return store;
}

// The subjects of the split store's items, in order.
inline std::vector<std::string> splitStoreSubjects() {
    std::vector<std::string> subjects;
    for (int i = 0; i < kSplitItems; ++i)
        subjects.push_back("Item " + std::to_string(i));
    return subjects;
}

// The files of a split archive: `first`, then "archive-2.trf" and on in
// `scratch` as long as they exist.
inline std::vector<std::string> splitArchiveFiles(const std::string &scratch, const std::string &first) {
    std::vector<std::string> files = {first};
    for (int n = 2; std::filesystem::exists(scratch + "archive-" + std::to_string(n) + ".trf"); ++n)
        files.push_back(scratch + "archive-" + std::to_string(n) + ".trf");
    return files;
}

// A job moving every folder from `source` to `target`; no attachment is
// detached.
inline DataTypeRun archiveRun(int source, const LogonText &sourceLogon, int target, const LogonText &targetLogon,
                              const std::string &work) {
    DataTypeRun run;
    run.source = source;
    run.sourceLogon = sourceLogon;
    run.target = target;
    run.targetLogon = targetLogon;
    run.workDir = work;
    run.maxAttachSize = 1000000; // thousands of bytes
    return run;
}

} // namespace qp::conformance
