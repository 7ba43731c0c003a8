// The export guard: a failure inside any export stays inside the engine as
// one "QP Error:" line naming the export, the extended error and the
// export's own failure result; and scripts/check-exports, which keeps every
// export on the guard.
#include <gtest/gtest.h>
#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/tests/engine_test_environment.h"
#include "qp/codes.h"
#include "qp/qpcom.h"

namespace qp::engine {
namespace {

// The text every row's output buffer holds before its export runs.
constexpr char kStale[] = "stale";

// One export with the way to call it and what it must answer on failure. The call is wrapped in a
// function because the exports differ in their parameters and result types; long long takes them
// all.
struct GuardCase {
    // Used three ways: to aim the injected failure, to build the expected log line and to name the
    // test. It must be spelled as the export passes it to runGuarded, or the failure is never
    // raised in it.
    const char *name; // the export
    // Calls the export with `out` as its text output where it has one;
    // gives its result as a number (a pointer result as its address).
    std::function<long long(char *out)> call;
    long long failure;  // what the export answers when its inside fails
    // Also false for exports that have no text output: their row ignores `out`, which then still
    // holds the stale text.
    bool emptiesOutput; // whether it also leaves `out` empty then
};

// Test names show the row's name, not its bytes.
void PrintTo(const GuardCase &row, std::ostream *out) { *out << row.name; }

// EngineTest is already a gtest fixture, so the row comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class ExportGuard : public test::EngineTest, public testing::WithParamInterface<GuardCase> {
protected:
    // The base makes the job anew, so the log setting has to come after it or it would be lost.
    // Plain text lets logLines() give lines that can be compared whole.
    void SetUp() override {
        test::EngineTest::SetUp();
        job().log.settings.html = false;
    }

    // Compares whole lines, already freed of their time stamps, so extra text before or after the
    // expected message counts as a miss.
    bool logHas(const std::string &line) const {
        for (const std::string &logged : logLines())
            if (logged == line)
                return true;
        return false;
    }
};

TEST_P(ExportGuard, AFailureInsideIsLoggedRecordedAndAnsweredWithTheFailureResult) {
    const GuardCase &c = GetParam();
    std::vector<char> out(65536, '\0');
    // std::end of the array lies behind its NUL, so the terminator is copied too and an untouched
    // buffer reads back as exactly "stale".
    std::copy(std::begin(kStale), std::end(kStale), out.begin());

    // Armed just before the call, and used up by the export of that name. The failure comes from
    // the guard and not from the arguments, which is why rows can pass null pointers and empty
    // texts.
    injectExportFailure(c.name, "disk gone");
    EXPECT_EQ(c.call(out.data()), c.failure);

    const std::string reason = std::string(c.name) + ": disk gone";
    EXPECT_TRUE(logHas("QP Error: " + reason)) << testing::PrintToString(logLines());
    // Starts at a value the guard does not record, so the 0 checked below must have been written
    // by the call.
    int detail = 99;
    char text[1024] = "";
    // A failure caught by the guard is recorded with code -1 and detail 0; its text is the log
    // line without the "QP Error: " in front.
    EXPECT_EQ(com_GetExtendedError(&detail, text), -1);
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(std::string(text), reason);
    EXPECT_EQ(std::string(out.data()), c.emptiesOutput ? "" : kStale);
}

// Gives a pointer result the number type of the table; the null pointer of a failed export then
// compares equal to a failure value of 0.
long long address(const void *pointer) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(pointer)); }

// One row per kind of failure result and at least one per export family:
// the values callers have relied on (0, 1, -1, -2, EINVAL, minizip's and
// the hash's codes, a null pointer), the exports that also empty an output,
// the variadic ones, and exports that had no guard before.
INSTANTIATE_TEST_SUITE_P(
    Exports, ExportGuard,
    testing::Values(
        GuardCase{"com_Logon",
                  [](char *) {
                      // Every pointer is null: the row checks only the answer to a failure inside,
                      // so no server and no account are needed.
                      return com_Logon(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
                  },
                  LogonNoConnection, false},
        GuardCase{"com_InitRead", [](char *) { return com_InitRead(nullptr, nullptr, nullptr, 0); }, 1, false},
        GuardCase{"com_LoadLibraries", [](char *) { return com_LoadLibraries(22, 22); }, 1, false},
        GuardCase{"com_UpdateParams", [](char *) { return com_UpdateParams("/DEBUG"); }, 0, false},
        GuardCase{"com_NextData",
                  [](char *out) {
                      int position = 0;
                      // The first field gets the row's buffer although the export does not empty
                      // it on failure; the stale text must still be there afterwards.
                      return com_NextData("", out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &position, 0);
                  },
                  2 /* BatchDataError */, false},
        GuardCase{"com_Check_MaxMsgDate", [](char *) { return com_Check_MaxMsgDate(0); }, 1, false},
        GuardCase{"com_GetSHA1", [](char *out) { return com_GetSHA1("/no/such/file", out); }, HashFileUnreadable, true},
        GuardCase{"com_GetHashString", [](char *out) { return com_GetHashString("text", out); }, 0, true},
        GuardCase{"com_AttachSize", [](char *) { return com_AttachSize(nullptr, "", 0, 0); }, 0, false},
        GuardCase{"com_ReadNotes", [](char *out) { return com_ReadNotes(nullptr, out, ""); }, 0, true},
        GuardCase{"com_TextOne", [](char *) { return com_TextOne(nullptr, "", "", 0, 0); }, 1, false},
        GuardCase{"com_AllocPart", [](char *) { return com_AllocPart(nullptr); }, 0, false},
        GuardCase{"com_MDATLinear", [](char *) { return com_MDATLinear(nullptr, "", 0); }, 0, false},
        GuardCase{"com_Parse_Mime_Date", [](char *out) { return com_Parse_Mime_Date(out, nullptr); }, 0, false},
        GuardCase{"com_Genrrule", [](char *out) { return com_Genrrule(nullptr, out); }, 0, true},
        GuardCase{"com_AddressTranslate", [](char *) { return com_AddressTranslate(nullptr); }, 1, false},
        GuardCase{"com_convert_base64", [](char *out) { return com_convert_base64(out, ""); }, 2, false},
        GuardCase{"com_uudecode", [](char *out) { return com_uudecode(out, ""); }, 4, false},
        GuardCase{"com_Base64Encode",
                  [](char *out) { return com_Base64Encode(reinterpret_cast<const unsigned char *>("ab"), 2, out, 0); },
                  1, true},
        GuardCase{"com_decode_ut7", [](char *out) { return com_decode_ut7("&AGE-", out); }, 0, true},
        GuardCase{"com_fcopy", [](char *) { return static_cast<long long>(com_fcopy("/a", "/b")); }, -2, false},
        GuardCase{"com_mkdir", [](char *) { return com_mkdir(""); }, -1, false},
        GuardCase{"com_SetTime", [](char *) { return com_SetTime(nullptr); }, EINVAL, false},
        GuardCase{"com_GetFileSize",
                  [](char *) {
                      // Where this file exists the export's normal answer is 0, so the expected 1
                      // can only come from the guard.
                      int size = 0;
                      return com_GetFileSize("/etc/hostname", &size);
                  },
                  1, false},
        GuardCase{"com_SearchBuf", [](char *) { return com_SearchBuf("abc", "b", 3, 0); }, -1, false},
        GuardCase{"strstri", [](char *) { return address(strstri("abc", "B", "i")); }, 0, false},
        GuardCase{"com_strlen", [](char *) { return com_strlen("abc"); }, 0, false},
        GuardCase{"com_GetVTimeZone",
                  [](char *out) {
                      // The zone name lies in a writable array of its own, while `out` receives
                      // the definition and must be empty after the failure.
                      char zone[64] = "Eastern Standard Time";
                      return com_GetVTimeZone(zone, out, nullptr);
                  },
                  0, true},
        GuardCase{"com_DateIsNull",
                  [](char *) {
                      FILETIME date{};
                      return com_DateIsNull(&date);
                  },
                  1, false},
        GuardCase{"com_GetRegValue", [](char *out) { return com_GetRegValue(nullptr, "Software", "x", out); }, 0,
                  false},
        GuardCase{"com_zipClose", [](char *) { return com_zipClose(nullptr, nullptr); }, ZIP_INTERNALERROR, false},
        GuardCase{"com_unzOpen",
                  [](char *) {
                      // The handle starts as its own address, a value that is not null but must
                      // never be used as an archive. The result alone would not show whether the
                      // export reset it, so a handle left as it was turns the answer into -1000,
                      // which no row expects.
                      unzFile handle = reinterpret_cast<unzFile>(&handle);
                      int result = com_unzOpen("/no/such.zip", &handle);
                      return handle == nullptr ? result : -1000;
                  },
                  0, false},
        GuardCase{"com_unzGoToFirstFile", [](char *) { return com_unzGoToFirstFile(nullptr); }, UNZ_INTERNALERROR,
                  false},
        GuardCase{"com_Log", [](char *) { return com_Log("%s %d", "items", 3); }, 0, false},
        GuardCase{"com_XMLRpt", [](char *) { return com_XMLRpt("%s", "row"); }, 0, false},
        GuardCase{"com_IsForensic", [](char *) { return com_IsForensic(); }, 0, false},
        GuardCase{"com_EmailLogFiles", [](char *) { return com_EmailLogFiles(""); }, 0, false},
        GuardCase{"com_OemToChar",
                  [](char *) {
                      // This export returns nothing, so the 0 is the row's own. What the row
                      // proves is that the failure does not escape and that the log line and the
                      // extended error are written.
                      com_OemToChar();
                      return 0;
                  },
                  0, false}),
    [](const testing::TestParamInfo<GuardCase> &info) { return std::string(info.param.name); });

// Calls runGuarded directly under made-up export names, for the behaviour that does not depend on
// a particular export.
class ExportGuardBody : public test::EngineTest {};

TEST_F(ExportGuardBody, PassesTheResultThroughAndCatchesWhatIsNotAStandardException) {
    job().log.settings.html = false;
    bool failureAsked = false;
    // The failure result may be a callable as well as a plain value. The flag shows when it is
    // run: not for a body that succeeds, only once one has failed.
    auto failure = [&] {
        failureAsked = true;
        return -5;
    };
    EXPECT_EQ(runGuarded("sample", failure, [] { return 3; }), 3);
    EXPECT_FALSE(failureAsked);

    // An int is no std::exception and carries no message, so the guard puts "unexpected failure"
    // in its place. The lambda names its result type because a body that only throws would be
    // taken as void.
    EXPECT_EQ(runGuarded("sample", failure, []() -> int { throw 42; }), -5);
    EXPECT_TRUE(failureAsked);
    const std::vector<std::string> lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QP Error: sample: unexpected failure"), lines.end());
    EXPECT_EQ(job().extendedError.text, "sample: unexpected failure");

    // An out-of-memory failure is reported like any other.
    runGuarded("sample", [] { throw std::bad_alloc(); });
    // The reason is the exception's own what() text behind the name, and it replaces the error
    // recorded by the failure before. This body returns nothing, so the call gives no failure
    // result.
    EXPECT_EQ(job().extendedError.text, "sample: std::bad_alloc");
}

TEST_F(ExportGuardBody, AnInjectedFailureHitsTheNamedExportOnce) {
    injectExportFailure("sample", "disk gone");
    // Another export's call neither fails nor uses up the injected failure: it gives 1, then
    // "sample" gives its failure result 0, and the second "sample" gives 1 again. A failure that
    // stayed armed would reach into later calls.
    EXPECT_EQ(runGuarded("other", 0, [] { return 1; }), 1);
    EXPECT_EQ(runGuarded("sample", 0, [] { return 1; }), 0);
    EXPECT_EQ(job().extendedError.text, "sample: disk gone");
    EXPECT_EQ(runGuarded("sample", 0, [] { return 1; }), 1);
}

// ---- scripts/check-exports ----

struct SourceCase {
    const char *name;
    std::string source;  // engine/exports/sample_exports.cpp
    std::string problem; // "<line>: <what the check says>"; empty: none
};

// Without this gtest would print the row's raw bytes as the parameter of a failed test.
void PrintTo(const SourceCase &row, std::ostream *out) { *out << row.name; }

// Needs no engine job: the script runs as a process of its own and is judged by its exit code and
// its error output.
class CheckExports : public testing::TestWithParam<SourceCase> {};

TEST_P(CheckExports, FailsOnAnExportOffTheGuard) {
    const SourceCase &c = GetParam();
    // Each row gets a small source tree of its own, handed over with --root, so the engine's real
    // exports cannot influence the outcome.
    qp::test::TempDir tree;
    std::filesystem::create_directories(tree.path() + "engine/exports");
    // The guard's header holds the words try and catch in a comment; the rows without a problem
    // show that the script does not report them.
    qp::test::writeFile(tree.path() + "engine/exports/export_guard.h", "#pragma once\n// try { } catch (...) { }\n");
    qp::test::writeFile(tree.path() + "engine/exports/sample_exports.cpp",
                        "// sample\n#include \"engine/exports/export_guard.h\"\n" + c.source);

    qp::test::CommandResult run = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/scripts/check-exports", "--root", tree.path()});
    if (c.problem.empty()) {
        EXPECT_EQ(run.exitCode, 0) << run.errors;
    } else {
        EXPECT_NE(run.exitCode, 0) << run.errors;
        // Looks for path, line and message as one piece of the error output, so a right message at
        // the wrong line fails. Further messages around it are allowed.
        EXPECT_NE(run.errors.find("engine/exports/sample_exports.cpp:" + c.problem), std::string::npos) << run.errors;
    }
}

// The first four rows must pass and the other six must be reported. A brace inside a comment must
// not be taken for the end of the function, and a variadic export may keep va_start and va_end
// outside the guard, since va_start has to stand in the function that has the "...". In the last
// row the line reported is that of the `try`: it is the second line of the source, hence 4.
INSTANTIATE_TEST_SUITE_P(
    Sources, CheckExports,
    testing::Values(
        SourceCase{"Guarded",
                   "QP_EXTERN_C int com_Sample(char *text) {\n"
                   "    return runGuarded(\"com_Sample\", 0, [&] { return text ? 1 : 0; });\n}\n",
                   ""},
        SourceCase{"GuardedOverSeveralLines",
                   "QP_EXTERN_C char *com_Sample(char *text)\n{\n    return runGuarded(\n"
                   "        \"com_Sample\", static_cast<char *>(nullptr), [&]() -> char * {\n"
                   "            if (text) { return text; } // a brace \"}\" in a text\n"
                   "            return nullptr;\n        });\n}\n",
                   ""},
        SourceCase{"VariadicTakesItsArgumentsOutside",
                   "QP_EXTERN_C int com_Sample(const char *format, ...) {\n    va_list args;\n"
                   "    va_start(args, format);\n"
                   "    int result = runGuarded(\"com_Sample\", 0, [&] { return use(format, args); });\n"
                   "    va_end(args);\n    return result;\n}\n",
                   ""},
        SourceCase{"DeclarationOnly", "QP_EXTERN_C int com_Sample(char *text);\n", ""},
        SourceCase{"Unguarded", "QP_EXTERN_C int com_Sample(char *text) { return text ? 1 : 0; }\n",
                   "3: com_Sample does not run through runGuarded"},
        SourceCase{"GuardOnlyInAComment",
                   "QP_EXTERN_C int com_Sample(char *text) {\n"
                   "    // return runGuarded(\"com_Sample\", 0, ...)\n    return text ? 1 : 0;\n}\n",
                   "3: com_Sample does not run through runGuarded"},
        SourceCase{"NamedAfterAnotherExport",
                   "QP_EXTERN_C int com_Sample(char *text) {\n"
                   "    return runGuarded(\"com_Other\", 0, [&] { return text ? 1 : 0; });\n}\n",
                   "3: com_Sample runs through runGuarded as \"com_Other\""},
        SourceCase{"WorkBeforeTheGuard",
                   "QP_EXTERN_C int com_Sample(char *text) {\n    if (!text)\n        return 0;\n"
                   "    return runGuarded(\"com_Sample\", 0, [&] { return 1; });\n}\n",
                   "3: com_Sample does work before runGuarded"},
        SourceCase{"WorkAfterTheGuard",
                   "QP_EXTERN_C int com_Sample(char *text) {\n"
                   "    int result = runGuarded(\"com_Sample\", 0, [&] { return 1; });\n"
                   "    text[0] = '\\0';\n    return result;\n}\n",
                   "3: com_Sample does work after runGuarded"},
        SourceCase{
            "ItsOwnCatch",
            "int helper() {\n    try {\n        return work();\n    } catch (...) {\n        return 0;\n    }\n}\n",
            "4: catches on its own"}),
    [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

// The injection rows cover only a choice of exports; this runs the check over the real sources, so
// a new export that bypasses the guard fails here without a row being added.
TEST(CheckExportsOnTheTree, EveryEngineExportRunsThroughTheGuard) {
    qp::test::CommandResult run = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/scripts/check-exports", "--root", qp::test::sourceDir()});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
}

} // namespace
} // namespace qp::engine
