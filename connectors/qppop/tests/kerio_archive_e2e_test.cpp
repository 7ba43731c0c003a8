// A whole Kerio store archived by qpcmd into a Transport File and read back:
// the store of make_kerio_store.py (mail with index flags, contacts,
// calendars and tasks; with the shared fixtures also their calendar files
// and tasks) goes from "EMLK" to "TF" in one job, which runs calendar,
// contacts, tasks and email in the runner's order; its job log and status
// file (tests/runner/status_file.py) count each kind. Every item read back
// from the Transport File into the recording writer equals qppop's direct
// reading field by field and part by part, but for what the Transport File
// reader changes on purpose. The mail goes on from "TF" to "EML" through
// qpcmd and reads in Python's email as the store's messages do; the archive
// job run again under /DEDUP writes nothing. The jobs run on US Eastern
// time (a POSIX rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qppop/tests/qppop_job.h"

namespace qp::qppop::test {
namespace {

namespace fs = std::filesystem;

const char *const kEastern = "EST5EDT,M3.2.0,M11.1.0";
const std::string kPassword = "archive-pw";

class KerioArchive : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.file("work"));
        fs::create_directories(dir_.file("output"));
        std::vector<std::string> argv = {
            qp::test::python3(), qp::test::sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", store()};
        if (!qp::test::fixturesDir().empty())
            argv.push_back(qp::test::fixturesDir());
        argv.push_back("--calendars");
        argv.push_back("--tasks");
        const auto made = qp::test::runCommand(argv);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }

    std::string store() const { return dir_.file("store/"); }
    std::string archive() const { return dir_.file("store.trf"); }
    std::string duplicateStore() const { return dir_.file("ann.dup"); }

    // Runs job `number` through qpcmd: the data types of `migrating` from
    // `fromTag` at `from` to `toTag` at `to`.
    qp::test::CommandResult runQpcmd(int number, const std::string &switches, const std::string &migrating,
                                     const std::string &fromTag, const std::string &from, const std::string &toTag,
                                     const std::string &to) const {
        auto side = [](const char *section, const std::string &tag, const std::string &database) {
            return std::string("[") + section + "]\n" + tag + "\n" + database + "\nann\n" +
                   (tag == "TF" ? kPassword : "") + "\n\n0\n";
        };
        std::string text = "[SwitchData]\n" + switches + "\n[Migrating]\n" + migrating + "\n";
        for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
            text += side(section, fromTag, from);
        for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
            text += side(section, toTag, to);
        text += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string job = dir_.file("job" + std::to_string(number) + ".qpd");
        qp::test::writeFile(job, text);
        return qp::test::runCommand(
            {qp::test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir_.file("work/")}, "",
            {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}});
    }
    std::vector<std::string> logLines(int number) const {
        const std::string n = std::to_string(number);
        return qp::test::readLogLines(dir_.file("job" + n + "/qplog-" + n + ".txt"));
    }
    std::vector<std::map<std::string, std::string>> statusRecords(int number) const {
        const std::string n = std::to_string(number);
        return qp::test::readStatusRecords(dir_.file("job" + n + "/" + n + ".status"));
    }

    // A folder's directory in the store: its path with '^' as '/' and
    // each name in Kerio's modified UTF-7 ("Entwürfe" is "Entw&APw-rfe").
    static std::string kerioDirectory(std::string path) {
        for (char &c : path)
            if (c == '^')
                c = '/';
        const std::string umlaut = "Entw\xC3\xBCrfe";
        if (path == umlaut)
            return "Entw&APw-rfe";
        return path;
    }

    qp::test::ScopedEnv zone_{"TZ", kEastern};
    qp::test::TempDir dir_;
    conformance::RecordingTarget restoredTarget_{dir_.file("restored/")};
};

// The position of the first line equal to `want` at or after `from`; npos
// when there is none.
std::size_t findLine(const std::vector<std::string> &lines, const std::string &want, std::size_t from) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i] == want)
            return i;
    return std::string::npos;
}

// The data types of the runner's order: its name in the job log, the
// status records' ActionCode, the folder class and the job log's total line
// (with the number of folders and of items).
struct DataType {
    const char *converting, *end;
    int actionCode, folderType;
    std::string (*totals)(int folders, int items);
};
const DataType kDataTypes[] = {
    {"Converting calendar \"Kerio\" to \"Transport File\"", "end Migrate_Cal", 2, FolderCalendar,
     [](int folders, int items) {
         return "Calendar Folders: " + std::to_string(folders) + "; Entries: " + std::to_string(items) +
                ": Attachments: 0";
     }},
    {"Converting address book \"Kerio\" to \"Transport File\"", "end Migrate_AB", 1, FolderContacts,
     [](int folders, int items) {
         return "Contact Folders: " + std::to_string(folders) + "; Entries: " + std::to_string(items) +
                ": Attachments: 0";
     }},
    {"Converting tasks \"Kerio\" to \"Transport File\"", "end Migrate_Task", 3, FolderTasks,
     [](int folders, int items) {
         return "Task Folders: " + std::to_string(folders) + "; Entries: " + std::to_string(items) + ": Attachments: 0";
     }},
    {"Converting email \"Kerio (Direct)\" to \"Transport File\"", "end Migrate_Email", 0, FolderMail,
     [](int folders, int items) {
         return "Folders: " + std::to_string(folders) + "; Messages: " + std::to_string(items) + "; Attachments: 0";
     }},
};

// The job log holds the data types in the runner's order, each with its
// totals; the status file's closing record of each (CompletionCode 6)
// counts its items and duplicates.
void expectEveryKindCounted(const std::vector<std::string> &lines,
                            const std::vector<std::map<std::string, std::string>> &records,
                            const std::map<int, int> &folders, const std::map<int, int> &items,
                            const std::map<int, int> &duplicates) {
    std::size_t at = 0;
    for (const DataType &type : kDataTypes) {
        SCOPED_TRACE(type.converting);
        for (const std::string &want :
             {std::string(type.converting), type.totals(folders.at(type.folderType), items.at(type.folderType)),
              std::string(type.end)}) {
            const std::size_t found = findLine(lines, want, at);
            ASSERT_NE(found, std::string::npos) << "in order after line " << at << ": " << want;
            at = found + 1;
        }
        const std::map<std::string, std::string> *closing = nullptr;
        for (const auto &record : records)
            if (record.at("ActionCode") == std::to_string(type.actionCode) && record.at("CompletionCode") == "6")
                closing = &record;
        ASSERT_NE(closing, nullptr);
        EXPECT_EQ(closing->at("MessageCount"), std::to_string(items.at(type.folderType)));
        EXPECT_EQ(closing->at("DuplicateCount"), std::to_string(duplicates.at(type.folderType)));
    }
}

std::vector<const testconnector::RecordedItem *> itemsIn(const testconnector::Recording &recording,
                                                         const std::string &folder) {
    std::vector<const testconnector::RecordedItem *> items;
    for (const auto &item : recording.items)
        if (item.folder == folder)
            items.push_back(&item);
    return items;
}

// Python's email summary of each file (tests/mail/message_summary.py): its
// lines, by path.
std::map<std::string, std::vector<std::string>> summaries(const std::vector<std::string> &files) {
    std::vector<std::string> argv = {qp::test::python3(), qp::test::sourceDir() + "/tests/mail/message_summary.py"};
    argv.insert(argv.end(), files.begin(), files.end());
    const qp::test::CommandResult run = qp::test::runCommand(argv);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string> *current = nullptr;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("file ", 0) == 0)
            current = &out[line.substr(5)];
        else if (current)
            current->push_back(line);
    }
    return out;
}

// A part's attributes with its charset in lower case: the Transport File
// keeps a charset as its code page, which comes back under its own name.
testconnector::Attributes withLowerCharset(testconnector::Attributes part) {
    for (auto &[key, value] : part)
        if (key == "charset")
            std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return part;
}

TEST_F(KerioArchive, TheWholeStoreGoesThroughATransportFileAndBack) {
    // qppop's own reading, one data type after the other as the runner
    // reads them (each with the library loaded afresh), with duplicates
    // found as the archive job finds them.
    std::map<int, int> folders, items, duplicateCounts;
    std::map<std::string, std::vector<testconnector::RecordedItem>> direct;
    std::vector<std::string> mailFolders;
    for (const DataType &type : kDataTypes) {
        QppopJob job("/DEDUP^" + dir_.file("direct.dup"));
        job.run({"ann", "", store(), "", "EMLK", 0}, type.folderType);
        ASSERT_EQ(job.outcome.sourceLogon, LogonOk);
        for (const auto &folder : job.outcome.folders) {
            if (folder.result < 0)
                continue; // not of this data type
            const auto reasons = conformance::reasonsOf(folder);
            ++folders[folder.folderType];
            items[folder.folderType] += folder.itemsOut;
            duplicateCounts[folder.folderType] +=
                static_cast<int>(std::count(reasons.begin(), reasons.end(), StatusDuplicate));
            if (folder.folderType == FolderMail)
                mailFolders.push_back(folder.path);
            for (const auto *item : itemsOf(job, folder.path))
                direct[folder.path].push_back(*item);
        }
    }
    ASSERT_GE(items[FolderTasks], 3); // the mixed file's two and the task folder's one
    ASSERT_GT(items[FolderCalendar], 0);
    ASSERT_GT(items[FolderContacts], 0);
    ASSERT_GT(items[FolderMail], 0);

    const std::string archiveJob = "/LTEXT /DEDUP " + duplicateStore();
    const auto first = runQpcmd(1, archiveJob, "1 1 1 1", "EMLK", store(), "TF", archive());
    EXPECT_EQ(first.exitCode, 2) << first.errors;
    expectEveryKindCounted(logLines(1), statusRecords(1), folders, items, duplicateCounts);

    // Read back through an engine job: field by field and part by part the
    // same, but for what the Transport File reader changes on purpose (the
    // archiving job's ConvertTo, ConvertFrom and MessageNumber, the
    // ObjectType of the folder's class, the UID that carries the time it
    // was read at, recipient names cut to 120 characters and addresses to
    // 250, a link part that comes back as an attachment holding its
    // address, a charset named as its code page is).
    const conformance::DataTypeOutcome restoredOutcome =
        runJob("", kTransportFileRow, {"", kPassword, archive(), "", "TF", 0}, conformance::kRecordingWriterRow,
               restoredTarget_.prepare());
    ASSERT_EQ(restoredOutcome.sourceLogon, LogonOk);
    const auto restored = testconnector::readRecording(restoredTarget_.folder() + "recording.txt");
    std::size_t compared = 0;
    for (const auto &[folder, want] : direct) {
        SCOPED_TRACE(folder);
        const auto got = itemsIn(restored, folder);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i, ++compared) {
            SCOPED_TRACE(i);
            auto wantFields = want[i].fields, gotFields = got[i]->fields;
            for (const char *changed : {"ConvertTo", "ConvertFrom", "MessageNumber", "ObjectType", "UID"}) {
                wantFields.erase(changed);
                gotFields.erase(changed);
            }
            EXPECT_EQ(gotFields, wantFields);
            ASSERT_EQ(got[i]->recipients.size(), want[i].recipients.size());
            for (std::size_t r = 0; r < want[i].recipients.size(); ++r) {
                auto wantRecipient = want[i].recipients[r];
                for (auto &[key, value] : wantRecipient)
                    if (key == "name" && value.size() > 120)
                        value.resize(120);
                    else if (key == "address" && value.size() > 250)
                        value.resize(250);
                EXPECT_EQ(got[i]->recipients[r], wantRecipient) << "recipient " << r;
            }
            EXPECT_EQ(got[i]->breakouts, want[i].breakouts);
            ASSERT_EQ(got[i]->parts.size(), want[i].parts.size());
            for (std::size_t p = 0; p < want[i].parts.size(); ++p) {
                if (testconnector::attribute(want[i].parts[p], "kind") == "CloudLink") {
                    EXPECT_EQ(testconnector::attribute(got[i]->parts[p], "kind"), "Attachment");
                    continue;
                }
                EXPECT_EQ(withLowerCharset(got[i]->parts[p]), withLowerCharset(want[i].parts[p])) << "part " << p;
            }
        }
    }
    EXPECT_EQ(compared, restored.items.size());
    const auto mixed = itemsIn(restored, "Mixed Tasks");
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0]->field("Title"), "Pay invoices");
    EXPECT_EQ(mixed[0]->field("PercentComplete"), "40");
    EXPECT_EQ(mixed[1]->field("Title"), "Dropped");

    // The mail goes on into message files, which Python's email reads as
    // it reads the store's messages.
    const auto second = runQpcmd(2, "", "1 0 0 0", "TF", archive(), "EML", dir_.file("output/"));
    std::vector<std::string> sources, written;
    for (const auto &folder : mailFolders)
        for (const auto &entry : fs::directory_iterator(store() + kerioDirectory(folder) + "/#msgs"))
            sources.push_back(entry.path().string());
    for (const auto &entry : fs::recursive_directory_iterator(dir_.file("output/")))
        if (entry.is_regular_file())
            written.push_back(entry.path().string());
    ASSERT_EQ(written.size(), sources.size()) << second.errors;
    std::vector<std::string> all = sources;
    all.insert(all.end(), written.begin(), written.end());
    auto read = summaries(all);
    std::vector<std::vector<std::string>> fromSources, fromWritten;
    for (const auto &path : sources)
        fromSources.push_back(read[path]);
    for (const auto &path : written)
        fromWritten.push_back(read[path]);
    std::sort(fromSources.begin(), fromSources.end());
    std::sort(fromWritten.begin(), fromWritten.end());
    EXPECT_EQ(fromWritten, fromSources);

    // The archive job again: every item is a duplicate, nothing is written.
    const auto archiveSize = fs::file_size(archive());
    const auto third = runQpcmd(3, archiveJob, "1 1 1 1", "EMLK", store(), "TF", archive());
    EXPECT_EQ(third.exitCode, 2) << third.errors;
    std::map<int, int> none, allDuplicates;
    for (const auto &[type, count] : items) {
        none[type] = 0;
        allDuplicates[type] = count + duplicateCounts[type];
    }
    expectEveryKindCounted(logLines(3), statusRecords(3), folders, none, allDuplicates);
    EXPECT_EQ(fs::file_size(archive()), archiveSize);
}
} // namespace
} // namespace qp::qppop::test
