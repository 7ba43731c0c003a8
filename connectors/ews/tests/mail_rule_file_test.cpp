// The mail-rules file as the import reads it: what one rule's lines give,
// line by line, and the lines the reader passes over or stops a rule for.
#include <gtest/gtest.h>

#include <sstream>

#include "connectors/ews/mail_rule_file.h"

namespace qp::ews {
namespace {

// One MailRule object goes into each next() call and is copied out, so a value left over from an
// earlier rule would show in a later copy. The brackets put around an unfinished name tell a rule
// without a name, "[]", from an input that ended between rules, "".
std::vector<MailRule> readAll(const std::string &text, std::string *unfinished = nullptr) {
    std::istringstream in(text);
    MailRulesFileReader reader(in);
    std::vector<MailRule> rules;
    MailRule rule;
    while (reader.next(rule))
        rules.push_back(rule);
    if (unfinished)
        *unfinished = reader.endedInsideRule() ? "[" + reader.unfinishedRule() + "]" : "";
    return rules;
}

TEST(MailRulesFileReader, CollectsOneRuleFromItsLines) {
    // A filter line splits at its first two blanks, so the value keeps its own blank and caret: "a
    // b^c". "nospace" has no operation and "one blank" no value, which leaves one filter out of
    // three.
    const auto rules = readAll("Name=Boss\r\nTypes=1 0 0\r\nSource=1 1\r\nEnabled=0\r\nEnabled=1\r\n"
                               "Filter=subject contains a b^c\r\nFilter=nospace\r\nFilter=one blank\r\n"
                               "Action=move Inbox^Old Mail\r\nAction=markread\r\nOther=ignored\r\n^\r\n");
    ASSERT_EQ(rules.size(), 1u);
    const MailRule &r = rules[0];
    EXPECT_EQ(r.name, "Boss");
    EXPECT_TRUE(r.isMail);
    EXPECT_TRUE(r.enabled) << "the last Enabled line decides";
    EXPECT_EQ(r.received, 1);
    EXPECT_EQ(r.sent, 1);
    ASSERT_EQ(r.filters.size(), 1u) << "lines without field, operation and value are passed over";
    EXPECT_EQ(r.filters[0].field, "subject");
    EXPECT_EQ(r.filters[0].operation, "contains");
    EXPECT_EQ(r.filters[0].value, "a b^c");
    ASSERT_EQ(r.actions.size(), 2u);
    EXPECT_EQ(r.actions[0].verb, "move");
    // A caret within a line is part of the value; a rule ends at a line that holds nothing but the
    // caret.
    EXPECT_EQ(r.actions[0].argument, "Inbox^Old Mail");
    EXPECT_EQ(r.actions[1].argument, "");
    EXPECT_TRUE(r.problems.empty());
}

TEST(MailRulesFileReader, LimitsStopTheRuleOrAreNoted) {
    // The eleven markread lines exceed the limit of ten by themselves, whether or not the overlong
    // forward is counted. The name of 300 characters and the surplus action give notes, the
    // forward a problem, and the rule is still handed out.
    std::string lines =
        "Name=" + std::string(300, 'n') + "\nTypes=1 0 0\nAction=forward TO=" + std::string(2100, 'a') + "\n";
    for (int i = 0; i < 11; ++i)
        lines += "Action=markread\n";
    lines += "^\nName=Second\nTypes=0 1 0\n^\nName=Open\n";
    std::string unfinished;
    const auto rules = readAll(lines, &unfinished);
    // "Open" has no caret line, so next() does not return it and its name comes from
    // unfinishedRule().
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].name.size(), kRuleNameLimit);
    EXPECT_EQ(rules[0].actions.size(), kRuleActionLimit);
    ASSERT_EQ(rules[0].notes.size(), 2u); // the cut name, the action past the tenth
    ASSERT_EQ(rules[0].problems.size(), 1u);
    EXPECT_NE(rules[0].problems[0].find("forward action is longer than its limit"), std::string::npos);
    EXPECT_FALSE(rules[1].isMail);
    EXPECT_EQ(unfinished, "[Open]");
}

TEST(MailRulesFileReader, WrittenRulesReadBackAndNoValueStartsALine) {
    ExportedRule written;
    written.name = "Two\r\nAction=delete";
    written.enabled = true;
    written.subject = "a^b";
    // An empty text gives no filter line, while a size of 0 is a value and is written as "size
    // larger 0".
    written.subjectOrBody = "";
    written.minimumSize = 0;
    written.moveTo = "Inbox";
    written.forwardTo = "carl@example.org";
    written.markRead = true;
    const std::string text = exportedRuleLines(written);
    EXPECT_EQ(text, "Name=Two  Action=delete\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n"
                    "Filter=subject contains a^b\r\nFilter=size larger 0\r\nAction=move Inbox\r\n"
                    "Action=forward TO=carl@example.org\r\nAction=markread\r\n^\r\n");
    // Each line break in the name became two blanks in place of CR and LF. Had it survived,
    // reading back would give a fourth action, the delete, beside move, forward and markread.
    const auto rules = readAll(text);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].actions.size(), 3u);
    EXPECT_EQ(rules[0].filters.size(), 2u);
}

} // namespace
} // namespace qp::ews
