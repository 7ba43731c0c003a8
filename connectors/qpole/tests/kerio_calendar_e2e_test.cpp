// A "VCSK" logon (a Kerio user directory as the calendar or task source)
// through the conformance job driver, on the store of
// connectors/qppop/tests/make_kerio_store.py: the calendar and task
// folders reach the recording writer as qppop's reading of the same store
// gives them (titles, dates, recurrence and breakouts, item by item), with
// this connector's log texts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

constexpr int kOleRow = 16;
constexpr int kQppopRow = 11;
constexpr int kCalendarAdrType = 99;
constexpr int kTasksAdrType = 100;

struct KerioRun {
    testconnector::Recording recording;
    conformance::DataTypeOutcome outcome;
    std::string log;
};

KerioRun readStore(int row, const std::string &tag, int adrType, const std::string &store) {
    qp::test::EngineJob engine;
    qp::test::TempDir scratch;
    conformance::RecordingTarget target{scratch.path()};
    conformance::DataTypeRun run;
    run.source = row;
    run.target = conformance::kRecordingWriterRow;
    run.sourceLogon = {"ann", "", store, "", tag, adrType};
    run.targetLogon = target.prepare();
    run.workDir = engine.workDir();
    run.maxAttachSize = 1000000;
    KerioRun out;
    out.outcome = conformance::runDataType(run);
    out.recording = testconnector::readRecording(target.folder() + "recording.txt");
    for (const std::string &line : engine.logLines())
        out.log += line + "\n";
    return out;
}

// Each recorded calendar entry or task, by folder, as one comparable text.
std::map<std::string, std::vector<std::string>> itemsByFolder(const testconnector::Recording &recording,
                                                              int objectType) {
    std::map<std::string, std::vector<std::string>> items;
    for (const auto &item : recording.items) {
        if (item.field("ObjectType") != std::to_string(objectType))
            continue;
        std::string text = item.field("Title") + "|" + item.field("StartDate") + "|" + item.field("EndDate") + "|" +
                           item.field("RecurType") + "|" + item.field("ApptType") + "|" + item.field("Location");
        for (const auto &breakout : item.breakouts)
            for (const auto &[name, value] : breakout)
                text += "|" + name + "=" + value;
        items[item.folder].push_back(text);
    }
    return items;
}

TEST(QpoleKerioSource, CalendarAndTaskFoldersAreReadAsQppopReadsThem) {
    qp::test::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    qp::test::TempDir dir;
    const std::string store = dir.file("store/");
    const auto made = qp::test::runCommand({qp::test::python3(),
                                            qp::test::sourceDir() + "/connectors/qppop/tests/make_kerio_store.py",
                                            store, "--calendars", "--tasks"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    const KerioRun calendarsByQpole = readStore(kOleRow, "VCSK", kCalendarAdrType, store);
    const KerioRun calendarsByQppop = readStore(kQppopRow, "EMLK", 0, store);
    const auto calendars = itemsByFolder(calendarsByQpole.recording, ObjectCalendar);
    ASSERT_FALSE(calendars.empty()) << calendarsByQpole.log;
    EXPECT_EQ(calendars, itemsByFolder(calendarsByQppop.recording, ObjectCalendar)) << calendarsByQpole.log;
    EXPECT_EQ(calendars.count("Series Calendar"), 1u);
    EXPECT_EQ(calendarsByQpole.log.find("QP Info: skipping VTODO"), std::string::npos);

    const KerioRun tasksByQpole = readStore(kOleRow, "VCSK", kTasksAdrType, store);
    const auto tasks = itemsByFolder(tasksByQpole.recording, ObjectTask);
    ASSERT_FALSE(tasks.empty()) << tasksByQpole.log;
    EXPECT_EQ(tasks, itemsByFolder(calendarsByQppop.recording, ObjectTask)) << tasksByQpole.log;
    // This connector's texts: a VTODO in a calendar folder is a warning.
    if (calendarsByQppop.log.find("QP Info: skipping VTODO") != std::string::npos) {
        EXPECT_NE(calendarsByQpole.log.find("QP Warning: skipping VTODO"), std::string::npos);
    }
}

} // namespace
} // namespace qp::qpole
