// The compressed RTF decoder and encoder: the published examples and the
// MELA sample byte for byte, crafted streams for every failure code, and
// round trips of the encoder through the decoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/compressed_rtf.h"
#include "tests/support/test_support.h"

namespace {

using namespace qp;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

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

struct Decoded {
    int result;
    std::string text;
    int size;
};

Decoded decode(const Bytes &input, int capacity) {
    std::vector<std::uint8_t> output(static_cast<std::size_t>(capacity) + 1);
    int size = capacity;
    int result = DecompressRtf(input.data(), static_cast<int>(input.size()), output.data(), &size);
    return {result, result == 1 ? std::string(output.begin(), output.begin() + size) : std::string(), size};
}

std::string compressedDir() { return qp::test::fixturesDir() + "/rtf/compressed-rtf/"; }

Bytes fileBytes(const std::string &path) { return bytesOf(qp::test::readFile(path)); }

TEST(DecompressRtfTest, PublishedSamplesDecodeByteForByte) {
    QP_REQUIRE_FIXTURES();
    for (const char *name : {"ms-oxrtfcp-example1", "ms-oxrtfcp-example2", "mela-uncompressed"}) {
        SCOPED_TRACE(name);
        const Bytes input = fileBytes(compressedDir() + name + ".lzfu");
        const std::string expected = qp::test::readFile(compressedDir() + name + ".rtf");
        ASSERT_FALSE(input.empty());
        Decoded decoded = decode(input, static_cast<int>(expected.size()));
        EXPECT_EQ(decoded.result, 1);
        EXPECT_EQ(decoded.text, expected);
    }
}

TEST(DecompressRtfTest, SampleWithAWrongStoredCrcFails) {
    QP_REQUIRE_FIXTURES();
    // Its data is sound (it decodes to the .decoded.rtf sample once its CRC
    // is put right), but the CRC it stores is not the data's.
    Bytes input = fileBytes(compressedDir() + "test_rtf.data");
    ASSERT_EQ(input.size(), 312u);
    EXPECT_EQ(decode(input, 10000).result, kRtfCrcMismatch);
    putU32(input, 12, rtfCrc(Bytes(input.begin() + 16, input.end())));
    Decoded repaired = decode(input, 10000);
    EXPECT_EQ(repaired.result, 1);
    EXPECT_EQ(repaired.text, qp::test::readFile(compressedDir() + "ruby-msg-test_rtf.decoded.rtf"));
}

struct FailureCase {
    const char *name;
    Bytes input;
    int capacity;
    int result;
};

void PrintTo(const FailureCase &row, std::ostream *out) { *out << row.name; }

class DecompressRtfFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DecompressRtfFailureTest, GivesItsCode) {
    const FailureCase &row = GetParam();
    Decoded decoded = decode(row.input, row.capacity);
    EXPECT_EQ(decoded.result, row.result) << describeDecompressRtfResult(decoded.result);
}

// Streams whose data is "ab" as literals and then the end reference (the
// write position 207 + 2 = 209 = 0xD1, as offset 0x0D1 with any length).
const Bytes kLiteralsThenEnd = {0x04, 'a', 'b', 0x0D, 0x10};

Bytes withCompSize(Bytes input, std::uint32_t compSize) {
    putU32(input, 0, compSize);
    return input;
}

Bytes cutTo(Bytes input, std::size_t size) {
    input.resize(size);
    return input;
}

Bytes withCrc(Bytes input, std::uint32_t crc) {
    putU32(input, 12, crc);
    return input;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DecompressRtfFailureTest,
    ::testing::Values(
        FailureCase{"UnknownType", stream("LZFv", kLiteralsThenEnd, 2), 100, kRtfUnknownType},
        FailureCase{"CompSizeOneTooLarge", withCompSize(lzfu(kLiteralsThenEnd), 18), 100, kRtfSizeMismatch},
        FailureCase{"CompSizeOneTooSmall", withCompSize(lzfu(kLiteralsThenEnd), 16), 100, kRtfSizeMismatch},
        FailureCase{"RawSizeBeyondTheBuffer", lzfu(kLiteralsThenEnd, 101), 100, kRtfOutputTooSmall},
        FailureCase{"CompSizeBelowTwelve", withCompSize(lzfu({}), 11), 100, kRtfHeaderTooShort},
        FailureCase{"ShorterThanTheHeader", cutTo(lzfu({}), 15), 100, kRtfHeaderTooShort},
        FailureCase{"WrongCrc", withCrc(lzfu(kLiteralsThenEnd), 0x12345678), 100, kRtfCrcMismatch},
        FailureCase{"CrcOfMelaIsNotChecked", withCrc(stream("MELA", bytesOf("{x}"), 3), 1), 100, 1},
        // A control byte of literals with one literal left.
        FailureCase{"EndsWhereALiteralIsDue", lzfu({0x00, 'a'}), 100, kRtfLiteralMissing},
        FailureCase{"LiteralPastTheOutput", lzfu({0x00, 'a', 'b', 'c'}, 2), 2, kRtfLiteralOverflow},
        FailureCase{"MelaPastTheOutput", stream("MELA", bytesOf("{\\rtf1}"), 3), 3, kRtfLiteralOverflow},
        FailureCase{"EndsInsideAReference", lzfu({0x01, 0x00}), 100, kRtfReferenceCut},
        // Offset 0 ("{\rtf1...") with length 17 into four bytes.
        FailureCase{"ReferencePastTheOutput", lzfu({0x01, 0x00, 0x0F}, 4), 4, kRtfReferenceOverflow}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST(DecompressRtfTest, MissingArguments) {
    const Bytes input = lzfu(kLiteralsThenEnd);
    std::uint8_t output[100];
    int size = 100;
    int negative = -1;
    EXPECT_EQ(DecompressRtf(nullptr, 10, output, &size), kRtfNoInput);
    EXPECT_EQ(DecompressRtf(input.data(), -1, output, &size), kRtfNegativeInputSize);
    EXPECT_EQ(DecompressRtf(input.data(), static_cast<int>(input.size()), nullptr, &size), kRtfNoOutput);
    EXPECT_EQ(DecompressRtf(input.data(), static_cast<int>(input.size()), output, nullptr), kRtfNoOutputSize);
    EXPECT_EQ(DecompressRtf(input.data(), static_cast<int>(input.size()), output, &negative), kRtfNoOutputSize);
}

TEST(DecompressRtfTest, TooSmallABufferReportsTheSizeNeeded) {
    Decoded decoded = decode(lzfu(kLiteralsThenEnd, 5000), 100);
    EXPECT_EQ(decoded.result, kRtfOutputTooSmall);
    EXPECT_EQ(decoded.size, 5000);
}

TEST(DecompressRtfTest, ReferencesReadTheDictionaryAndWhatTheyJustWrote) {
    // "ab", then a reference to the "a" just written (offset 207) of length
    // 5: it reads the bytes it writes ("ababa"); then the preset "{\rtf1"
    // (offset 0, length 6), then the end at write position 207 + 13 = 220.
    const Bytes data = {0x1C, 'a', 'b', 0x0C, 0xF3, 0x00, 0x04, 0x0D, 0xC0};
    Decoded decoded = decode(lzfu(data, 13), 13);
    EXPECT_EQ(decoded.result, 1);
    EXPECT_EQ(decoded.text, "abababa{\\rtf1");
    // The input may also end at a control byte without an end reference.
    Decoded unended = decode(lzfu({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 8), 8);
    EXPECT_EQ(unended.result, 1);
    EXPECT_EQ(unended.text, "abcdefgh");
}

// The CRC is taken eight bytes a step and the rest one by one: data of
// every length from 1 to five steps pass with zlib's CRC and fail with
// any other.
TEST(DecompressRtfStreamTest, CrcAgreesWithZlibAtEveryLength) {
    Bytes data;
    for (std::size_t size = 1; size <= 41; ++size) {
        data.push_back(static_cast<std::uint8_t>(size * 37 + 11));
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> output;
        EXPECT_NE(decompressRtfStream(lzfu(data, 1000), 1000, output), kRtfCrcMismatch);
        Bytes wrong = lzfu(data, 1000);
        wrong[12] ^= 0x01;
        EXPECT_EQ(decompressRtfStream(wrong, 1000, output), kRtfCrcMismatch);
    }
}

// Into a growing buffer: RAWSIZE only sizes the buffer ahead. A stream
// that says less than it holds decodes whole up to the limit; one that
// holds more than the limit fails and leaves nothing; one that says more
// than it holds gives what it holds.
TEST(DecompressRtfStreamTest, RawSizeSizesTheBufferOnlyAndTheLimitHolds) {
    const Bytes group = {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    Bytes letters;
    for (int round = 0; round < 11; ++round) // 88 literals, past the first buffer of 64
        letters.insert(letters.end(), group.begin(), group.end());
    struct Row {
        std::uint32_t rawSize;
        std::uint64_t limit;
        int result;
        std::size_t size;
    };
    for (const Row &row :
         {Row{2, 1000, 1, 88}, Row{0, 88, 1, 88}, Row{88, 88, 1, 88}, Row{30, 87, kRtfLiteralOverflow, 0},
          Row{500, 1000, 1, 88}, Row{0, 0, kRtfLiteralOverflow, 0}}) {
        std::vector<std::uint8_t> output = {'x'};
        SCOPED_TRACE(row.rawSize);
        const int result = decompressRtfStream(lzfu(letters, row.rawSize), row.limit, output);
        EXPECT_EQ(result, row.result) << describeDecompressRtfResult(result);
        EXPECT_EQ(output.size(), row.size);
        for (std::size_t i = 0; i < output.size(); ++i) {
            ASSERT_EQ(output[i], 'a' + i % 8) << i;
        }
    }
}

// The encoder.

std::vector<std::uint8_t> roundTrip(const Bytes &rtf, bool uncompressed = false) {
    const Bytes stream = CompressRtf(rtf, uncompressed);
    std::vector<std::uint8_t> back;
    EXPECT_EQ(decompressRtfStream(stream, rtf.size(), back), 1);
    return back;
}

// The header of a stream of ours: COMPSIZE, RAWSIZE, the type, the CRC.
void expectHeader(const Bytes &stream, std::size_t rawSize, const std::string &type) {
    ASSERT_GE(stream.size(), 16u);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(stream[at]) | std::uint32_t(stream[at + 1]) << 8 | std::uint32_t(stream[at + 2]) << 16 |
               std::uint32_t(stream[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), stream.size() - 4);
    EXPECT_EQ(u32(4), rawSize);
    EXPECT_EQ(std::string(stream.begin() + 8, stream.begin() + 12), type);
    const Bytes data(stream.begin() + 16, stream.end());
    EXPECT_EQ(u32(12), type == "LZFu" ? rtfCrc(data) : 0u);
}

TEST(CompressRtfTest, PublishedExamplesCompressToTheirBytesOrBackToTheirRtf) {
    QP_REQUIRE_FIXTURES();
    for (const char *name : {"ms-oxrtfcp-example1", "ms-oxrtfcp-example2"}) {
        SCOPED_TRACE(name);
        const Bytes rtf = fileBytes(compressedDir() + name + ".rtf");
        const Bytes published = fileBytes(compressedDir() + name + ".lzfu");
        const Bytes ours = CompressRtf(rtf);
        expectHeader(ours, rtf.size(), "LZFu");
        // LZFu leaves the choice of matches open; where ours differ from the
        // published bytes, ours must still read back to the example.
        if (ours != published)
            std::printf("%s: our %zu bytes differ from the published %zu\n", name, ours.size(), published.size());
        EXPECT_EQ(roundTrip(rtf), rtf);
    }
}

TEST(CompressRtfTest, TheMelaSampleUncompressedGivesItsBytes) {
    QP_REQUIRE_FIXTURES();
    const Bytes rtf = fileBytes(compressedDir() + "mela-uncompressed.rtf");
    EXPECT_EQ(CompressRtf(rtf, true), fileBytes(compressedDir() + "mela-uncompressed.lzfu"));
    EXPECT_EQ(roundTrip(rtf, true), rtf);
}

struct RoundTripCase {
    const char *name;
    Bytes rtf;
};

Bytes repeated(const std::string &unit, std::size_t size) {
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), unit.begin(), unit.end());
    out.resize(size);
    return out;
}

Bytes pseudoRandom(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    for (auto &byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

class CompressRtfRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CompressRtfRoundTripTest, DecompressesToItself) {
    const Bytes &rtf = GetParam().rtf;
    expectHeader(CompressRtf(rtf), rtf.size(), "LZFu");
    EXPECT_EQ(roundTrip(rtf), rtf);
    EXPECT_EQ(roundTrip(rtf, true), rtf);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompressRtfRoundTripTest,
    ::testing::Values(RoundTripCase{"Empty", {}}, RoundTripCase{"OneByte", bytesOf("{")},
                      RoundTripCase{"ThePrologueItself", bytesOf("{\\rtf1\\ansi\\mac\\deff0\\deftab720")},
                      RoundTripCase{"OneByteRepeated", repeated("a", 1000)},
                      RoundTripCase{"EightTokensExactly", bytesOf("abcdefgh")},
                      RoundTripCase{"RunsAcrossTheWindow", repeated("{\\par hello world \\b0}\r\n", 70000)},
                      RoundTripCase{"NoMatches", pseudoRandom(9000, 7)},
                      RoundTripCase{"MatchesNearTheWindowEdge",
                                    [] {
                                        Bytes text = pseudoRandom(4100, 3);
                                        Bytes again(text.begin(), text.begin() + 60);
                                        text.insert(text.end(), again.begin(), again.end());
                                        return text;
                                    }()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CompressRtfTest, RepeatsCompress) {
    const Bytes rtf = repeated("{\\rtf1 hello}", 10000);
    EXPECT_LT(CompressRtf(rtf).size(), rtf.size() / 5);
}
} // namespace
