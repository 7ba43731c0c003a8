// The pieces of a job file's lines: switch lines cut into tokens, the
// placeholders, long lines, and the translation table's two row forms.
#include <gtest/gtest.h>

#include <string>

#include "runner/control_file_reader.h"
#include "runner/switch_data.h"
#include "runner/translation_table_reader.h"
#include "tests/support/test_support.h"

namespace qp::runner {
namespace {

// A slash opens a switch only at the line's start or after a blank, so "a/DEBUG" yields nothing
// and the slashes inside "/X=/a/b" stay in the token. Text before the first switch is dropped, a
// value keeps its inner blanks but not its outer ones, and a line already cut with "^" gains no
// second "^".
TEST(SwitchLine, CutIntoSwitchesAndValues) {
    struct Case {
        const char *line, *appended;
    };
    const Case cases[] = {
        {"/MAXDLIST 500 /DEBUG", "/MAXDLIST^500^/DEBUG^"},
        {"/D172", "/D172^"},
        {"/INCLUDE  Inbox Sub\t  /D186", "/INCLUDE^Inbox Sub^/D186^"},
        {"/PREBATCH /home/ann/pre.sh /POSTBATCH /home/ann/post.sh",
         "/PREBATCH^/home/ann/pre.sh^/POSTBATCH^/home/ann/post.sh^"},
        {"/SOURCEFOLDER /Shared/My Docs/", "/SOURCEFOLDER^/Shared/My Docs/^"},
        {"/X=/a/b /Y", "/X=/a/b^/Y^"},
        {"text before /DEBUG", "/DEBUG^"},
        {"a/DEBUG", ""},
        {"/1 /DEBUG", "/DEBUG^"},
        {"", ""},
        {"/DEDUP^/srv/md5.dat^", "/DEDUP^/srv/md5.dat^"},
    };
    for (const Case &c : cases) {
        // The earlier switch shows that the line is appended and that the text already there
        // survives, also when the line adds nothing.
        std::string text = "/FIRST^";
        AppendSwitchLine(c.line, text);
        EXPECT_EQ(text, std::string("/FIRST^") + c.appended) << c.line;
    }
}

// A further slash is allowed only after "=" or ":", which is how "/A=b/c" passes while "/a/b=c"
// and a path such as "/home/ann/box.trf" do not.
TEST(SwitchLine, SwitchTokens) {
    for (const char *token : {"/DEBUG", "/D251", "/LN", "/x", "/A=b/c", "/P:/x/y"})
        EXPECT_TRUE(isSwitchToken(token)) << token;
    for (const char *token : {"/home/ann/box.trf", "/", "/1", "DEBUG", "", "/a/b=c"})
        EXPECT_FALSE(isSwitchToken(token)) << token;
}

// The second case has a value that contains its own placeholder: replaced text must not be
// searched again, or the replacement would never end.
TEST(Placeholders, ReplacedWithoutRegardToCase) {
    struct Case {
        const char *line, *placeholder, *value, *result;
    };
    const Case cases[] = {
        {"$var1 and $VAR1.", "$var1", "x", "x and x."},
        {"$var1", "$var1", "$var1$var1", "$var1$var1"},
        {"no placeholder", "$var1", "x", "no placeholder"},
        {"$SourceP1", "$sourcep1", "", ""},
    };
    for (const Case &c : cases) {
        std::string line = c.line;
        EXPECT_TRUE(ReplaceAll(line, c.placeholder, c.value));
        EXPECT_EQ(line, c.result) << c.line;
    }
    // The full result would be 14 characters long; the limit of 8 keeps "ab" and six digits, and
    // the false return reports the cut.
    std::string line = "ab$var1cd";
    EXPECT_FALSE(ReplaceAll(line, "$var1", "0123456789", 8));
    EXPECT_EQ(line, "ab012345");

    // Index 7 holds $var8, as the placeholders count from 1. Placeholders without a value vanish
    // but the blanks around them stay, hence the two blanks after "eight" and the one at the end.
    JobDescription job;
    job.batchVariables[7] = "eight";
    job.side(SideSection::EmailFrom).Misc = "m";
    job.side(SideSection::EmailTo).UserId = "u";
    std::string all = "$var8 $var2 $SOURCEP4 $targetp2 $TargetP3";
    EXPECT_TRUE(replacePlaceholders(all, job, kReplaceLimit));
    EXPECT_EQ(all, "eight  m u ");
}

TEST(JobFileLines, LineEndsAndLongLinesInPieces) {
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("job.qpd"), "one\r\ntwo\n\nabcdefgh\nlast");
    JobFileReader reader;
    ASSERT_TRUE(reader.open(dir.file("job.qpd")));
    std::string line;
    std::vector<std::string> lines;
    // With a limit of 4, "abcdefgh" comes as two pieces and no empty piece follows, although its
    // length is an exact multiple of the limit.
    while (reader.nextLine(line, 4))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "abcd", "efgh", "last"}));
    // Reading has reached the end, so the search needs the rewind. Searches run forward from the
    // current place: once "abcdefgh" is found, the earlier line "one" is out of reach.
    reader.rewind();
    EXPECT_TRUE(reader.findLineStarting("abc"));
    EXPECT_FALSE(reader.findLine("one"));
    EXPECT_FALSE(JobFileReader().open(dir.file("missing.qpd")));
}

// The forms differ on two points: a comma separates only in a table file, and only the section
// form cuts off a third column. In both, ";" wins over an earlier comma, so "a,b;c" splits before
// "c".
TEST(TranslationRows, FileAndSectionForms) {
    struct Case {
        const char *line, *fromFile, *fromSection;
    };
    const Case cases[] = {
        {"a@x;b@y", "a@x\tb@y", "a@x\tb@y"}, {"a@x,b@y", "a@x\tb@y", ""},   {"a@x\tb@y\tc", "a@x\tb@y\tc", "a@x\tb@y"},
        {"a;b,c", "a\tb,c", "a\tb,c"},       {"a,b;c", "a,b\tc", "a,b\tc"}, {"plain", "plain", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(translationFileRow(c.line), c.fromFile) << c.line;
        EXPECT_EQ(translationSectionRow(c.line), c.fromSection) << c.line;
    }
}

} // namespace
} // namespace qp::runner
