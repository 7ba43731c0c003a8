// The internet-headers rewrite: the header block alone, Content-Type lines
// with and without a continuation, the sender's address from the "From: "
// line in its forms, overlong lines, and headers read whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connectors/mapi/internet_headers.h"
#include "platform/com/com_object.h"
#include "platform/com/memory_stream.h"

namespace qp::exh::test {
namespace {

// What one rewrite produced: the text written to the stream, the sender address found, and the
// byte total the rewriter reports.
struct Rewritten {
    std::string text, sender;
    std::uint64_t total = 0;
};

Rewritten rewrite(const std::string &headers, bool findSender) {
    char *buffer = nullptr;
    std::size_t length = 0;
    // The stream grows a heap buffer of its own. The pointer and length are only good after a
    // flush or close, so fclose must come before the copy, and the buffer must be freed here
    // afterwards.
    std::FILE *out = open_memstream(&buffer, &length);
    bool wrote = false;
    const HeaderRewrite result = rewriteHeaders(headers, findSender, out, wrote);
    std::fclose(out);
    Rewritten r{std::string(buffer, length), result.senderAddress, result.total};
    std::free(buffer);
    // The flag starts false and must be set in every case, even for empty headers that write
    // nothing.
    EXPECT_TRUE(wrote);
    return r;
}

TEST(QpexhInternetHeaders, RewriteTable) {
    struct Case {
        const char *name;
        std::string headers;
        bool findSender;
        std::string text, sender;
    };
    // With "X: " before it the line has 2503 characters. It comes out as one line of 1999 and one
    // of 504, each with its own line end.
    const std::string longLine(2500, 'x');
    // The Content-Type line is dropped whatever its case. After "multipart/mixed;" the indented
    // line goes too; after "text/plain", without a semicolon, it stays.
    const Case cases[] = {
        {"BlockEndsAtTheEmptyLine", "A: 1\r\nB: 2\r\n\r\nbody\r\n", false, "A: 1\r\nB: 2\r\n", ""},
        {"BareLineFeeds", "A: 1\nB: 2\n\nbody\n", false, "A: 1\r\nB: 2\r\n", ""},
        {"ContentTypeWithItsContinuation", "content-type: multipart/mixed;\r\n\tboundary=b\r\nC: 3\r\n", false,
         "C: 3\r\n", ""},
        {"ContentTypeAlone", "Content-Type: text/plain\r\n\tkept\r\n", false, "\tkept\r\n", ""},
        {"SenderInBrackets", "From: \"Ann\" <ann@example.org>\r\n", true, "From: \"Ann\" <ann@example.org>\r\n",
         "ann@example.org"},
        {"SenderWithoutBrackets", "From: \"ann@example.org\"\r\n", true, "From: \"ann@example.org\"\r\n",
         "ann@example.org"},
        {"SenderWithoutAddress", "From: Ann\r\n", true, "From: Ann\r\n", ""},
        {"SenderNotAskedFor", "From: <ann@example.org>\r\n", false, "From: <ann@example.org>\r\n", ""},
        {"OverlongLineGoesOnAsFurtherLines", "X: " + longLine + "\r\n", false,
         ("X: " + longLine).substr(0, 1999) + "\r\n" + ("X: " + longLine).substr(1999) + "\r\n", ""},
        {"Nothing", "", true, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rewritten r = rewrite(c.headers, c.findSender);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.sender, c.sender);
        // The total counts bytes written, not read: bare line feeds grow to two bytes, and dropped
        // lines do not count.
        EXPECT_EQ(r.total, r.text.size());
    }
}

// Headers of any length come whole, also when they fill whole reads.
TEST(QpexhInternetHeaders, ReadWhole) {
    // The sizes of exactly one and two chunks matter most, as a full last read does not look like
    // the end of the stream. Size 0 must succeed with empty headers.
    for (std::size_t size :
         {std::size_t(16000), kHeaderChunkSize, 2 * kHeaderChunkSize, std::size_t(40000), std::size_t(0)}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size);
        // The repeating alphabet lets the comparison notice misplaced bytes, which a single filler
        // letter would hide.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
        auto stream = com::ComPtr<com::IStream>::adopt(com::newMemoryStream(bytes));
        std::vector<char> buffer;
        std::string headers;
        EXPECT_TRUE(readHeaders(stream.get(), buffer, headers));
        EXPECT_EQ(headers, std::string(bytes.begin(), bytes.end()));
    }
}

} // namespace
} // namespace qp::exh::test
