// The unwrap of originalmessage answers, as a table: each answer is read in
// chunks of every size from 1 to 9 bytes and in one large chunk, so that
// every escape also falls across a chunk's end.
#include "connectors/zoho/content_unwrap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qp::zoho {
namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// The file is rewound after the write, so the unwrap starts reading at the first byte. The
// std::tmpfile file vanishes when File closes it, so the table leaves nothing on disk.
File fileWith(const std::string &text) {
    File file(std::tmpfile(), &std::fclose);
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return file;
}

// The unwrap leaves the stream's position behind what it wrote, and C wants a repositioning call
// between writing and reading one stream. The rewind does both jobs; without it the message would
// not be read from its start.
std::string contentsOf(std::FILE *file) {
    std::rewind(file);
    std::string text;
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    return text;
}

// The value goes in as it stands, so the caller passes text that is already JSON-escaped. A value
// ending in a lone backslash would escape the closing quote added here, which is why the cut-off
// rows of the table spell out their whole answer.
std::string answerWith(const std::string &value) {
    return R"({"status":{"code":200,"description":"success"},"data":{"messageId":"17","content":")" + value + "\"}}";
}

TEST(ContentUnwrap, EscapesAndSplitsAsATable) {
    const struct {
        const char *name;
        std::string answer;
        UnwrapResult result;
        // For the other results this stays empty and is not compared, so the table promises
        // nothing about what a failed unwrap leaves in the output file.
        std::string message; // when Ok
    } cases[] = {
        {"escaped backslash", answerWith(R"(a\\b)"), UnwrapResult::Ok, "a\\b"},
        {"quote and slash", answerWith(R"(say \"hi\" a\/b)"), UnwrapResult::Ok, "say \"hi\" a/b"},
        {"CR LF and TAB", answerWith(R"(To: x\r\n\tfolded\r\n)"), UnwrapResult::Ok, "To: x\r\n\tfolded\r\n"},
        {"backspace and form feed", answerWith(R"(\b\f)"), UnwrapResult::Ok, "\b\f"},
        {"u escape", answerWith(R"(caf\u00e9 \u20AC)"), UnwrapResult::Ok, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"surrogate pair", answerWith(R"(\ud83d\ude00!)"), UnwrapResult::Ok, "\xF0\x9F\x98\x80!"},
        {"lone surrogates", answerWith(R"(\ud83dx\ude00)"), UnwrapResult::Ok, "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {"high surrogate at the end", answerWith(R"(x\ud83d)"), UnwrapResult::Ok, "x\xEF\xBF\xBD"},
        {"UTF-8 as it stands",
         answerWith("Gr\xC3\xBC\xC3\x9F"
                    "e"),
         UnwrapResult::Ok,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"blanks around the colon", R"({"data":{"content" :	 "A\r\nB"}})", UnwrapResult::Ok, "A\r\nB"},
        {"empty value", answerWith(""), UnwrapResult::Ok, ""},
        {"no content", R"({"status":{"code":200},"data":{"messageId":"17"}})", UnwrapResult::NoContent, ""},
        {"content no string", R"({"data":{"content":null}})", UnwrapResult::NoContent, ""},
        {"content past the search", "{\"pad\":\"" + std::string(600, 'x') + "\",\"content\":\"A\"}",
         UnwrapResult::NoContent, ""},
        {"unterminated", R"({"data":{"content":"From: a\r\n)", UnwrapResult::Unterminated, ""},
        {"cut inside an escape", R"({"data":{"content":"a\)", UnwrapResult::Unterminated, ""},
        {"bad letter", answerWith(R"(a\xb)"), UnwrapResult::BadEscape, ""},
        {"bad u escape", answerWith(R"(\u00g9)"), UnwrapResult::BadEscape, ""},
        {"short u escape", R"({"data":{"content":"\u00)", UnwrapResult::BadEscape, ""},
    };
    for (const auto &c : cases) {
        for (std::size_t chunk : {1, 2, 3, 4, 5, 6, 7, 8, 9, 65536}) {
            // Both files are made anew for each size: the call before has moved the answer's
            // position and may have written to the message.
            File answer = fileWith(c.answer);
            File message(std::tmpfile(), &std::fclose);
            const UnwrapResult result = unwrapContent(answer.get(), message.get(), chunk);
            EXPECT_EQ(result, c.result) << c.name << ", chunks of " << chunk << ": " << unwrapResultText(result);
            if (c.result == UnwrapResult::Ok) {
                EXPECT_EQ(contentsOf(message.get()), c.message) << c.name << ", chunks of " << chunk;
            }
        }
    }
}

// A value longer than the writer's flush size comes through whole.
TEST(ContentUnwrap, ALongValueComesThroughWhole) {
    std::string value, expected;
    for (int i = 0; i < 40'000; ++i) {
        value += "line " + std::to_string(i) + R"( \"q\" \\ \u00e9\r\n)";
        expected += "line " + std::to_string(i) + " \"q\" \\ \xC3\xA9\r\n";
    }
    File answer = fileWith(answerWith(value));
    File message(std::tmpfile(), &std::fclose);
    ASSERT_EQ(unwrapContent(answer.get(), message.get(), 4096), UnwrapResult::Ok);
    EXPECT_EQ(contentsOf(message.get()), expected);
}

} // namespace
} // namespace qp::zoho
