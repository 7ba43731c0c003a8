// A message with a 200 MB attachment, its base64 text on a single line (the
// hardest case for a line reader), parses in bounded memory: the attachment
// arrives whole, and neither the parser's buffers nor the process grow with
// it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "toolkit/tests/parsed_message.h"

namespace qp::toolkit::test {
namespace {

// Writes a multipart message with a huge pseudo-random attachment to disk, parses it and compares
// the part file with what was generated, by size and checksum. The message is made block by block,
// so the test itself never holds it in memory. That matters because memory is judged by the
// process's peak, which a large buffer here would raise beforehand, hiding growth in the parser.
constexpr std::size_t kAttachmentBytes = 200u * 1024 * 1024;

// A cheap running checksum of bytes (FNV-1a).
struct Checksum {
    std::uint64_t value = 1469598103934665603ull;
    // The result does not depend on how the data is split, so writing and reading may use
    // different block sizes.
    void add(const char *data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            value = (value ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
};

// The peak never falls, so a difference of two calls shows only growth beyond the earlier peak.
// Linux reports it in kilobytes.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class LargeMessageTest : public ParserTest {};

TEST_F(LargeMessageTest, TwoHundredMegabyteAttachmentInBoundedMemory) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    qp::test::TempDir dir;
    const std::string path = dir.file("large.eml");
    Checksum expected;
    std::size_t generated = 0;
    {
        std::FILE *out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("From: a@example.com\r\nSubject: large\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                   "--B\r\nContent-Type: text/plain\r\n\r\nsee the attachment\r\n"
                   "--B\r\nContent-Type: application/octet-stream; name=\"large.bin\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n",
                   out);
        // The block size is a multiple of 3, so each block encodes without "=" padding and the
        // texts join into one valid base64 run. Whole blocks overshoot the target: 1067 of them
        // make 209,780,736 bytes, which is why the size is checked against generated.
        std::string bytes(3 * 64 * 1024, '\0'), text;
        std::uint32_t seed = 12345;
        for (; generated < kAttachmentBytes; generated += bytes.size()) {
            for (char &c : bytes) {
                seed = seed * 1103515245u + 12345u;
                // The high byte is taken because the low bits of such a generator repeat after
                // short periods.
                c = static_cast<char>(seed >> 24);
            }
            expected.add(bytes.data(), bytes.size());
            text.clear();
            for (std::size_t i = 0; i < bytes.size(); i += 3) {
                // Three bytes make 24 bits, read as four 6-bit indexes from the top: "Man" is
                // 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
                std::uint32_t group = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                      (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
                for (int shift = 18; shift >= 0; shift -= 6)
                    text += alphabet[(group >> shift) & 63];
            }
            std::fwrite(text.data(), 1, text.size(), out);
        }
        std::fputs("\r\n--B--\r\n", out);
        std::fclose(out);
    }

    long before = peakResidentKilobytes();
    std::FILE *in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    com_ResetObject(&record());
    int result = Parse_RFC822_Msg(in, &record(), workDir().c_str(), "", 1);
    std::fclose(in);
    long grown = peakResidentKilobytes() - before;

    ASSERT_EQ(result, 0);
    ASSERT_EQ(qp::record::get(record().Fields.PartCount), 3);
    const PartRecord &attachment = *record().Parts[2];
    EXPECT_EQ(attachment.Kind, PartAttachment);
    EXPECT_EQ(attachment.Size, generated);
    Checksum actual;
    std::FILE *part = std::fopen(qp::record::partFileName(workDir(), 0, 2).c_str(), "rb");
    ASSERT_NE(part, nullptr);
    std::string chunk(1 << 20, '\0');
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), part)) > 0;)
        actual.add(chunk.data(), n);
    std::fclose(part);
    EXPECT_EQ(actual.value, expected.value);

    // Capacity is checked because it can still show a large allocation after the text itself has
    // become short.
    EXPECT_LT(toolkitState().BodyLineBuffer.capacity(), 1u << 20);
    EXPECT_LT(toolkitState().HeaderLineBuffer.capacity(), 1u << 20);
    // Both sides are in kilobytes, so the bound is 64 MB, less than a third of the attachment.
    EXPECT_LT(grown, 64 * 1024) << "the parse grew the process by " << grown << " KB";
}

} // namespace
} // namespace qp::toolkit::test
