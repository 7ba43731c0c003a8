// The Gmail filters' two translations without a server: the rule block a
// Gmail filter exports into the rules file, and the filter document a rule
// of the rules file becomes; with the reader of the rules file's blocks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "connectors/google/gmail_filter_documents.h"
#include "connectors/google/gmail_rules_file.h"
#include "connectors/kit/json_reading.h"

namespace qp::google {
namespace {

// Checks both directions of the translation on plain values, with small lambdas and a hand-made
// folder list in place of an account. A Gmail filter goes through blockOf into a rules file block,
// with a resolver that knows Label_7 and gives an empty path for other references. In the other
// direction a CollectedRule and the target's folders become a filter document, or a Gmail filter
// is turned into one directly. The last test feeds text to the block reader that produces such
// rules. Results are compared as complete text, so the order of lines and JSON members is part of
// what is checked.
std::string blockOf(const std::string &filterJson, bool withAction = true) {
    const connector::JsonPointer filter = connector::parseJson(filterJson);
    return exportedFilterBlock(filter.get(), 1, withAction, [](const std::string &reference) {
        return reference == "Label_7" ? std::string("Finance^Invoices") : std::string();
    });
}

// The head is the same in each case because blockOf always passes 1 as the filter's number.
const char *const kHead = "Name=Gmail filter 1\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n";

struct ExportCase {
    const char *name;
    const char *filter;
    std::string block;
};

// Filter lines follow a fixed order (subject, from, to, message, size), whatever the order in the
// JSON. A size of 2047 bytes becomes 2047 / 1024 = 1 kilobyte. In the last case each carriage
// return and line feed turns into a blank, as a "^" on a line of its own would end the block early
// and let the value start a new rule.
TEST(GmailFilterExport, BlocksOfGmailFilters) {
    const std::vector<ExportCase> cases = {
        {"subject, label and unread", R"({"criteria":{"subject":"invoice"},
           "action":{"addLabelIds":["Label_7"],"removeLabelIds":["UNREAD"]}})",
         std::string(kHead) +
             "Filter=subject contains invoice\r\nAction=markread\r\nAction=move Finance^Invoices\r\n^\r\n"},
        {"every criterion, size in kilobytes truncated", R"({"criteria":{"from":"bob","to":"team","query":"x y",
           "sizeComparison":"larger","size":2047,"subject":"s"},"action":{"forward":"carl@example.net"}})",
         std::string(kHead) +
             "Filter=subject contains s\r\nFilter=from contains bob\r\nFilter=to contains team\r\n"
             "Filter=message contains x y\r\nFilter=size larger 1\r\nAction=SimpleForward TO=carl@example.net;\r\n^\r\n"},
        {"trash each time, importance once, unknown label no move", R"({"criteria":{"from":"a"},
           "action":{"addLabelIds":["TRASH","STARRED","IMPORTANT","TRASH","Label_unknown"]}})",
         std::string(kHead) + "Filter=from contains a\r\nAction=Delete\r\nAction=Delete\r\n"
                              "Action=markimportance High\r\n^\r\n"},
        {"a line break in a value stays on its line", R"({"criteria":{"subject":"a\r\n^\r\nName=x"},"action":{}})",
         std::string(kHead) + "Filter=subject contains a  ^  Name=x\r\n^\r\n"},
    };
    for (const ExportCase &c : cases)
        EXPECT_EQ(blockOf(c.filter), c.block) << c.name;
}

// A folder list as the target's logon and writer leave it: listed labels
// by path, a label the writer made in this run by its Gmail name.
FolderList targetFolders() {
    FolderList folders;
    (void)AddFolder(folders, "Work", "Label_3", "", 0, 0);
    // The returned pointer is used before the next AddFolder call, so nothing here depends on it
    // staying valid while the list grows.
    GoogleFolder *projects = AddFolder(folders, "Work/Projects", "Label_4", "", 0, 0);
    // This is the form with "^" in which the rules name the folder, so a move to Work^Projects can
    // find Label_4.
    projects->DisplayPath = "Work^Projects";
    (void)AddFolder(folders, "Junk E-mail", "Label_9", "", 0, 0);
    return folders;
}

struct RuleCase {
    const char *name;
    std::vector<RuleFilter> filters;
    std::vector<RuleAction> actions;
    const char *document;
};

// Kilobytes become bytes, so size 5 gives 5 * 1024 = 5120. Query terms are each followed by a
// blank: high importance, given twice, adds "is:important " once, and the texts x and y add "x"
// and "y" in quotes. Of several copies and moves the first whose folder is found supplies the
// label, so Nowhere^Else is passed over and Work gives Label_3. "Junk" finds the folder Junk
// E-mail, and a forward address ends at its first semicolon.
TEST(GmailFilterDocument, RulesBecomeFilters) {
    const std::vector<RuleCase> cases = {
        {"from and a move",
         {{"From", "contains", "bob"}},
         {{"move", "Work^Projects"}},
         R"({"criteria":{"from":"bob"},"action":{"addLabelIds":["Label_4"]}})"},
        {"size larger 100",
         {{"size", "larger", "100"}},
         {{"markread", ""}},
         R"({"criteria":{"size":102400,"sizeComparison":"larger"},"action":{"removeLabelIds":["UNREAD"]}})"},
        {"size smaller, importance once, two message texts",
         {{"size", "SMALLER", "5"},
          {"importance", "contains", "high"},
          {"importance", "contains", "High"},
          {"message", "contains", "x"},
          {"message", "contains", "y"}},
         {{"Delete", ""}},
         R"({"criteria":{"size":5120,"sizeComparison":"smaller","query":"is:important \"x\" \"y\" "},)"
         R"("action":{"addLabelIds":["TRASH"]}})"},
        {"a folder the target lacks adds no label; the next copy is taken; junk",
         {{"sender", "contains", "carl"}, {"sender", "is", "ignored"}, {"Sensitivity", "contains", "Private"}},
         {{"copy", "Nowhere^Else"}, {"copy", "Work"}, {"move", "Work^Projects"}, {"move", "junk mail"}},
         R"({"criteria":{"from":"carl"},"action":{"addLabelIds":["Label_3"]}})"},
        {"junk, importance, forward with its TO= and ';' dropped, first forward only",
         {{"subject", "contains", "a \"quoted\" \\ text"}, {"to", "contains", "t@example.org"}},
         {{"move", "Junk"},
          {"markimportance", "High"},
          {"SimpleForward", "TO=\"odd\\name\"@example.net;TO=b@example.net;"},
          {"forward", "TO=c@example.net"}},
         R"({"criteria":{"subject":"a \"quoted\" \\ text","to":"t@example.org"},)"
         R"("action":{"forward":"\"odd\\name\"@example.net","addLabelIds":["Label_9","IMPORTANT"]}})"},
    };
    const FolderList folders = targetFolders();
    for (const RuleCase &c : cases) {
        // A new rule for each case keeps filters and actions of the case before from leaking in;
        // the fields not set here keep their defaults.
        CollectedRule rule;
        rule.filters = c.filters;
        rule.actions = c.actions;
        const connector::JsonPointer document = filterDocumentFromRule(folders, rule);
        EXPECT_EQ(connector::jsonText(document.get()), c.document) << c.name;
    }
}

// The size arrives as the text "2048" and leaves as a number, and excludeChats is dropped because
// it is false. Criteria the rules file has no line for, negatedQuery and hasAttachment, come
// through unchanged.
TEST(GmailFilterDocument, GmailFiltersKeepWhatTheRulesFileCannotCarry) {
    const connector::JsonPointer filter = connector::parseJson(
        R"({"id":"x","criteria":{"from":"bob","negatedQuery":"is:chat","hasAttachment":true,"excludeChats":false,
            "size":"2048","sizeComparison":"larger"},"action":{"addLabelIds":["Label_Work","Label_Work^Projects",
            "IMPORTANT"],"removeLabelIds":["UNREAD"]}})");
    std::string from, subject;
    // The resolver cuts the six characters of "Label_", so Label_Work becomes "id of Work", while
    // a system label such as IMPORTANT passes as it is.
    const connector::JsonPointer document = filterDocumentFromGmail(
        filter.get(), [](const std::string &id) { return id.rfind("Label_", 0) == 0 ? "id of " + id.substr(6) : id; },
        from, subject);
    EXPECT_EQ(connector::jsonText(document.get()),
              R"({"criteria":{"from":"bob","negatedQuery":"is:chat","size":2048,"sizeComparison":"larger",)"
              R"("hasAttachment":true},"action":{"removeLabelIds":["UNREAD"],)"
              R"("addLabelIds":["id of Work","id of Work^Projects","IMPORTANT"]}})");
    EXPECT_EQ(from, "bob");
    const connector::JsonPointer noAction = connector::parseJson(R"({"criteria":{"from":"bob"}})");
    // A filter without an action yields a null document, which tells the caller that there is
    // nothing to create.
    EXPECT_EQ(filterDocumentFromGmail(
                  noAction.get(), [](const std::string &id) { return id; }, from, subject),
              nullptr);
}

TEST(GmailRulesFile, BlocksAsTheReaderCollectsThem) {
    // One action more than the ten a rule holds, numbered so that the last one kept can be
    // recognised.
    std::string eleven;
    for (int i = 1; i <= 11; ++i)
        eleven += "Action=copy F" + std::to_string(i) + "\r\n";
    std::istringstream in("Name=Off\r\nEnabled=0\r\nFilter=subject contains a\r\n^\r\n"
                          "Name=Also off\r\nFilter=subject contains b\r\nFilter=nofield\r\nFilter=two words\r\n^\r\n"
                          "Name=On\r\nTypes=1 0 1\r\nSource=1 1\r\nEnabled=1\r\n" +
                          eleven + "^\r\nName=Unfinished\r\nFilter=from contains z\r\n");
    std::vector<CollectedRule> rules;
    bool endedInside = false;
    // The callback receives a rule by const reference, so it is copied into the vector to outlast
    // the call. The name of a block that lacks its "^" line comes back as the return value and is
    // not passed to the callback.
    const std::string unfinished = readRuleBlocks(
        in, [&](const CollectedRule &rule) { rules.push_back(rule); }, endedInside);
    // An assertion that stops the test, since the lines below index three rules.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_FALSE(rules[0].enabled);
    EXPECT_FALSE(rules[1].enabled) << "Enabled=0 carries over";
    // "nofield" has no blank and "two words" has one, while a filter line needs a field, an
    // operator and a value.
    EXPECT_EQ(rules[1].filters.size(), 1u) << "a filter line without two blanks is ignored";
    EXPECT_TRUE(rules[2].enabled);
    // Numbers start at 1 and count disabled rules too, so the third block is number 3 although it
    // is the first enabled one.
    EXPECT_EQ((std::vector<int>{rules[2].number, rules[2].types[0], rules[2].types[2], rules[2].source[1]}),
              (std::vector<int>{3, 1, 1, 1}));
    ASSERT_EQ(rules[2].actions.size(), 10u);
    // F10 as the last value shows that the surplus action F11 is dropped and does not replace an
    // earlier one.
    EXPECT_EQ(rules[2].actions.back().value, "F10");
    EXPECT_TRUE(endedInside);
    EXPECT_EQ(unfinished, "Unfinished");
}

} // namespace
} // namespace qp::google
