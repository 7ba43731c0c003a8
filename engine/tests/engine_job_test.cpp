// Two jobs one after the other in one process: the second starts with
// nothing of the first, whatever the first set, loaded or left half done.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/timezone.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"

namespace qp::engine {
namespace {

namespace fs = std::filesystem;

FILETIME utcNoon(int year, int month, int day) {
    SYSTEMTIME t{};
    t.wYear = static_cast<decltype(t.wYear)>(year);
    t.wMonth = static_cast<decltype(t.wMonth)>(month);
    t.wDay = static_cast<decltype(t.wDay)>(day);
    t.wHour = 12;
    FILETIME ft{};
    EXPECT_TRUE(platform::systemTimeToFileTime(t, &ft));
    return ft;
}

// com_NextData with a prototype (empty: the next record); the first field.
int nextData(const std::string &prototype, std::string *first = nullptr) {
    std::array<std::array<char, QP_BATCH_FIELD_BUFFER>, 10> fields{};
    int position = 0;
    int result = com_NextData(prototype.c_str(), fields[0].data(), fields[1].data(), fields[2].data(), fields[3].data(),
                              fields[4].data(), fields[5].data(), fields[6].data(), fields[7].data(), fields[8].data(),
                              fields[9].data(), &position, 0);
    if (first)
        *first = fields[0].data();
    return result;
}

class TwoJobsTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        fs::create_directories(dir_.path() + "bin");
        fs::create_directories(dir_.path() + "sys");
        fs::create_directories(dir_.path() + "work");
    }
    void start(const std::string &parameters) {
        char system[256], work[256];
        std::snprintf(system, sizeof system, "%s", (dir_.path() + "sys/").c_str());
        std::snprintf(work, sizeof work, "%s", (dir_.path() + "work/").c_str());
        std::vector<char> text(parameters.begin(), parameters.end());
        text.push_back('\0');
        ASSERT_EQ(com_Initialize(system, work, text.data(), (dir_.path() + "bin").c_str()), 0);
    }
};

TEST_F(TwoJobsTest, TheSecondJobStartsWithNothingOfTheFirst) {
    // The first job: New York's zone, switches of every kind, a batch
    // iteration left in the middle of its data file, a daylight answer,
    // translation rows, an error line and an extended error.
    qp::test::writeFile(dir_.path() + "users.csv", "ann,pw1\nbob,pw2\n");
    start("/LTEXT^/DEBUG^/WT^70^/D170^/D41^30^/DETACH^" + dir_.path() + "att");
    EngineJob &job = currentJob();
    ASSERT_TRUE(job.switches.debug);
    ASSERT_EQ(job.globals.daylightBias, -60);
    std::string user;
    ASSERT_EQ(nextData("readfile=" + dir_.path() + "users.csv DELIMITER=\",\"", &user), 0);
    ASSERT_EQ(user, "ann");
    const FILETIME july = utcNoon(2024, 7, 1);
    ASSERT_EQ(com_DateIsDST(&july, nullptr), 1);
    ASSERT_EQ(job.daylight.daylightInsideYear, 1);
    ASSERT_EQ(com_LoadTT("old@a.example;new@b.example"), 1);
    ASSERT_EQ(com_SetGlobal(17, 1, ""), 0);
    com_Logit("QP Error: the first job's own error");
    ASSERT_EQ(com_SetExtendedError(301, 7, "the first job's failure"), 0);
    ASSERT_EQ(job.log.errorCount, 1);

    // The second job: a zone without daylight time, no switches.
    platform::FixedTimeZoneSource tokyo{platform::zoneRulesFromPosix("JST-9").value()};
    platform::setTimeZoneSource(&tokyo);
    start("/LTEXT");

    EXPECT_FALSE(job.switches.debug);
    EXPECT_EQ(job.switches.wrapWidth, 0);
    EXPECT_FALSE(job.switches.d170);
    EXPECT_EQ(job.switches.recurrenceLimit, EngineSwitches().recurrenceLimit);
    EXPECT_EQ(job.globals.detachDir, "");
    EXPECT_EQ(job.globals.vaultMode, 0);
    EXPECT_EQ(job.globals.timeZoneBias, -540);
    EXPECT_EQ(job.globals.daylightBias, 0);
    EXPECT_EQ(job.daylight.daylightInsideYear, 0);
    EXPECT_TRUE(job.translation.rows.empty());
    EXPECT_EQ(job.log.errorCount, 0);
    EXPECT_EQ(job.log.fatalFlags, 0);
    int detail = -1;
    char text[1024] = "x";
    EXPECT_EQ(com_GetExtendedError(&detail, text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(job.parameters.tokens, std::vector<std::string>{"/LTEXT"});
    // The first job's iteration is gone: a following call has none to go on
    // with, and "bob" is never handed out.
    EXPECT_EQ(nextData("", &user), 2);
    EXPECT_EQ(user, "");
    EXPECT_EQ(job.batchData.kind, BatchDataState::Kind::None);
    platform::setTimeZoneSource(&zone_);
}

} // namespace
} // namespace qp::engine
