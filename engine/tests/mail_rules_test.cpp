// The mail-rules file rewritten for the target: rule lines, the forms the
// exporting connectors write, and the safe replacement of the file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/mail_rules.h"
#include "engine/tests/translation_fixture.h"

namespace qp::engine {
namespace {

namespace fs = std::filesystem;

// Sets up a work directory, an address table and a folder map, then checks how mail rules are
// rewritten with them. Single lines go through rewriteRuleLine; whole files go through
// translate(), which calls the export and replaces mboxrules.dat by way of mboxrules.new. Both
// paths use the same rows_ and the address rows loaded in SetUp, so their expected results have to
// agree.
class MailRules : public test::TranslationTest {
protected:
    // The base set-up comes first, as the job and the work directory are used right after it. The
    // export receives no path, so globals.workDir has to be set before translate() is called.
    void SetUp() override {
        test::TranslationTest::SetUp();
        fs::create_directories(work());
        currentJob().globals.workDir = work();
        // Each row is an old address, a tab and a new one. A leading "*" maps a whole domain, and
        // the last row has two addresses joined by "^" as a single key.
        loadRows({
            "boss@old.example\tboss@new.example",
            "alice@old.example\talice@new.example",
            "*legacy.example\t*new.example",
            "team@old.example^ops@old.example\tteam-and-ops@new.example",
        });
        rows_ = {row("Inbox^Projects", "Inbox^Projekte"), row("Archive", "Archiv"), row("Work/Clients", "Kunden")};
    }
    // The row starts out zeroed and at most size - 1 characters are copied, so both names stay
    // terminated even if one is cut.
    static FolderMapRow row(const char *oldFolder, const char *newFolder) {
        FolderMapRow r{};
        std::strncpy(r.OldFolder, oldFolder, sizeof r.OldFolder - 1);
        std::strncpy(r.NewFolder, newFolder, sizeof r.NewFolder - 1);
        return r;
    }
    // Passes pointers into rows_, followed by a null pointer that the count includes: three rows
    // give a count of 4. The pointers hold only as long as rows_ is not resized.
    int translate() {
        std::vector<FolderMapRow *> pointers;
        for (FolderMapRow &r : rows_)
            pointers.push_back(&r);
        pointers.push_back(nullptr);
        return com_TranslateMailRules(pointers.data(), static_cast<int>(pointers.size()));
    }
    std::string rulesPath() const { return work() + "mboxrules.dat"; }
    std::string newPath() const { return work() + "mboxrules.new"; }
    // The same rows in the form the inner functions take, for tests that bypass the export.
    std::vector<FolderMapping> mappings() const {
        std::vector<FolderMapping> m;
        for (const FolderMapRow &r : rows_)
            m.push_back({r.OldFolder, r.NewFolder});
        return m;
    }

    std::vector<FolderMapRow> rows_;
};

TEST_F(MailRules, LineRewrites) {
    struct Case {
        const char *name, *in, *out;
        bool changed;
    };
    // Addresses are translated after "sender" and "to", not after "from" or "subject". Keywords
    // match in any case and keep their spelling. Values joined by "^" are looked up as one key and
    // not split: team^ops has a row and is replaced, while alice^boss stays although each address
    // has a row of its own. A forward is rebuilt as a series of TO=address; entries, so CC becomes
    // TO and entries without "=" vanish.
    const Case cases[] = {
        {"sender", "Filter=sender contains boss@old.example", "Filter=sender contains boss@new.example", true},
        {"sender in another case", "Filter=SENDER CONTAINS boss@old.example", "Filter=SENDER CONTAINS boss@new.example",
         true},
        {"recipient by domain", "Filter=to contains bob@legacy.example", "Filter=to contains bob@new.example", true},
        {"joined values looked up whole", "Filter=to contains team@old.example^ops@old.example",
         "Filter=to contains team-and-ops@new.example", true},
        {"joined values without a row", "Filter=to contains alice@old.example^boss@old.example",
         "Filter=to contains alice@old.example^boss@old.example", false},
        {"from is not translated", "Filter=from contains boss@old.example", "Filter=from contains boss@old.example",
         false},
        {"subject is not translated", "Filter=subject contains boss@old.example",
         "Filter=subject contains boss@old.example", false},
        {"move through the map", "Action=move inbox^projects", "Action=move Inbox^Projekte", true},
        {"copy through the map", "Action=Copy Archive", "Action=Copy Archiv", true},
        {"move without a row", "Action=move Inbox^Other", "Action=move Inbox^Other", false},
        {"move without a folder", "Action=move", "Action=move", false},
        {"forward", "Action=forward TO=alice@old.example", "Action=forward TO=alice@new.example;", true},
        {"simple forward, second translated", "Action=SimpleForward TO=nobody@else.example;TO=boss@old.example;",
         "Action=SimpleForward TO=nobody@else.example;TO=boss@new.example;", true},
        {"other key becomes TO", "Action=Forward CC=alice@old.example;", "Action=Forward TO=alice@new.example;", true},
        {"tokens without = dropped", "Action=SimpleForward junk;TO=x@else.example;;",
         "Action=SimpleForward TO=x@else.example;", false},
        {"forward without a blank", "Action=Forward", "Action=Forward", false},
        {"delete", "Action=Delete", "Action=Delete", false},
        {"rule end", "^", "^", false},
    };
    const std::vector<FolderMapping> map = mappings();
    TranslationSettings settings;
    for (const Case &c : cases) {
        std::string line = c.in;
        // The result tells whether something was translated, not whether the text differs. In
        // "tokens without = dropped" the line is re-spelled and the result is still false, so a
        // caller has to go by the result.
        EXPECT_EQ(rewriteRuleLine(line, map, currentJob().translation, settings), c.changed) << c.name;
        EXPECT_EQ(line, c.out) << c.name;
    }
}

// One whole rules file before and after the rewrite. The name becomes part of the test's name, so
// it must be unique and free of blanks and punctuation.
struct RulesFileCase {
    const char *name;
    const char *in;
    const char *out;
};

// MailRules already brings in the test base class, so only the parameter interface is added.
// Deriving from TestWithParam would bring in that base a second time.
class ConnectorRulesFile : public MailRules, public ::testing::WithParamInterface<RulesFileCase> {};

TEST_P(ConnectorRulesFile, RewrittenForTheTarget) {
    qp::test::writeFile(rulesPath(), GetParam().in);
    EXPECT_EQ(translate(), 1);
    EXPECT_EQ(qp::test::readFile(rulesPath()), GetParam().out);
    // The new file takes the old one's place, so nothing may be left under its own name.
    EXPECT_FALSE(fs::exists(newPath()));
}

const RulesFileCase kConnectorForms[] = {
    {"Ews",
     "Name=Boss mail\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n"
     "Filter=subject contains budget\r\nFilter=sender contains boss@old.example\r\n"
     "Filter=to contains team@old.example^ops@old.example\r\nFilter=Importance contains High\r\n"
     "Filter=size larger 100\r\nAction=move Inbox^Projects\r\nAction=forward TO=alice@old.example\r\n"
     "Action=markimportance high\r\n^\r\n"
     "Name=Cleanup\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=0\r\nFilter=from contains noreply@else.example\r\n"
     "Action=delete\r\n^\r\n",
     "Name=Boss mail\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n"
     "Filter=subject contains budget\r\nFilter=sender contains boss@new.example\r\n"
     "Filter=to contains team-and-ops@new.example\r\nFilter=Importance contains High\r\n"
     "Filter=size larger 100\r\nAction=move Inbox^Projekte\r\nAction=forward TO=alice@new.example;\r\n"
     "Action=markimportance high\r\n^\r\n"
     "Name=Cleanup\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=0\r\nFilter=from contains noreply@else.example\r\n"
     "Action=delete\r\n^\r\n"},
    {"Gmail",
     "Name=Gmail filter 1\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n"
     "Filter=from contains boss@old.example\r\nFilter=to contains bob@legacy.example\r\n"
     "Filter=message contains invoice\r\nFilter=size larger 2048\r\n"
     "Action=SimpleForward TO=alice@old.example;TO=nobody@else.example;\r\nAction=markread\r\n"
     "Action=move Work/Clients\r\n^\r\n",
     "Name=Gmail filter 1\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n"
     "Filter=from contains boss@old.example\r\nFilter=to contains bob@new.example\r\n"
     "Filter=message contains invoice\r\nFilter=size larger 2048\r\n"
     "Action=SimpleForward TO=alice@new.example;TO=nobody@else.example;\r\nAction=markread\r\n"
     "Action=move Kunden\r\n^\r\n"},
    {"Notes",
     "Name=Lotus Notes rule 1\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n"
     "Action=move Archive\r\nAction=markread\r\nFilter=sender contains boss@old.example\r\n"
     "Filter=subject contains minutes\r\n^\r\n",
     "Name=Lotus Notes rule 1\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n"
     "Action=move Archiv\r\nAction=markread\r\nFilter=sender contains boss@new.example\r\n"
     "Filter=subject contains minutes\r\n^\r\n"},
    {"GroupWiseWebServices",
     "Name=Assistant\r\nTypes=1 1 0\r\nSource=1 1\r\nEnabled=1\r\n"
     "Action=Forward TO=alice@old.example;CC=carl@legacy.example;\r\nAction=MarkRead\r\n"
     "Action=move Inbox^Projects\r\nAction=delete\r\n"
     "Filter=sender contains boss@old.example\r\nFilter=roreriv contains x\r\n^\r\n",
     "Name=Assistant\r\nTypes=1 1 0\r\nSource=1 1\r\nEnabled=1\r\n"
     "Action=Forward TO=alice@new.example;TO=carl@new.example;\r\nAction=MarkRead\r\n"
     "Action=move Inbox^Projekte\r\nAction=delete\r\n"
     "Filter=sender contains boss@new.example\r\nFilter=roreriv contains x\r\n^\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Forms, ConnectorRulesFile, ::testing::ValuesIn(kConnectorForms),
                         [](const ::testing::TestParamInfo<RulesFileCase> &info) { return info.param.name; });

TEST_F(MailRules, UnchangedFileStaysByteForByte) {
    // LF line ends, no final line end, a forward that would be re-spelled:
    // nothing has a translation, so nothing is rewritten.
    std::string text = "Name=Plain\nFilter=sender contains x@else.example\nAction=forward TO=y@else.example\n"
                       "Action=move Elsewhere\n^";
    qp::test::writeFile(rulesPath(), text);
    // The result is 1 although no line was translated: having nothing to change counts as success.
    EXPECT_EQ(translate(), 1);
    EXPECT_EQ(qp::test::readFile(rulesPath()), text);
    EXPECT_FALSE(fs::exists(newPath()));
}

// The lengths lie far above usual line buffers. The move at the end has a translation, which
// forces the file to be written anew, so the long lines have to survive both reading and writing.
TEST_F(MailRules, LongLinesAreReadWhole) {
    std::string name = "Name=" + std::string(1500, 'n');
    std::string filter = "Filter=subject contains " + std::string(100000, 's');
    qp::test::writeFile(rulesPath(), name + "\r\n" + filter + "\r\nAction=move Archive\r\n^\r\n");
    EXPECT_EQ(translate(), 1);
    EXPECT_EQ(qp::test::readFile(rulesPath()), name + "\r\n" + filter + "\r\nAction=move Archiv\r\n^\r\n");
}

TEST_F(MailRules, NoRulesFileOrNoNewFile) {
    // Without a rules file the export returns 0 and does not create one.
    EXPECT_EQ(translate(), 0);
    EXPECT_FALSE(fs::exists(rulesPath()));

    std::string text = "Action=move Archive\r\n^\r\n";
    qp::test::writeFile(rulesPath(), text);
    fs::create_directories(newPath()); // the new file cannot be created
    EXPECT_EQ(translate(), 0);
    // The old rules stay complete when the new file cannot be opened, as they are not touched
    // before the new file exists.
    EXPECT_EQ(qp::test::readFile(rulesPath()), text);
}

TEST_F(MailRules, FailedRenameKeepsTheOldFile) {
    std::string text = "Filter=sender contains boss@old.example\r\n^\r\n";
    qp::test::writeFile(rulesPath(), text);
    // Takes the place of the rename step and reports a busy file, a failure that is hard to bring
    // about with real files.
    auto failingRename = [](const std::string &, const std::string &) {
        return std::make_error_code(std::errc::device_or_resource_busy);
    };
    // The inner function is called directly because the export has no parameter for the rename
    // step.
    EXPECT_EQ(
        translateMailRulesFile(work(), mappings(), currentJob().translation, TranslationSettings{}, failingRename),
        RulesRewrite::ReplaceFailed);
    EXPECT_EQ(qp::test::readFile(rulesPath()), text);
    // After a failed replacement the new file is removed, so no half-finished state stays in the
    // work directory. The old rules remain in use, and a single warning tells the user.
    EXPECT_FALSE(fs::exists(newPath()));
    EXPECT_EQ(logLinesStarting("QP Warning: ").size(), 1u);
}

} // namespace
} // namespace qp::engine
