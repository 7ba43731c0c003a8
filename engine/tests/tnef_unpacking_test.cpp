// TNEF unpacking: real containers unpack to the bytes the `tnef` tool
// extracts, scripted containers show the naming rules, and cut or lying
// containers never read past their end.
#include "engine/attachments/tnef_unpacking.h"
#include "engine/job/engine_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/attachments/tnef_reader.h"
#include "engine/tests/attachment_fixture.h"

namespace qp::engine {
namespace {

using qp::test::readFile;
using qp::test::runCommand;
using qp::test::writeFile;
namespace fs = std::filesystem;

const char *const kTnefTool = "/usr/bin/tnef";

// Builds a container record by record, with correct checksums.
class TnefBuilder {
public:
    TnefBuilder() : bytes_("\x78\x9f\x3e\x22\x01\x00", 6) {}
    TnefBuilder &add(std::uint8_t level, std::uint16_t id, std::uint16_t type, const std::string &data) {
        bytes_ += static_cast<char>(level);
        putWord(id | std::uint32_t(type) << 16);
        putWord(static_cast<std::uint32_t>(data.size()));
        bytes_ += data;
        unsigned sum = 0;
        for (unsigned char c : data)
            sum += c;
        bytes_ += static_cast<char>(sum & 0xFF);
        bytes_ += static_cast<char>((sum >> 8) & 0xFF);
        return *this;
    }
    // The records of one attachment in the order most clients write them:
    // its first record, its title, its data, its property block.
    TnefBuilder &titleFirst(const std::string &title, const std::string &data, bool withFirstRecord = true) {
        if (withFirstRecord)
            add(2, kTnefAttachRenderData, kTnefTypeBytes, std::string(14, '\x01'));
        add(2, kTnefAttachTitle, kTnefTypeString, title + '\0');
        add(2, kTnefAttachData, kTnefTypeBytes, data);
        return add(2, kTnefAttachment, kTnefTypeBytes, std::string(24, '\0') + "LONGNAME.BIN" + '\0');
    }
    // A level-1 record of the message itself.
    TnefBuilder &messageRecord() { return add(1, 0x8004, kTnefTypeString, std::string("Subject") + '\0'); }
    const std::string &bytes() const { return bytes_; }

private:
    void putWord(std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    std::string bytes_;
};

class TnefUnpackingTest : public test::AttachmentTest {
protected:
    // Unpacks `container` into the record; the new parts as name -> bytes,
    // in part order.
    std::vector<std::pair<std::string, std::string>> unpack(const std::string &containerPath,
                                                            TnefUnpacking *result = nullptr) {
        const int before = record_->Fields.PartCount;
        TnefUnpacking unpacked = unpackTnef(currentJob().records, *record_, containerPath, work_);
        if (result)
            *result = unpacked;
        std::vector<std::pair<std::string, std::string>> parts;
        for (int i = before; i < record_->Fields.PartCount; ++i) {
            EXPECT_EQ(part(i).Kind, PartAttachment);
            EXPECT_EQ(qp::record::get(part(i).Size), partData(i).size());
            parts.emplace_back(name(i), partData(i));
        }
        EXPECT_FALSE(fs::exists(work_ + kTnefDefaultName)) << "the pending file is left behind";
        return parts;
    }

    // What the tnef tool extracts from the container: the files' bytes,
    // sorted.
    std::vector<std::string> toolExtraction(const std::string &containerPath) {
        const std::string out = dir_.path() + "tool-" + fs::path(containerPath).stem().string() + "/";
        fs::create_directories(out);
        runCommand({kTnefTool, "--overwrite", "-C", out, "-f", containerPath});
        std::vector<std::string> files;
        for (const auto &entry : fs::directory_iterator(out))
            files.push_back(readFile(entry.path().string()));
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::vector<std::string> sortedBytes(const std::vector<std::pair<std::string, std::string>> &parts) {
        std::vector<std::string> bytes;
        for (const auto &[n, data] : parts)
            bytes.push_back(data);
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    }

    void SetUp() override {
        AttachmentTest::SetUp();
        ASSERT_TRUE(fs::exists(kTnefTool)) << "the tnef tool is missing: run scripts/setup";
    }
};

TEST_F(TnefUnpackingTest, RealContainersGiveTheToolsBytesUnderTheirTitles) {
    QP_REQUIRE_FIXTURES();
    // The names each container's attachments get: their titles (the tool
    // prefers the long file name in the property block where there is one).
    const std::map<std::string, std::vector<std::string>> titles = {
        {"data-before-name.tnef", {"AUTOEXEC.BAT", "CONFIG.SYS", "boot.ini"}},
        {"long-filename.tnef", {"ALLPRO~1.DAT"}},
        {"one-file.tnef", {"AUTHORS"}},
        {"unicode-mapi-attr.tnef", {"example.dat"}},
    };
    const std::string folder = qp::test::fixturesDir() + "/rtf/tnef-mimekit/";
    int containers = 0;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".tnef")
            continue;
        ++containers;
        const std::string file = entry.path().filename().string();
        SCOPED_TRACE(file);
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        auto parts = unpack(entry.path().string());
        EXPECT_EQ(sortedBytes(parts), toolExtraction(entry.path().string()));
        std::vector<std::string> names;
        for (const auto &[n, data] : parts)
            names.push_back(n);
        auto expected = titles.find(file);
        EXPECT_EQ(names, expected == titles.end() ? std::vector<std::string>{} : expected->second);
    }
    EXPECT_GT(containers, 0);
}

TEST_F(TnefUnpackingTest, EachAttachmentKeepsItsOwnNameInTitleFirstOrder) {
    struct Case {
        const char *name;
        bool withFirstRecords; // each attachment opens with its first record
    };
    for (Case c : {Case{"with first records", true}, Case{"titles only", false}}) {
        SCOPED_TRACE(c.name);
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        TnefBuilder builder;
        builder.messageRecord()
            .titleFirst("first.txt", "first attachment\n", c.withFirstRecords)
            .titleFirst("second.bin", std::string("\x00\x01\x02 second", 9), c.withFirstRecords);
        const std::string container = dir_.path() + "scripted.tnef";
        writeFile(container, builder.bytes());

        auto parts = unpack(container);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0], std::make_pair(std::string("first.txt"), std::string("first attachment\n")));
        EXPECT_EQ(parts[1], std::make_pair(std::string("second.bin"), std::string("\x00\x01\x02 second", 9)));
        EXPECT_EQ(sortedBytes(parts), toolExtraction(container));
    }
}

TEST_F(TnefUnpackingTest, NamesFromThePropertyBlockOrTheDefault) {
    TnefBuilder builder;
    // No title: the name at offset 24 of the property block.
    builder.add(2, kTnefAttachData, kTnefTypeBytes, "one")
        .add(2, kTnefAttachment, kTnefTypeBytes, std::string(24, 'x') + "from-block.doc" + '\0' + "rest")
        // Neither title nor a property block long enough to hold a name.
        .add(2, kTnefAttachRenderData, kTnefTypeBytes, "")
        .add(2, kTnefAttachData, kTnefTypeBytes, "two")
        .add(2, kTnefAttachment, kTnefTypeBytes, std::string(24, 'x'));
    writeFile(dir_.path() + "names.tnef", builder.bytes());
    auto parts = unpack(dir_.path() + "names.tnef");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first, "from-block.doc");
    EXPECT_EQ(parts[1].first, "attach.dat");
}

// Every cut of a container, and lengths that point past its end, unpack
// only whole attachments, each exactly as in the full container.
TEST_F(TnefUnpackingTest, CutAndLyingContainersKeepOnlyWholeAttachments) {
    TnefBuilder builder;
    builder.messageRecord().titleFirst("a.txt", "alpha").titleFirst("b.txt", "bravo bravo");
    const std::string full = builder.bytes();
    const std::string path = dir_.path() + "cut.tnef";
    const std::set<std::pair<std::string, std::string>> whole = {{"a.txt", "alpha"}, {"b.txt", "bravo bravo"}};
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        writeFile(path, full.substr(0, n));
        for (const auto &part : unpack(path))
            EXPECT_TRUE(whole.count(part)) << part.first << ": " << part.second;
    }

    // A data length far beyond the file ends the walk there.
    TnefBuilder lying;
    lying.titleFirst("kept.txt", "kept");
    std::string bytes = lying.bytes();
    bytes += std::string("\x02\x0f\x80\x06\x00\xf0\xff\xff\xff", 9) + "short";
    writeFile(path, bytes);
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    auto parts = unpack(path);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], std::make_pair(std::string("kept.txt"), std::string("kept")));

    // Not a container at all.
    writeFile(path, "PK\x03\x04 not tnef");
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    TnefUnpacking result;
    EXPECT_TRUE(unpack(path, &result).empty());
    EXPECT_FALSE(result.unpacked());
}

TEST_F(TnefUnpackingTest, AttachmentsBeyondTheLastPartSlotKeepTheContainer) {
    record_->Fields.PartCount = RecordMaxParts - 1; // one slot left (the others stay empty)
    TnefBuilder builder;
    builder.titleFirst("fits.txt", "fits").titleFirst("lost.txt", "lost");
    writeFile(dir_.path() + "full.tnef", builder.bytes());
    TnefUnpacking result;
    auto parts = unpack(dir_.path() + "full.tnef", &result);
    EXPECT_EQ(parts.size(), 1u);
    EXPECT_EQ(result.stored, 1);
    EXPECT_EQ(result.dropped, 1);
    EXPECT_FALSE(result.unpacked());
}

// The container as an item's attachment: unpacked parts join the item and
// the container goes; without a signature it stays unless /D87 is given;
// /D148 leaves it packed.
TEST_F(TnefUnpackingTest, WinmailAttachmentsOfAnItem) {
    TnefBuilder builder;
    builder.titleFirst("inner.txt", "inner");
    struct Case {
        const char *name;
        std::string data;
        bool d87, d148;
        int winmailKind;
        int parts;
    };
    const Case cases[] = {
        {"unpacked", builder.bytes(), false, false, PartRemoved, 2},
        {"not TNEF", "plain data", false, false, PartAttachment, 1},
        {"not TNEF under /D87", "plain data", true, false, PartRemoved, 1},
        {"under /D148", builder.bytes(), false, true, PartAttachment, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        currentJob().switches.d87 = c.d87;
        currentJob().switches.unpackWinmail = !c.d148;
        addPart(PartAttachment, "WINMAIL.DAT", c.data);
        EXPECT_EQ(prepare(), 0);
        EXPECT_EQ(part(0).Kind, c.winmailKind);
        ASSERT_EQ(qp::record::get(record_->Fields.PartCount), c.parts);
        if (c.parts == 2) {
            EXPECT_EQ(name(1), "inner.txt");
            EXPECT_EQ(partData(1), "inner");
        }
    }
}

} // namespace
} // namespace qp::engine
