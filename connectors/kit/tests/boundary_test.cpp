// The kit's boundary pieces: the entry-point guard, failures mapped to the
// boundary's codes, and the switch table.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "connectors/kit/entry_point.h"
#include "connectors/kit/failure.h"
#include "connectors/kit/switch_table.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "tests/support/engine_job.h"

namespace qp::connector {
namespace {

// Drives the boundary helpers with small lambdas and tables of cases. The entry-point tests run
// inside an EngineJob and search its log for the error a thrown exception leaves. The outcome
// cases send one Outcome through both code mappings, and the switch cases run one table over token
// lists and compare the Settings that result. Both parameterized suites take test names from the
// rows, so a row's name must be unique in its suite and hold only letters, digits or underscores.
TEST(EntryPoint, CatchesEverythingLogsOneErrorAndSetsTheExtendedError) {
    test::EngineJob job;
    // The second argument is the value to return on failure; without a throw the 7 is ignored and
    // the lambda's 3 comes through.
    EXPECT_EQ(entryPoint("Sample connector", 7, [] { return 3; }), 3);

    EXPECT_EQ(entryPoint("Sample connector", 1235, []() -> int { throw std::runtime_error("disk gone"); }), 1235);
    EXPECT_TRUE(job.logHas("QP Error: Sample connector: disk gone"));
    // Starts at 99 so that the 0 below proves the call wrote it.
    int detail = 99;
    char text[1024] = "";
    EXPECT_EQ(com_GetExtendedError(&detail, text), -1);
    EXPECT_EQ(detail, 0);
    EXPECT_STREQ(text, "Sample connector: disk gone");

    // Not only standard exceptions: anything thrown stays inside.
    EXPECT_EQ(entryPoint("Sample connector", -2, []() -> int { throw 42; }), -2);
    // A thrown int has no what() text, so the log gets a fixed phrase instead.
    EXPECT_TRUE(job.logHas("QP Error: Sample connector: unexpected failure"));
}

TEST(EntryPoint, ConvertFolderHandsBackTheCountsOrNoneWhenItThrows) {
    test::EngineJob job;
    struct Converted {
        int result, itemsOut, attachmentsOut;
    };
    // After the first call these hold 4 and 2, which is what the throwing call further down has to
    // reset to 0.
    int items = -1, attachments = -1;
    EXPECT_EQ(convertFolderEntryPoint("Sample connector", &items, &attachments,
                                      [] {
                                          return Converted{99, 4, 2};
                                      }),
              99);
    EXPECT_EQ(items, 4);
    EXPECT_EQ(attachments, 2);

    // Counts from an earlier folder never survive a conversion that throws.
    EXPECT_EQ(convertFolderEntryPoint("Sample connector", &items, &attachments,
                                      []() -> Converted { throw std::runtime_error("folder gone"); }),
              0);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(attachments, 0);
    EXPECT_TRUE(job.logHas("QP Error: Sample connector: folder gone"));

    // The engine may pass no count pointers at all.
    EXPECT_EQ(convertFolderEntryPoint("Sample connector", nullptr, nullptr, [] { return Converted{0, 1, 1}; }), 0);
}

// One Outcome with the code expected from each mapping, so a change to either one shows up in the
// same row.
struct OutcomeCase {
    const char *name;
    Outcome outcome;
    int writeResult;
    int logonResult;
};

// Test names show the row's name, not its bytes.
void PrintTo(const OutcomeCase &row, std::ostream *out) { *out << row.name; }

class OutcomeCodes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeCodes, MapOntoTheBoundaryCodes) {
    const OutcomeCase &c = GetParam();
    EXPECT_EQ(writeMsgResult(c.outcome), c.writeResult);
    EXPECT_EQ(logonResult(c.outcome), c.logonResult);
}

// Only Item maps to WriteMsgItemFailed; every other failure here stops the folder. On the logon
// side only the three refusals have codes of their own, and the other failures share
// LogonBadDatabase.
INSTANTIATE_TEST_SUITE_P(
    Scopes, OutcomeCodes,
    testing::Values(OutcomeCase{"Done", Outcome::done(), WriteMsgWritten, LogonOk},
                    OutcomeCase{"Item", Outcome::item("too large"), WriteMsgItemFailed, LogonBadDatabase},
                    OutcomeCase{"Folder", Outcome::folder("chain damaged"), WriteMsgStopFolder, LogonBadDatabase},
                    OutcomeCase{"TargetMayRetry", Outcome::target("server busy", true), WriteMsgStopFolder,
                                LogonBadDatabase},
                    OutcomeCase{"BadUser", Outcome::logonRefused(LogonRefusal::User, "no such user"),
                                WriteMsgStopFolder, LogonBadUser},
                    OutcomeCase{"BadPassword", Outcome::logonRefused(LogonRefusal::Password, "refused"),
                                WriteMsgStopFolder, LogonBadPassword},
                    OutcomeCase{"NoConnection", Outcome::logonRefused(LogonRefusal::Connection, "unreachable", true),
                                WriteMsgStopFolder, LogonNoConnection}),
    [](const testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.name); });

// A file write that fails for want of room, quota or a writable file system
// fails every later one too; other reasons are the item's own.
TEST(FileFailureScope, OnlyReasonsEveryLaterWriteMeetsAreTheTargets) {
    for (int error : {ENOSPC, EDQUOT, EROFS})
        EXPECT_TRUE(failsEveryLaterWrite(error)) << error;
    // Zero, meaning no error, must answer false as well.
    for (int error : {0, EEXIST, ENAMETOOLONG, EILSEQ, ENOTDIR, EISDIR, EACCES, EFBIG, EINVAL})
        EXPECT_FALSE(failsEveryLaterWrite(error)) << error;
}

// The starting values matter: keep begins true so that the row clearing it has a visible effect,
// while the other flags begin false.
struct Settings {
    bool debug = false;
    bool keep = true;
    bool frequent = false;
    std::string root;
    std::vector<std::string> seen;
};

// Overwrites, so the last value given would win, whereas noteSeen appends and leaves an entry even
// for an empty value.
void setRoot(Settings &settings, std::string_view value) { settings.root = value; }
void noteSeen(Settings &settings, std::string_view value) { settings.seen.emplace_back(value); }

// Rows that name no spelling are matched exactly. Order counts, because the walk stops at the
// first matching row for each token.
constexpr SwitchRow<Settings> kTable[] = {
    {"/DEBUG", setFlag<&Settings::debug>, SwitchSpelling::AnyCase},
    {"/D240", setFlag<&Settings::keep, false>},
    {"/D276", setFlag<&Settings::frequent>, SwitchSpelling::PrefixAnyCase},
    {"/GN", setRoot},
    {"/GN", noteSeen}, // never reached: the first row that matches applies
    {"/SEEN", noteSeen},
};

// A token list and the Settings expected after it. The frequent flag comes last with a default so
// that most rows can leave it out; a row whose tokens touch nothing still expects keep to be true.
struct TableCase {
    const char *name;
    std::vector<std::string> tokens;
    bool debug, keep;
    std::string root;
    std::vector<std::string> seen;
    bool frequent = false;
};

// Test names show the row's name, not its bytes.
void PrintTo(const TableCase &row, std::ostream *out) { *out << row.name; }

class SwitchTable : public testing::TestWithParam<TableCase> {};

TEST_P(SwitchTable, AppliesTheFirstMatchingRowWithTheNextToken) {
    const TableCase &c = GetParam();
    Settings settings;
    // Target is named explicitly because it cannot be deduced through the conversion from an array
    // to a span.
    applySwitchTable<Settings>(kTable, settings, c.tokens);
    EXPECT_EQ(settings.debug, c.debug);
    EXPECT_EQ(settings.keep, c.keep);
    EXPECT_EQ(settings.root, c.root);
    EXPECT_EQ(settings.seen, c.seen);
    EXPECT_EQ(settings.frequent, c.frequent);
}

// In ValueIsTheNextToken, "/GN" takes "Archive", which then matches no row itself. "/SEEN" takes
// "/DEBUG" as its value, yet the walk does not skip values, so "/DEBUG" is also applied as a
// switch and debug becomes true. In PrefixNeedsItsWholeName, "/D27" is shorter than the row's name
// and "/XD276" holds it only after another letter, so neither matches.
INSTANTIATE_TEST_SUITE_P(
    Rows, SwitchTable,
    testing::Values(
        TableCase{"Nothing", {}, false, true, "", {}}, TableCase{"AnyCaseFlag", {"/debug"}, true, true, "", {}},
        TableCase{"ExactOnly", {"/d240", "/gn", "x"}, false, true, "", {}},
        TableCase{"FlagCleared", {"/D240"}, false, false, "", {}},
        TableCase{"ValueIsTheNextToken", {"/GN", "Archive", "/SEEN", "/DEBUG"}, true, true, "Archive", {"/DEBUG"}},
        TableCase{"NoValueAtTheEnd", {"/SEEN"}, false, true, "", {""}},
        TableCase{"PrefixInAnyCase", {"/d276x"}, false, true, "", {}, true},
        TableCase{"PrefixNeedsItsWholeName", {"/D27", "/XD276"}, false, true, "", {}, false}),
    [](const testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::connector
