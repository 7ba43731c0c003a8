// The login's texts: the three forms with every value escaped, the login
// answer read line by line (values on their own line or sharing it with
// the end tag, empty elements, lines past the line buffer, values without
// end tags, a truncated answer), the trusted application's Base64 pair and
// its key file.
#include <gtest/gtest.h>

#include <string>

#include "base/base64_group.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/trusted_app.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws {
namespace {

// One set of credentials serves all three forms, and owner, appName and appKey are filled from the
// start. The exact comparison of the plain form therefore also shows that fields belonging to the
// other forms stay out of it.
TEST(LoginBody, EveryFormEscapesEveryValue) {
    test::EngineJob job;
    LoginCredentials c;
    c.user = "a<b";
    // These are the five characters with predefined XML entities. An ampersand made by escaping
    // must not be escaped again: "<" has to end as "&lt;", not as "&amp;lt;".
    c.password = "p&'\"<>";
    c.owner = "o'wner";
    c.appName = "app&";
    c.appKey = "k<y>";
    c.form = LoginForm::Plain;
    EXPECT_EQ(loginBody(c), "<m:loginRequest>\n<m:auth type=\"t:PlainText\">\n<t:username>a&lt;b</t:username>\n"
                            "<t:password>p&amp;&apos;&quot;&lt;&gt;</t:password>\n</m:auth>\n"
                            "<m:version>1.09</m:version>\n<m:application>Quorvane</m:application>\n"
                            "</m:loginRequest>\n");
    c.form = LoginForm::Proxy;
    EXPECT_NE(loginBody(c).find("<m:auth type=\"t:Proxy\">\n<t:username>a&lt;b</t:username>\n"
                                "<t:password>p&amp;&apos;&quot;&lt;&gt;</t:password>\n<t:proxy>o&apos;wner</t:proxy>\n"
                                "</m:auth>\n"),
              std::string::npos);
    c.form = LoginForm::Trusted;
    const std::string trusted = loginBody(c);
    EXPECT_NE(trusted.find("<m:auth type=\"t:TrustedApplication\">\n<t:username>a&lt;b</t:username>\n"
                           "<t:name>app&amp;</t:name>\n<t:key>k&lt;y&gt;</t:key>\n</m:auth>\n"),
              std::string::npos);
    // The password is still set in the credentials at this point, so this proves that the trusted
    // form drops it rather than sending it along with the key.
    EXPECT_EQ(trusted.find("password"), std::string::npos);
}

class LoginAnswerTest : public ::testing::Test {
protected:
    // Each call overwrites the same file and fills a new LoginAnswer, so a test may call this
    // repeatedly without values carrying over. The check inside is EXPECT_TRUE because the ASSERT
    // macros return without a value and do not compile in a function that returns one.
    LoginAnswer read(const std::string &stored) {
        qp::test::writeFile(folder_.file("answer.xml"), stored);
        LoginAnswer answer;
        EXPECT_TRUE(readLoginAnswer(folder_.file("answer.xml"), answer));
        return answer;
    }
    test::EngineJob job_;
    qp::test::TempDir folder_;
};

TEST_F(LoginAnswerTest, ValuesOnTheirOwnLineOrWithTheEndTag) {
    const LoginAnswer a = read("<gwm:loginResponse>\r\n<gwm:session>\r\nS-1\r\n</gwm:session>\r\n<gwm:userinfo>\r\n"
                               "<gwt:name>\r\nAnn &amp; Co  </gwt:name>\r\n<gwt:email>\r\nann@example.org\r\n"
                               "</gwt:email>\r\n<GWT:RECIPTYPE>\r\nResource\r\n</gwt:recipType>\r\n"
                               "<gwm:gwVersion>\r\n18.2.1\r\n</gwm:gwVersion>\r\n<gwt:code>\r\n0\r\n</gwt:code>\r\n");
    EXPECT_EQ(a.SessionId, "S-1");
    // Trailing blanks go before the cut at the end tag, so those before a
    // shared end tag stay.
    EXPECT_EQ(a.UserName, "Ann & Co  ");
    EXPECT_EQ(a.UserEmail, "ann@example.org");
    // The opening tag for this value is written in capitals in the answer, so tags have to be
    // matched without regard to case.
    EXPECT_EQ(a.UserRecipType, "Resource");
    EXPECT_EQ(a.ServerVersion, "18.2.1");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(versionNumber(a.ServerVersion), 18);
}

TEST_F(LoginAnswerTest, CodeAndDescriptionAndALaterValueWins) {
    const LoginAnswer a = read("<gwt:code>\r\n53273\r\n</gwt:code>\r\n<gwt:description>\r\nInvalid password\r\n"
                               "</gwt:description>\r\n<gwt:code>\r\n53505\r\n</gwt:code>\r\n");
    // The second code replaces 53273, while the description read between the two codes is kept.
    EXPECT_EQ(a.code, 53505);
    EXPECT_EQ(a.description, "Invalid password");
}

TEST_F(LoginAnswerTest, BadInput) {
    // An empty element's end tag is no value.
    EXPECT_EQ(read("<gwm:session>\r\n</gwm:session>\r\n<gwt:code>\r\n0\r\n</gwt:code>\r\n").SessionId, "");
    // A value tag at the very end, a value without end tag.
    EXPECT_EQ(read("<gwt:code>\r\n0\r\n</gwt:code>\r\n<gwm:session>").SessionId, "");
    EXPECT_EQ(read("<gwm:session>\r\nS-9").SessionId, "S-9");
    // A line past the line buffer comes in pieces: the value is its first.
    const std::string longSession(3000, 's');
    const LoginAnswer a = read("<gwm:session>\r\n" + longSession + "\r\n</gwm:session>\r\n<gwt:name>\r\nAnn\r\n");
    // The 3000 characters must stay above kAnswerLineLimit, or nothing is cut here. The later
    // pieces of the line are neither appended to the value nor allowed to replace it, and reading
    // goes on to the name.
    EXPECT_EQ(a.SessionId, std::string(kAnswerLineLimit, 's'));
    EXPECT_EQ(a.UserName, "Ann");
    // A tag line past the buffer is no tag.
    EXPECT_EQ(read(std::string(5000, 'x') + "<gwm:session>\r\nS\r\n").SessionId, "");
    // A code that is no number, or past the range of int.
    EXPECT_EQ(read("<gwt:code>\r\nabc\r\n").code, 0);
    // A code too large for int stops at the largest 32-bit value instead of wrapping round.
    EXPECT_EQ(read("<gwt:code>\r\n99999999999999999999\r\n").code, 2147483647);
    EXPECT_EQ(versionNumber("abc"), 0);
    // The version has its own ceiling of nine nines, lower than the one for codes, and text
    // without leading digits gives 0.
    EXPECT_EQ(versionNumber("99999999999999999999.1"), 999999999);
    LoginAnswer missing;
    EXPECT_FALSE(readLoginAnswer(folder_.file("none.xml"), missing));
}

// A line that starts with a tag must come through whole, while an end tag after a value is cut
// off. The last two rows fix the boundary: "</" at index 1 leaves "x</y" as it is, at index 2 it
// cuts "xy</z" to "xy".
TEST(AnswerLines, Cleaning) {
    test::EngineJob job;
    struct Case {
        std::string line, cleaned;
    } cases[] = {
        {"value</gwt:name>", "value"},
        {"</gwt:name>", "</gwt:name>"},
        {"a &lt;b&gt;  ", "a <b>"},
        {"<gwt:name>", "<gwt:name>"},
        {"x</y", "x</y"},
        {"xy</z", "xy"},
    };
    for (Case &c : cases) {
        // Cleaning changes the string in place, so it works on a copy and the failure message can
        // still show the original line.
        std::string line = c.line;
        cleanAnswerLine(line);
        EXPECT_EQ(line, c.cleaned) << c.line;
    }
}

// Encodes three bytes at a time into four characters. The last group may be shorter: 16 bytes make
// five full groups and one of a single byte, 24 characters in all. The buffer is appended by count
// because it has no room for a terminator.
std::string base64(const std::string &text) {
    std::string out;
    char group[4];
    for (std::size_t at = 0; at < text.size(); at += 3) {
        qp::encodeBase64Group(reinterpret_cast<const std::uint8_t *>(text.data() + at),
                              std::min<std::size_t>(3, text.size() - at), group);
        out.append(group, 4);
    }
    return out;
}

TEST(TrustedApp, PairFromAPassword) {
    test::EngineJob job;
    TrustedApp app = trustedAppFromPassword(base64("migration\r\nthe-key\r\nrest"));
    EXPECT_EQ(app.name, "migration");
    EXPECT_EQ(app.key, "the-key");
    app = trustedAppFromPassword(base64("name-only"));
    EXPECT_EQ(app.name, "name-only");
    EXPECT_EQ(app.key, "");
    // A carriage return alone is enough to end the name; the line feed after it is optional.
    app = trustedAppFromPassword(base64("n\rkey-without-lf"));
    EXPECT_EQ(app.key, "key-without-lf");
    // Name and key have separate limits: 2000 characters are cut to 1000 and 900 to 500. Overlong
    // parts are shortened here, whereas the key file reader refuses them.
    app = trustedAppFromPassword(base64(std::string(2000, 'n') + "\r\n" + std::string(900, 'k')));
    EXPECT_EQ(app.name.size(), 1000u);
    EXPECT_EQ(app.key.size(), 500u);
    EXPECT_EQ(trustedAppFromPassword("").name, "");
}

TEST(TrustedApp, KeyFile) {
    qp::test::TempDir folder;
    const std::string path = folder.file("gwappkey.dat");
    struct Case {
        const char *name;
        std::string contents;
        KeyFileResult result;
        std::string appName, key;
        // For a line that is too long this is its number, counted from 1. The default lets the
        // rows that read successfully leave it out.
        int detail = 0;
    } cases[] = {
        {"TwoLinesCrLf", "migration\r\nthe-key\r\n", KeyFileResult::Read, "migration", "the-key"},
        {"LastLineWithoutEnd", "migration\nthe-key", KeyFileResult::Read, "migration", "the-key"},
        {"OneLine", "migration\n", KeyFileResult::Read, "migration", ""},
        {"Empty", "", KeyFileResult::Read, "", ""},
        {"ThirdLineIgnored", "a\nb\nc\n", KeyFileResult::Read, "a", "b"},
        {"LongestLines", std::string(249, 'n') + "\n" + std::string(249, 'k'), KeyFileResult::Read,
         std::string(249, 'n'), std::string(249, 'k')},
        {"NameTooLong", std::string(250, 'n') + "\nkey\n", KeyFileResult::LineTooLong, "", "", 1},
        {"TenThousandBytes", "name\n" + std::string(10'000, 'k'), KeyFileResult::LineTooLong, "", "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qp::test::writeFile(path, c.contents);
        // A new pair for each row shows what the reader itself leaves behind. In the
        // ten-thousand-byte row the name line is short enough, yet the name must still be empty
        // because the second line fails. The longest line accepted has 249 characters; 250 is
        // refused.
        TrustedApp app;
        int detail = 0;
        EXPECT_EQ(readTrustedAppKeyFile(path, app, detail), c.result);
        EXPECT_EQ(app.name, c.appName);
        EXPECT_EQ(app.key, c.key);
        if (c.result == KeyFileResult::LineTooLong) {
            EXPECT_EQ(detail, c.detail);
        }
    }
    TrustedApp app;
    int detail = 0;
    EXPECT_EQ(readTrustedAppKeyFile(folder.file("none.dat"), app, detail), KeyFileResult::CannotOpen);
    // When the file cannot be opened, the same output carries the system's error number instead of
    // a line number.
    EXPECT_EQ(detail, ENOENT);
}

} // namespace
} // namespace qp::gws
