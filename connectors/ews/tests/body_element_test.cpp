// The Body element of the item writers: the CDATA end split, the filter
// that drops only what a request cannot carry, pieces cut inside a UTF-8
// sequence, and the element around a part file.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "connectors/ews/body_element.h"
#include "qp/message_record.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Runs `text` through a fresh writer and returns what came out. `piece` is the number of bytes
// given to each write; 0 stands for the whole text at once.
std::string filtered(const std::string &text, bool filter, std::size_t piece = 0) {
    CdataBodyWriter writer(filter);
    std::string out;
    // A step of 0 would never advance the loop below. One more than the length gives a single
    // write, while an empty text gets no write and only the finish call.
    if (piece == 0)
        piece = text.size() + 1;
    for (std::size_t at = 0; at < text.size(); at += piece)
        writer.write(std::string_view(text).substr(at, piece), out);
    // Must follow the last piece: only here is it settled that a sequence still open, as in "cut
    // sequence at the end", gets no more bytes.
    writer.finish(out);
    return out;
}

TEST(CdataBody, KeepsLettersAndDropsOnlyWhatXmlCannotCarry) {
    struct Case {
        const char *what;
        std::string in, out;
    };
    // The controls case states its length, 12, because it holds a NUL that would otherwise end the
    // string. Its literal is split because a hex escape takes in the hex digits after it: "\x01b"
    // would be one character.
    const Case cases[] = {
        {"accented Latin", "Caf\xC3\xA9 \xC3\xBC", "Caf\xC3\xA9 \xC3\xBC"},
        {"Hebrew and Arabic", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
        {"CJK and an en dash", "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\x93 x", "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\x93 x"},
        {"emoji", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"byte-order mark", "\xEF\xBB\xBFHello", "Hello"},
        {"Latin-1 byte", "Caf\xE9!", "Caf!"},
        {"cut sequence at the end", "ab\xE6\x97", "ab"},
        {"controls",
         std::string("a\x01"
                     "b\x0B"
                     "c\td\r\ne\0f",
                     12),
         "abc\td\r\nef"},
        {"non-characters", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
        {"surrogate", "x\xED\xA0\x80y", "xy"},
        {"CDATA end", "a]]>b", "a]]]]><![CDATA[>b"},
        {"two CDATA ends", "]]>]]>", "]]]]><![CDATA[>]]]]><![CDATA[>"},
        {"brackets only", "]] > ]>", "]] > ]>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(filtered(c.in, true), c.out) << c.what;
        // Small pieces cut inside sequences and inside the CDATA end. With 3 the emoji arrives as
        // F0 9F 98 and then 80; with 2 "a]]>b" arrives as "a]", "]>", "b". The result must equal
        // that of the single write.
        for (std::size_t piece : {1u, 2u, 3u})
            EXPECT_EQ(filtered(c.in, true, piece), c.out) << c.what << " in pieces of " << piece;
    }
}

TEST(CdataBody, WithoutTheFilterOnlyTheCdataEndIsSplit) {
    const std::string raw = std::string("Caf\xE9 \x01 \xEF\xBB\xBF", 9);
    // The Latin-1 byte and the control 01, both dropped in the cases above, pass through unchanged
    // here.
    EXPECT_EQ(filtered(raw, false), raw);
    // With one byte per write the writer has to remember "]]" from earlier calls. The first
    // section then ends after "]]" and a new one starts with ">", so a parser that joins them
    // reads "x]]>y" again.
    EXPECT_EQ(filtered("x]]>y", false, 1), "x]]]]><![CDATA[>y");
}

TEST(BodyElement, WrapsThePartFileOrWritesNothing) {
    test::TempDir dir;
    const std::string workDir = dir.path();
    auto record = std::make_unique<MessageRecord>();
    auto text = std::make_unique<PartRecord>();
    text->Kind = PartText;
    // The record only borrows the part; `text` keeps owning it.
    record->Parts[0] = text.get();
    record->Fields.PartCount = 1;
    test::writeFile(record::partFileName(workDir, 0, 0), "one ]]> two \xEF\xBB\xBF\xC3\xA9");
    const std::string outPath = workDir + "out.xml";
    std::FILE *out = std::fopen(outPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(WriteBodyElement(out, record.get(), PartText, "Text", true, workDir), 1);
    // This goes to the same stream as the call before, so the comparison below also shows that a
    // missing part kind adds no bytes.
    EXPECT_EQ(WriteBodyElement(out, record.get(), PartHtml, "HTML", true, workDir), 0) << "no HTML part";
    std::fclose(out);
    EXPECT_EQ(test::readFile(outPath),
              "<t:Body BodyType=\"Text\">\n<![CDATA[one ]]]]><![CDATA[> two \xC3\xA9]]>\n</t:Body>\n");
    // The record still lists the text part, so the next call reaches the case of a part whose file
    // is gone.
    std::remove(record::partFileName(workDir, 0, 0).c_str());
    out = std::fopen(outPath.c_str(), "wb");
    EXPECT_EQ(WriteBodyElement(out, record.get(), PartText, "Text", true, workDir), 0) << "no part file";
    std::fclose(out);
    EXPECT_EQ(test::readFile(outPath), "");
    // Locals are destroyed in reverse order, `text` before `record`, so the borrowed pointer is
    // cleared while both still exist.
    record->Parts[0] = nullptr;
}

} // namespace
} // namespace qp::ews
