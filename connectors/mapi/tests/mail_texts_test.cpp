// The conversation topic of a subject and the Internet code page of a
// body's charset.
#include <gtest/gtest.h>

#include "connectors/mapi/mail_texts.h"

namespace qp::exh {
namespace {

// Prefixes come off one after another and letter case does not count: "Re:Fw:FWD:  re[x]- Plans"
// loses "Re:", "Fw:", "FWD:", the blanks and then "re[x]-", which leaves "Plans". "RE[2" is too
// short for the bracket form and stays whole, while a bare "RE:" leaves an empty topic.
TEST(QpexhMailTexts, ConversationTopics) {
    struct Case {
        const char *subject, *topic;
    } cases[] = {
        {"Plans", "Plans"},
        {"   Plans", "Plans"},
        {"RE: fwd: RE[2]: Plans", "Plans"},
        {"Re:Fw:FWD:  re[x]- Plans", "Plans"},
        {"RE[2] Plans", "Plans"}, // six characters: "RE[", one, "]", one
        {"Reply: Plans", "Reply: Plans"},
        {"RE:", ""},
        {"RE[2", "RE[2"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(conversationTopic(c.subject), c.topic) << c.subject;
}

// Charset names match in either case. "x-unknown", the empty name and ISO-8859-3 fall back to
// 1252.
TEST(QpexhMailTexts, InternetCodePages) {
    struct Case {
        const char *charset;
        int codePage;
    } cases[] = {
        {"utf-8", 65001},        {"UTF-8", 65001},       {"iso-8859-1", 28591},  {"ISO-8859-8-I", 28598},
        {"gb2312", 50227},       {"GBK", 50227},         {"windows-1251", 1251}, {"TIS-620", 874},
        {"KS_C_5601-1987", 949}, {"iso-2022-jp", 50220}, {"x-unknown", 1252},    {"", 1252},
        {"ISO-8859-3", 1252},
    };
    for (const Case &c : cases)
        EXPECT_EQ(internetCodePage(c.charset), c.codePage) << c.charset;
}

} // namespace
} // namespace qp::exh
