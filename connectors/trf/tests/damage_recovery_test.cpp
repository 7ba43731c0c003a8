// Damage never hides intact items: files made by the writer, then damaged
// the way disks and copies damage files (a folder record zeroed, an item
// header zeroed, a file cut inside an item, a folder name garbled, one of
// two folders destroyed) or left by a run that stopped before it counted
// its last items, are read whole by the reader. Every intact item
// is handed to the writer, in its own folder when that folder's name still
// reads and in "Recovered items" when it does not; the log names each
// damaged byte range and never shows a name that does not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// Where the writer put things, read from the file before it is damaged.
struct Layout {
    std::map<std::string, std::uint64_t> records;            // folder name -> record position
    std::map<std::string, std::vector<std::uint64_t>> items; // folder name -> item positions
    std::uint64_t size = 0;
};

struct Range {
    std::uint64_t first, last;
};

struct DamageCase {
    const char *label;
    std::vector<std::pair<std::string, int>> folders; // name, items (subjects "<name> <n>")
    // Damages the file's bytes; returns the ranges the log must name.
    std::function<std::vector<Range>(std::string &bytes, const Layout &layout)> damage;
    // The folder list afterwards: "name=count" in list order (the
    // "(All Messages)" entry left out), and the subjects read from all of
    // them, in list order.
    std::vector<std::string> listed;
    std::vector<std::string> read;
};

void PrintTo(const DamageCase &c, std::ostream *out) { *out << c.label; }

void zero(std::string &bytes, std::uint64_t first, std::uint64_t last) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.begin() + static_cast<std::ptrdiff_t>(last + 1),
              '\0');
}

class DamageRecovery : public ::testing::TestWithParam<DamageCase> {
protected:
    void storeFolders(const DamageCase &c) {
        ASSERT_EQ(createTransportFile(writer, file, password), 0);
        for (const auto &[name, count] : c.folders) {
            ASSERT_EQ(openFolder(writer, name, FolderMail), 0);
            for (int i = 1; i <= count; ++i) {
                TestRecord record(job.workDir());
                qp::record::setText(record.fields().Subject, name + " " + std::to_string(i));
                record.addPart("data.bin", PartAttachment, std::string(3000 + 100 * i, static_cast<char>('a' + i)));
                ASSERT_EQ(storeItem(writer, record.get(), job.workDir().c_str()), WriteMsgWritten);
            }
            closeFolder(writer);
        }
    }

    Layout layoutOf() {
        Layout layout;
        std::string bytes = qp::test::readFile(file);
        layout.size = bytes.size();
        auto span = std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        auto opened = platform::ExclusiveFile::open(file, platform::FileAccess::ReadExisting);
        auto header = readHeader(*opened);
        EXPECT_TRUE(walkFolderChain(*opened, *header, [&](std::uint64_t position, const FolderRecord &record) {
            std::string name = openFolderName(writer.cipher, record.sealedName);
            layout.records[name] = position;
            std::uint64_t item = record.firstItem;
            for (std::uint32_t i = 0; i < record.itemCount; ++i) {
                layout.items[name].push_back(item);
                item = readU32(span, item + 8);
            }
            return true;
        }));
        return layout;
    }

    EngineJob job;
    std::string file = job.systemDir() + "archive.trf";
    std::string password = "damage password";
    SessionState writer, reader;
};

TEST_P(DamageRecovery, EveryIntactItemComesOut) {
    const DamageCase &c = GetParam();
    storeFolders(c);
    const Layout layout = layoutOf();
    std::string bytes = qp::test::readFile(file);
    const std::vector<Range> ranges = c.damage(bytes, layout);
    qp::test::writeFile(file, bytes);

    char database[FilePathLimit + 1] = {}, info[256] = {};
    qp::copyToBuffer(database, file);
    ASSERT_EQ(logon(reader, {password.c_str(), database, "", info, 1, 1, 0}), LogonOk);
    std::vector<std::string> listed, read;
    for (std::size_t i = 0; i < reader.folderList.size(); ++i) {
        const FolderListEntry &entry = reader.folderList[i];
        if (entry.name == AllMessagesFolder)
            continue;
        listed.push_back(entry.name + "=" + std::to_string(entry.itemCount));
        for (const std::string &subject : test::subjectsReadFrom(reader, static_cast<int>(i), job.workDir()))
            read.push_back(subject);
    }
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(read, c.read);

    const std::vector<std::string> log = job.logLines();
    for (const Range &range : ranges) {
        const std::string named =
            file + " is damaged at bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + ": ";
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [&](const std::string &line) { return line.rfind("QP Warning: " + named, 0) == 0; }))
            << "the log names " << named;
    }
    // Every name here is plain ASCII: a line with anything else shows a
    // name that did not read.
    for (const std::string &line : log)
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; })) << line;
}

std::vector<std::string> subjects(const std::string &folder, std::vector<int> numbers) {
    std::vector<std::string> out;
    for (int n : numbers)
        out.push_back(folder + " " + std::to_string(n));
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const DamageCase kDamageCases[] = {
    {"FolderRecordZeroed",
     {{"Inbox", 3}},
     [](std::string &bytes, const Layout &layout) {
         const std::uint64_t at = layout.records.at("Inbox");
         zero(bytes, at, at + FolderRecordSize - 1);
         return std::vector<Range>{{at, at + FolderRecordSize - 1}};
     },
     {"Recovered items=3"},
     subjects("Inbox", {1, 2, 3})},
    {"FolderNameGarbled",
     {{"Inbox", 2}, {"Sent", 2}},
     [](std::string &bytes, const Layout &layout) {
         const std::uint64_t at = layout.records.at("Inbox");
         for (std::size_t i = 2; i < 2 + FolderNameField; ++i)
             bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5A);
         return std::vector<Range>{{at, at + FolderRecordSize - 1}};
     },
     {"Recovered items=2", "Sent=2"},
     subjects("Inbox", {1, 2}) + subjects("Sent", {1, 2})},
    {"ItemHeaderZeroed",
     {{"Inbox", 4}},
     [](std::string &bytes, const Layout &layout) {
         const std::vector<std::uint64_t> &items = layout.items.at("Inbox");
         zero(bytes, items[1], items[1] + MessageHeaderSize - 1);
         return std::vector<Range>{{items[1], items[2] - 1}};
     },
     {"Inbox=4"},
     subjects("Inbox", {1, 3, 4})},
    {"FileCutInsideAnItem",
     {{"Inbox", 3}},
     [](std::string &bytes, const Layout &layout) {
         const std::uint64_t last = layout.items.at("Inbox")[2];
         bytes.resize(static_cast<std::size_t>(last + (layout.size - last) / 2));
         return std::vector<Range>{{last, bytes.size() - 1}};
     },
     {"Inbox=3"},
     subjects("Inbox", {1, 2})},
    {"FirstOfTwoFoldersZeroed",
     {{"Inbox", 2}, {"Sent", 3}},
     [](std::string &bytes, const Layout &layout) {
         const std::uint64_t at = layout.records.at("Inbox");
         zero(bytes, at, at + FolderRecordSize - 1);
         return std::vector<Range>{{at, at + FolderRecordSize - 1}};
     },
     {"Recovered items=2", "Sent=3"},
     subjects("Inbox", {1, 2}) + subjects("Sent", {1, 2, 3})},
    {"SecondOfThreeFoldersAndAnItemZeroed",
     {{"Archive", 1}, {"Inbox", 2}, {"Sent", 3}},
     [](std::string &bytes, const Layout &layout) {
         const std::uint64_t at = layout.records.at("Inbox");
         zero(bytes, at, at + FolderRecordSize - 1);
         const std::vector<std::uint64_t> &sent = layout.items.at("Sent");
         zero(bytes, sent[0], sent[0] + MessageHeaderSize - 1);
         return std::vector<Range>{{at, at + FolderRecordSize - 1}, {sent[0], sent[1] - 1}};
     },
     {"Archive=1", "Recovered items=2", "Sent=3"},
     subjects("Archive", {1}) + subjects("Inbox", {1, 2}) + subjects("Sent", {2, 3})},
    {"RecordBehindItsChain", // a run stopped before it counted its last items
     {{"Inbox", 3}},
     [](std::string &bytes, const Layout &layout) {
         auto span = std::span(reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size());
         writeU32(span, layout.records.at("Inbox") + 258, 1);
         writeU32(span, layout.records.at("Inbox") + 266, static_cast<std::uint32_t>(layout.items.at("Inbox")[0]));
         return std::vector<Range>{};
     },
     {"Inbox=1"},
     subjects("Inbox", {1, 2, 3})},
};

INSTANTIATE_TEST_SUITE_P(Damage, DamageRecovery, ::testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.label); });

// A folder record whose item count no file could hold (a damaged count,
// 4294967245 here) is called damaged, not shown as a number of items that
// end early; the items of the folder are read.
TEST_F(DamageRecovery, ImpossibleItemCountIsCalledDamaged) {
    storeFolders({"", {{"Inbox", 3}}, nullptr, {}, {}});
    const Layout layout = layoutOf();
    std::string bytes = qp::test::readFile(file);
    auto span = std::span(reinterpret_cast<std::uint8_t *>(bytes.data()), bytes.size());
    writeU32(span, layout.records.at("Inbox") + 258, 4294967245u);
    qp::test::writeFile(file, bytes);

    char database[FilePathLimit + 1] = {}, info[256] = {};
    qp::copyToBuffer(database, file);
    ASSERT_EQ(logon(reader, {password.c_str(), database, "", info, 1, 1, 0}), LogonOk);
    std::vector<std::string> read;
    for (std::size_t i = 0; i < reader.folderList.size(); ++i)
        if (reader.folderList[i].name == "Inbox")
            read = test::subjectsReadFrom(reader, static_cast<int>(i), job.workDir());
    EXPECT_EQ(read, subjects("Inbox", {1, 2, 3}));
    const std::vector<std::string> log = job.logLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &line) {
        return line.rfind("QP Warning: the folder record's item count is damaged; reading on", 0) == 0;
    }));
    for (const std::string &line : log)
        EXPECT_EQ(line.find("items early"), std::string::npos) << line;
}

} // namespace
} // namespace qp::trf
