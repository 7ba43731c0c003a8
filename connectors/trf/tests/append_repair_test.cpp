// A writer continues a file that a run left at any moment: files as a
// stopped writer leaves them (a record behind its chain, a new folder's
// record still empty, an item half written at the end) are mended when a new session first opens a folder, and the
// item stored then joins the chain behind every item written before. A
// folder closed empty never takes another folder's items, and a chain that
// is damaged in the middle is left for the reader. Each file afterwards is
// read back, and checked by the independent checker where it is sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/text_buffer.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/tests/trf_test_support.h"
#include "connectors/trf/writer.h"
#include "qp/codes.h"

namespace qp::trf {
namespace {

using qp::test::EngineJob;
using test::TestRecord;

// The bytes of a file and where its folders and items are.
class FileBytes {
public:
    FileBytes(const std::string &path, const BlockCipher &cipher) : path_(path), bytes_(qp::test::readFile(path)) {
        auto opened = platform::ExclusiveFile::open(path, platform::FileAccess::ReadExisting);
        auto header = readHeader(*opened);
        EXPECT_TRUE(walkFolderChain(*opened, *header, [&](std::uint64_t position, const FolderRecord &record) {
            const std::string name = openFolderName(cipher, record.sealedName);
            records_[name] = position;
            std::uint64_t item = record.firstItem;
            for (std::uint32_t i = 0; i < record.itemCount; ++i) {
                items_[name].push_back(item);
                item = readU32(span(), item + 8);
            }
            return true;
        }));
    }
    ~FileBytes() { qp::test::writeFile(path_, bytes_); }

    std::uint64_t record(const std::string &folder) const { return records_.at(folder); }
    std::uint64_t item(const std::string &folder, std::size_t index) const { return items_.at(folder).at(index); }
    // A folder record's count, first and last item.
    void setRecord(const std::string &folder, std::uint32_t count, std::uint32_t first, std::uint32_t last) {
        writeU32(mutableSpan(), record(folder) + 258, count);
        writeU32(mutableSpan(), record(folder) + 262, first);
        writeU32(mutableSpan(), record(folder) + 266, last);
    }
    void setNext(std::uint64_t item, std::uint32_t next) { writeU32(mutableSpan(), item + 8, next); }
    // Appends the first half of a copy of the item at `item`; returns its position.
    std::uint64_t appendHalfOf(std::uint64_t item, std::uint64_t itemEnd) {
        const std::uint64_t at = bytes_.size();
        std::string copy = bytes_.substr(item, (itemEnd - item) / 2);
        writeU32(std::span(reinterpret_cast<std::uint8_t *>(copy.data()), copy.size()), 8, 0);
        bytes_ += copy;
        return at;
    }
    std::uint64_t size() const { return bytes_.size(); }
    std::string &bytes() { return bytes_; }

private:
    std::span<const std::uint8_t> span() const {
        return std::span(reinterpret_cast<const std::uint8_t *>(bytes_.data()), bytes_.size());
    }
    std::span<std::uint8_t> mutableSpan() {
        return std::span(reinterpret_cast<std::uint8_t *>(bytes_.data()), bytes_.size());
    }

    std::string path_;
    std::string bytes_;
    std::map<std::string, std::uint64_t> records_;
    std::map<std::string, std::vector<std::uint64_t>> items_;
};

class AppendRepair;

struct RepairCase {
    const char *label;
    // Writes the file as a stopped run leaves it.
    std::function<void(AppendRepair &)> stoppedRun;
    std::string appendTo;                                 // the folder the next session stores "new" in
    std::vector<std::string> warnings;                    // the next session's log holds lines with these texts
    std::map<std::string, std::vector<std::string>> read; // folder -> subjects read afterwards
    bool sound = true;                                    // the independent checker passes the file afterwards
};

void PrintTo(const RepairCase &c, std::ostream *out) { *out << c.label; }

class AppendRepair : public ::testing::TestWithParam<RepairCase> {
public:
    void store(const std::string &folder, const std::vector<std::string> &subjects) {
        ASSERT_EQ(openFolder(writer, folder, FolderMail), 0);
        for (const std::string &subject : subjects)
            ASSERT_EQ(storeOne(writer, subject), WriteMsgWritten);
        closeFolder(writer);
    }
    int storeOne(SessionState &state, const std::string &subject) {
        TestRecord record(job.workDir());
        qp::record::setText(record.fields().Subject, subject);
        record.addPart("data.bin", PartAttachment, subject + std::string(2000, '.'));
        return storeItem(state, record.get(), job.workDir().c_str());
    }
    FileBytes bytes() { return FileBytes(file, writer.cipher); }
    EngineJob job;
    std::string file = job.systemDir() + "archive.trf";
    std::string password = "repair password";
    SessionState writer;

protected:
    void SetUp() override { ASSERT_EQ(createTransportFile(writer, file, password), 0); }

    int logonAs(SessionState &state, int reader) {
        char database[FilePathLimit + 1] = {}, info[256] = {};
        qp::copyToBuffer(database, file);
        return logon(state, {password.c_str(), database, "", info, 1, reader, 0});
    }
};

TEST_P(AppendRepair, TheNextSessionContinuesEveryChain) {
    const RepairCase &c = GetParam();
    c.stoppedRun(*this);

    SessionState next;
    ASSERT_EQ(logonAs(next, 0), LogonOk);
    const std::size_t logBefore = job.logLines().size();
    ASSERT_EQ(openFolder(next, c.appendTo, FolderMail), 0);
    ASSERT_EQ(storeOne(next, "new"), WriteMsgWritten);
    closeFolder(next);
    const std::vector<std::string> log = job.logLines();
    for (const std::string &warning : c.warnings)
        EXPECT_TRUE(std::any_of(log.begin() + static_cast<std::ptrdiff_t>(logBefore), log.end(),
                                [&](const std::string &line) { return line.find(warning) != std::string::npos; }))
            << warning;
    if (c.warnings.empty()) {
        for (std::size_t i = logBefore; i < log.size(); ++i)
            EXPECT_NE(log[i].rfind("QP Warning:", 0), 0u) << log[i];
    }

    SessionState reader;
    ASSERT_EQ(logonAs(reader, 1), LogonOk);
    for (const auto &[folder, subjects] : c.read) {
        SCOPED_TRACE(folder);
        int number = -1;
        for (std::size_t i = 0; i < reader.folderList.size(); ++i)
            if (reader.folderList[i].name == folder)
                number = static_cast<int>(i);
        ASSERT_GE(number, 0);
        EXPECT_EQ(test::subjectsReadFrom(reader, number, job.workDir()), subjects);
    }
    if (c.sound) {
        test::CheckedFile checked = test::checkTransportFile(file, password);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
    }
}

const std::string kMended = "QP Warning: folder Inbox in ";
const std::string kCut = "hold an item or folder record that an interrupted run did not finish; they are removed";

const RepairCase kRepairCases[] = {
    {"RecordBehindItsChain",
     [](AppendRepair &t) {
         t.store("Inbox", {"1", "2", "3"});
         FileBytes file = t.bytes();
         file.setRecord("Inbox", 1, static_cast<std::uint32_t>(file.item("Inbox", 0)),
                        static_cast<std::uint32_t>(file.item("Inbox", 0)));
     },
     "Inbox",
     {kMended},
     {{"Inbox", {"1", "2", "3", "new"}}}},
    {"NewFolderStoppedBeforeItsRecordCounted",
     [](AppendRepair &t) {
         t.store("Sent", {"s"});
         t.store("Inbox", {"1", "2"});
         FileBytes file = t.bytes();
         file.setRecord("Inbox", 0, static_cast<std::uint32_t>(file.record("Inbox") + FolderRecordSize), 0);
     },
     "Inbox",
     {kMended},
     {{"Inbox", {"1", "2", "new"}}, {"Sent", {"s"}}}},
    {"FolderClosedEmptyKeepsNoOtherFoldersItems",
     [](AppendRepair &t) {
         t.store("Sent", {"s1"});
         t.store("Inbox", {});
         t.store("Sent", {"s2", "s3"}); // right behind the empty folder's record
     },
     "Inbox",
     {},
     {{"Inbox", {"new"}}, {"Sent", {"s1", "s2", "s3"}}}},
    {"ItemHalfWrittenAtTheEnd",
     [](AppendRepair &t) {
         t.store("Inbox", {"1", "2"});
         FileBytes file = t.bytes();
         file.appendHalfOf(file.item("Inbox", 1), file.size());
     },
     "Inbox",
     {kCut},
     {{"Inbox", {"1", "2", "new"}}}},
    {"ItemHalfWrittenLinkedAndCounted",
     [](AppendRepair &t) {
         t.store("Inbox", {"1", "2"});
         FileBytes file = t.bytes();
         const std::uint64_t half = file.appendHalfOf(file.item("Inbox", 1), file.size());
         file.setNext(file.item("Inbox", 1), static_cast<std::uint32_t>(half));
         file.setRecord("Inbox", 3, static_cast<std::uint32_t>(file.item("Inbox", 0)),
                        static_cast<std::uint32_t>(half));
     },
     "Inbox",
     {kMended, kCut},
     {{"Inbox", {"1", "2", "new"}}}},
    {"ChainDamagedInTheMiddleIsLeftForTheReader",
     [](AppendRepair &t) {
         t.store("Inbox", {"1", "2", "3"});
         FileBytes file = t.bytes();
         std::fill_n(file.bytes().begin() + static_cast<std::ptrdiff_t>(file.item("Inbox", 1)), MessageHeaderSize,
                     '\0');
     },
     "Inbox",
     {"QP Warning: the item chain of folder Inbox in "},
     {{"Inbox", {"1", "3", "new"}}},
     false},
};

INSTANTIATE_TEST_SUITE_P(StoppedRuns, AppendRepair, ::testing::ValuesIn(kRepairCases),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::trf
