// The list of every switch something in the system reads: its form, that
// no switch name the code compares a token with is missing from it (so a
// connector's switch table cannot drift away from it), and which switches
// of a switch text the runner warns about.
#include "runner/known_switches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::runner {
namespace {

namespace fs = std::filesystem;

bool upperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool letter(char c) { return upperLetter(c) || (c >= 'a' && c <= 'z'); }
bool nameCharacter(char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The string literals of a source text that have a switch's form: "/",
// a letter, then letters, digits and "_" up to the closing quote.
std::vector<std::string> switchLiterals(const std::string &text) {
    std::vector<std::string> found;
    for (std::size_t at = text.find("\"/"); at != std::string::npos; at = text.find("\"/", at + 1)) {
        std::size_t end = at + 2;
        if (end >= text.size() || !letter(text[end]))
            continue;
        while (end < text.size() && nameCharacter(text[end]))
            ++end;
        if (end < text.size() && text[end] == '"')
            found.push_back(text.substr(at + 1, end - at - 1));
    }
    return found;
}

TEST(KnownSwitches, AreUpperCaseSwitchNamesSortedOnce) {
    const auto list = knownSwitches();
    ASSERT_GT(list.size(), 500u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string_view name = list[i].name;
        EXPECT_TRUE(name.size() >= 2 && name[0] == '/' && upperLetter(name[1]) &&
                    name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", 1) == std::string_view::npos)
            << name;
        if (i > 0) {
            EXPECT_LT(list[i - 1].name, name);
        }
    }
}

// Literals in the code that have a switch's form and are no switch.
const std::set<std::string> kNotSwitches = {
    "/tmp",           // the temporary folder
    "/NotApplicable", // the engine's reading of a "Not Applicable" parameter
    "/browse",        // the argument the sign-in viewer program is started with
    "/drive",         // the end of a drive's web address
    "/graph",         // the mark after a sign-in address that asks for the Graph flow
    "/soap",          // the path of GroupWise Web Services on its server
    "/aws4_request",  // the end of a signed AWS request's credential scope
    "/rtf",           // the subtype of a GroupWise RTF body ("text/rtf")
    // Path segments of Microsoft Graph addresses.
    "/attachments",
    "/calendars",
    "/childFolders",
    "/children",
    "/contactFolders",
    "/contacts",
    "/contactfolders",
    "/content",
    "/conversations",
    "/drives",
    "/getMailTips",
    "/groups",
    "/instances",
    "/invite",
    "/items",
    "/mailFolders",
    "/mailfolders",
    "/messages",
    "/permissions",
    "/root",
    "/sites",
    "/tasks",
    "/translateExchangeIds",
    "/users",
    // Path segments of the Gmail API's addresses.
    "/labels",
    // A Vault matter's exports.
    "/exports",
    // Path segments of Zoho's addresses.
    "/events",
    "/folders",
    "/originalmessage",
};

// Every string literal of the form "/NAME" in the code of the engine, the
// runner, the connectors and the toolkit (tests and fuzz harnesses left
// out): each is a switch name some code compares a token with, and must
// be in the list, or the runner would call a switch in use unknown.
TEST(KnownSwitches, HoldEverySwitchTheCodeReads) {
    const std::string root = qp::test::sourceDir();
    ASSERT_TRUE(fs::is_directory(root + "/runner")) << root;
    int literals = 0;
    std::set<std::string> missing;
    for (const char *folder : {"base", "engine", "runner", "connectors", "toolkit", "platform", "tools"}) {
        if (!fs::is_directory(root + "/" + folder))
            continue;
        for (const auto &entry : fs::recursive_directory_iterator(root + "/" + folder)) {
            const std::string path = entry.path().string();
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h") ||
                path.find("/tests/") != std::string::npos || path.find("/fuzz/") != std::string::npos)
                continue;
            const std::string text = qp::test::readFile(path);
            for (const std::string &name : switchLiterals(text)) {
                if (kNotSwitches.count(name))
                    continue;
                ++literals;
                if (!findKnownSwitch(name))
                    missing.insert(name + " (" + path.substr(root.size() + 1) + ")");
            }
        }
    }
    EXPECT_GT(literals, 300);
    EXPECT_EQ(missing, std::set<std::string>{});
}

TEST(KnownSwitches, FoundWithoutRegardToCase) {
    ASSERT_NE(findKnownSwitch("/DEDUP"), nullptr);
    EXPECT_FALSE(findKnownSwitch("/DEDUP")->flag);
    ASSERT_NE(findKnownSwitch("/ltext"), nullptr);
    EXPECT_TRUE(findKnownSwitch("/ltext")->flag);
    EXPECT_EQ(findKnownSwitch("/DEDUPX"), nullptr);
    EXPECT_EQ(findKnownSwitch("/DEDU"), nullptr);
    EXPECT_EQ(findKnownSwitch(""), nullptr);
}

TEST(KnownSwitches, UnknownOnesOfASwitchText) {
    struct Case {
        const char *text;
        std::vector<std::string> unknown;
    };
    const Case cases[] = {
        {"/LTEXT^/DEDUP^/MAXTRF^20000^/D86^", {}},
        {"/LTEXT^/DEDUPX^", {"/DEDUPX"}},
        {"/dedupx^/DEDUPX^/LTEXT^/Dedupx^", {"/dedupx"}},  // each once, as first written
        {"/D86^/XYZZY^/QWERTY^", {"/XYZZY"}},              // after an unknown switch: maybe its value
        {"/D86^/XYZZY^5^/QWERTY^", {"/XYZZY", "/QWERTY"}}, // after a value
        {"/LD^/logs^/CHARSET^/utf8^", {}},                 // values of switches that take one
        {"/DEDUP^/md5^", {}},                              // maybe its value too
        {"/LTEXT^/home/ann/x^/D86^/a.b^/X=1^/1^", {}},     // paths, names with "." or "=", digits
        {"^^/LTEXT^^/NOSUCH^", {"/NOSUCH"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(unknownSwitches(c.text), c.unknown) << c.text;
}

} // namespace
} // namespace qp::runner
