// The engine's test world with a plain-text job log and the translation
// table, the contact/calendar map and the skip-subjects list empty before
// and after each test.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/checks/subject_exclusion.h"
#include "engine/job/engine_job.h"
#include "engine/tests/engine_test_environment.h"
#include "engine/translation/folder_map.h"
#include "engine/translation/translation_table.h"
#include "qp/com_job.h"
#include "qp/com_translate.h"

namespace qp::engine::test {

class TranslationTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        currentJob().log.settings.html = false;
        clearTables();
    }
    void TearDown() override {
        clearTables();
        EngineTest::TearDown();
    }
    static void clearTables() {
        freeTranslationTable(currentJob().translation);
        freeContactCalendarMap(currentJob().contactCalendarMap);
        freeSkipSubjects(currentJob().skipSubjects);
    }
    // Starts a job with a plain log in "sys/" and the work folder "work/".
    void startJob(const std::string &parameters) {
        std::filesystem::create_directories(sys());
        std::filesystem::create_directories(work());
        char system[256], workFolder[256];
        std::snprintf(system, sizeof system, "%s", sys().c_str());
        std::snprintf(workFolder, sizeof workFolder, "%s", work().c_str());
        std::string text = "^/LTEXT^" + parameters;
        std::string exeDir = dir_.path() + "bin";
        std::filesystem::create_directories(exeDir);
        EXPECT_EQ(com_Initialize(system, workFolder, text.data(), exeDir.c_str()), 0);
    }
    std::string sys() const { return dir_.path() + "sys/"; }
    std::string work() const { return dir_.path() + "work/"; }
    // The log lines that begin with `prefix`.
    std::vector<std::string> logLinesStarting(const std::string &prefix) const {
        std::vector<std::string> found;
        for (const std::string &line : logLines())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

    // Loads the rows through com_LoadTT and sorts them.
    static void loadRows(const std::vector<std::string> &rows) {
        for (const std::string &row : rows)
            EXPECT_EQ(com_LoadTT(row.c_str()), 1) << row;
        SortTT(0);
    }
    // com_TTLookup's translation, or "(none)".
    static std::string lookup(const std::string &value) {
        char out[QP_TRANSLATION_BUFFER] = "untouched";
        return com_TTLookup(value.c_str(), out) ? std::string(out) : std::string("(none)");
    }
};

} // namespace qp::engine::test
