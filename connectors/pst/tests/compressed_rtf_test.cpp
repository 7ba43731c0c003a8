// The compressed RTF file wrappers: the output limit and the all-or-nothing
// output file (the decoder's own cases sit with it in base/tests).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/pst/compressed_rtf.h"
#include "tests/support/test_support.h"

namespace {

using namespace qp::pst;
using Bytes = std::vector<std::uint8_t>;

std::string textOf(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

void putU32(Bytes &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// [MS-OXRTFCP]'s CRC through zlib: zlib starts from the inverse of the
// value given and inverts its result.
std::uint32_t rtfCrc(const Bytes &data) {
    return ~static_cast<std::uint32_t>(crc32(0xFFFFFFFFul, data.data(), static_cast<uInt>(data.size())));
}

// A whole stream of `type` around `data`, with a true COMPSIZE and CRC.
Bytes stream(const std::string &type, const Bytes &data, std::uint32_t rawSize) {
    Bytes out(16);
    putU32(out, 0, static_cast<std::uint32_t>(data.size() + 12));
    putU32(out, 4, rawSize);
    std::copy(type.begin(), type.end(), out.begin() + 8);
    putU32(out, 12, rtfCrc(data));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes lzfu(const Bytes &data, std::uint32_t rawSize = 100) { return stream("LZFu", data, rawSize); }

// Streams whose data is "ab" as literals and then the end reference (the
// write position 207 + 2 = 209 = 0xD1, as offset 0x0D1 with any length).
const Bytes kLiteralsThenEnd = {0x04, 'a', 'b', 0x0D, 0x10};

Bytes withCrc(Bytes input, std::uint32_t crc) {
    putU32(input, 12, crc);
    return input;
}

// The file wrapper.
class DecompressRtfFileTest : public ::testing::Test {
protected:
    qp::test::TempDir dir;
    std::string input = dir.file("rtfdata.bin");
    std::string output = dir.file("PRT00101.TMP");

    int run(const Bytes &stream, std::string *reason = nullptr) {
        qp::test::writeFile(input, textOf(stream));
        return DecompressRtfFile(input, output, reason);
    }
    // Nothing but the input is in the folder.
    void expectNoOutput() {
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().string(), input);
    }
};

TEST_F(DecompressRtfFileTest, WritesTheRtf) {
    EXPECT_EQ(run(lzfu(kLiteralsThenEnd, 2)), 1);
    EXPECT_EQ(qp::test::readFile(output), "ab");
}

TEST_F(DecompressRtfFileTest, OutputMayPassRawSizeUpToTwentyTimesTheInput) {
    // RAWSIZE says 1, the data gives 17 bytes (offset 0, length 17, then the
    // end at 224): the 20-fold limit holds, not RAWSIZE.
    EXPECT_EQ(run(lzfu({0x03, 0x00, 0x0F, 0x0E, 0x00}, 1)), 1);
    EXPECT_EQ(qp::test::readFile(output), "{\\rtf1\\ansi\\mac\\d");
}

TEST_F(DecompressRtfFileTest, RawSizeBeyondTwentyTimesTheInputFails) {
    const Bytes small = lzfu(kLiteralsThenEnd, 0);
    std::string reason;
    EXPECT_EQ(run(lzfu(kLiteralsThenEnd, static_cast<std::uint32_t>(20 * small.size() + 1)), &reason), 0);
    EXPECT_NE(reason.find("RAWSIZE"), std::string::npos) << reason;
    expectNoOutput();
    EXPECT_EQ(run(lzfu(kLiteralsThenEnd, static_cast<std::uint32_t>(20 * small.size()))), 1);
}

TEST_F(DecompressRtfFileTest, AFailedStreamLeavesNoOutputFile) {
    std::string reason;
    EXPECT_EQ(run(withCrc(lzfu(kLiteralsThenEnd), 7), &reason), 0);
    EXPECT_NE(reason.find("CRC mismatch"), std::string::npos) << reason;
    expectNoOutput();
}

// The stream held in memory gives the same file, or no file and the reason.
TEST_F(DecompressRtfFileTest, StreamInMemoryGivesTheSameFile) {
    std::string reason;
    const Bytes good = lzfu(kLiteralsThenEnd, 2);
    EXPECT_EQ(DecompressRtfToFile(good, output, &reason), 1) << reason;
    EXPECT_EQ(qp::test::readFile(output), "ab");
    std::filesystem::remove(output);
    EXPECT_EQ(DecompressRtfToFile(withCrc(good, 7), output, &reason), 0);
    EXPECT_NE(reason.find("CRC mismatch"), std::string::npos) << reason;
    EXPECT_EQ(DecompressRtfToFile(good, dir.file("no-such-folder/out.rtf"), &reason), 0);
    EXPECT_NE(reason.find("cannot create"), std::string::npos) << reason;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DecompressRtfFileTest, UnreadableInputOrOutputFolderFails) {
    std::string reason;
    EXPECT_EQ(DecompressRtfFile(dir.file("missing.bin"), output, &reason), 0);
    EXPECT_NE(reason.find("cannot read"), std::string::npos) << reason;
    qp::test::writeFile(input, textOf(lzfu(kLiteralsThenEnd, 2)));
    EXPECT_EQ(DecompressRtfFile(input, dir.file("no-such-folder/out.rtf"), &reason), 0);
    EXPECT_NE(reason.find("cannot create"), std::string::npos) << reason;
    expectNoOutput();
}

} // namespace
