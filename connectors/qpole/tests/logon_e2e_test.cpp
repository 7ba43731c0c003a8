// Logons of qpole.so through the engine's exports (com_LoadLibraries,
// com_Logon), one table: each case in its own job and data folder, with
// the zone pinned by TZ, its result and the lines the job log must hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOleRow = 16;
constexpr int kRecordingWriterRow = 48;

void makeFile(const std::string &path, const std::string &text = "x\n") {
    fs::create_directories(fs::path(path).parent_path());
    qp::test::writeFile(path, text);
}

struct ExportLogonCase {
    const char *name;
    const char *parameters;
    const char *zone; // TZ
    // Makes what the case needs below `dir` (the job's data folder is
    // `dir` + "data/") and returns the Database text.
    std::function<std::string(const std::string &dir)> prepare;
    bool reader;
    int adrType;
    const char *tag;
    int param, result;
    std::vector<std::string> lines; // "<dir>" stands for the case's folder
};

const ExportLogonCase kCases[] = {
    {"Probe",
     "",
     "UTC",
     [](const std::string &dir) { return dir + "absent/"; },
     true,
     0,
     "",
     0,
     LogonContinue,
     {"Outlook Express logon, Param=0, AdrType=0, DB=<dir>absent/, Checkvalue=0, Tag="}},
    {"ZoneIndia",
     "/DEBUG",
     "IST-5:30",
     [](const std::string &dir) {
         makeFile(dir + "cal/calendar.vcs");
         return dir + "cal/calendar.vcs";
     },
     true,
     99,
     "",
     1,
     LogonOk,
     {"DST Offset=0, GMT Offset=+0530"}},
    {"ZoneNewfoundlandStandard",
     "/DEBUG",
     "NST3:30",
     [](const std::string &dir) {
         makeFile(dir + "cal/calendar.vcs");
         return dir + "cal/calendar.vcs";
     },
     true,
     99,
     "",
     1,
     LogonOk,
     {"DST Offset=0, GMT Offset=-0330"}},
    {"ZoneEasternStandard",
     "/DEBUG",
     "EST5",
     [](const std::string &dir) {
         makeFile(dir + "cal/calendar.vcs");
         return dir + "cal/calendar.vcs";
     },
     true,
     99,
     "",
     1,
     LogonOk,
     {"DST Offset=0, GMT Offset=-0500"}},
    {"DstOffsetAfterTheZone",
     "/DEBUG^/DSTOFFSET^-45",
     "EST5",
     [](const std::string &dir) {
         makeFile(dir + "cal/calendar.vcs");
         return dir + "cal/calendar.vcs";
     },
     true,
     99,
     "",
     1,
     LogonOk,
     {"DST Offset=-45, GMT Offset=-0500"}},
    {"CsvzWithCalendarAdrType",
     "",
     "UTC",
     [](const std::string &dir) {
         makeFile(dir + "c/contacts.csv");
         return dir + "c/contacts.csv";
     },
     true,
     99,
     "CSVZ",
     1,
     LogonOk,
     {"Outlook Express logon, Param=1, AdrType=99, DB=<dir>c/contacts.csv, Checkvalue=0, Tag=CSVZ"}},
    {"OedWithOnlyFoldersNch",
     "/OED",
     "UTC",
     [](const std::string &dir) {
         makeFile(dir + "oe/folders.nch");
         return dir + "oe";
     },
     true,
     0,
     "",
     1,
     LogonBadDatabase,
     {}},
    {"MissingReaderFolder",
     "",
     "UTC",
     [](const std::string &dir) { return dir + "gone/calendar.ics"; },
     true,
     99,
     "",
     1,
     LogonBadDatabase,
     {"QP Error: invalid source specification: <dir>gone/*.*"}},
    {"UncreatableWriterFolder",
     "",
     "UTC",
     [](const std::string &dir) {
         makeFile(dir + "plain");
         return dir + "plain/sub/tasks.vcs";
     },
     false,
     100,
     "",
     1,
     LogonBadDatabase,
     {}},
    {"StoreLibraryAbsent",
     "",
     "UTC",
     [](const std::string &dir) {
         makeFile(dir + "data/oestore/oestore.control", "absent\n");
         return std::string("Default user only");
     },
     true,
     0,
     "",
     1,
     LogonNoConnection,
     {"QP Error: Error CoCreateInstance", "QP Error: OEAPI libraries are not present"}},
    {"KerioUserDir",
     "",
     "UTC",
     [](const std::string &dir) {
         const auto made = qp::test::runCommand(
             {qp::test::python3(), qp::test::sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", dir + "k"});
         EXPECT_EQ(made.exitCode, 0) << made.errors;
         return dir + "k/";
     },
     true,
     99,
     "VCSK",
     1,
     LogonOk,
     {}},
};

class QpoleExportLogons : public ::testing::TestWithParam<ExportLogonCase> {};

TEST_P(QpoleExportLogons, ResultAndLines) {
    const ExportLogonCase &c = GetParam();
    qp::test::TempDir dir;
    qp::test::ScopedEnv zone("TZ", c.zone);
    qp::test::ScopedEnv data("QP_DATA_DIR", dir.path() + "data/");
    const std::string database = c.prepare(dir.path());
    qp::test::EngineJob job(c.parameters);
    ASSERT_EQ(com_LoadLibraries(c.reader ? kOleRow : kRecordingWriterRow, c.reader ? kRecordingWriterRow : kOleRow), 0);
    const qp::conformance::LogonText text{"", "", database, "", c.tag, c.adrType};
    EXPECT_EQ(qp::conformance::logonOnce(c.reader, text, c.param), c.result);
    for (std::string line : c.lines) {
        const std::size_t mark = line.find("<dir>");
        if (mark != std::string::npos)
            line.replace(mark, 5, dir.path());
        EXPECT_TRUE(job.logHas(line)) << line;
    }
    (void)com_Logoff(0);
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleExportLogons, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
