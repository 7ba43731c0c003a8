// What the calendar writer's qpcmd jobs against the fake Google service
// share: ann's calendars seeded as .ics files (the source, row 42), bob's
// account the target (the twin, row 45), one GOOGLE to GOOGLE calendar job,
// and the event requests and the calendars of the fake's dump read back.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/google/tests/calendar_job_fixture.h"

namespace qp::test::calendar_writer_job {

using calendar_job::CalendarJob;
using calendar_job::ics;
using calendar_job::JobOptions;
using calendar_job::vevent;

inline const char *const kTarget = "bob@example.org";

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
inline JsonTree parsed(const std::string &text) { return JsonTree(cJSON_Parse(text.c_str()), cJSON_Delete); }
inline std::string member(const cJSON *node, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(node, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

class WriterJob : public CalendarJob {
public:
    std::string target = dir.file("seed/") + kTarget + "/";

    WriterJob() {
        std::filesystem::create_directories(target + "calendars");
        writeFile(target + "calendars/Bob Roe.ics", ics(""));
        writeFile(target + "calendars.json", R"({"primary": "Bob Roe"})");
        accountFile("calendars.json", R"({"primary": "Ann Lee"})");
    }
    void targetFile(const std::string &name, const std::string &text) { writeFile(target + name, text); }

    // A GOOGLE (ann) to GOOGLE (bob) calendar job.
    void write(const std::string &switches, const std::string &zone = "Europe/Berlin", const char *crashAt = nullptr) {
        JobOptions options;
        options.switches = switches;
        options.zone = zone;
        options.crashAt = crashAt;
        options.target = "GOOGLE\n" + std::string(kTarget) + "\n\n" + fake->refreshKey(kTarget) + "\n\n0\n";
        run(options);
    }
    // The bodies of the event requests (import and insert), in order.
    std::vector<RecordedRequest> eventRequests() const {
        std::vector<RecordedRequest> found;
        for (const auto &request : requests)
            if (request.operation == "calendar.events.import" || request.operation == "calendar.events.insert")
                found.push_back(request);
        return found;
    }
    // The events of bob's calendar of that summary in the fake's dump.
    std::vector<std::string> storedEvents(const std::string &calendarSummary = "Bob Roe") const {
        std::vector<std::string> out;
        JsonTree tree = parsed(fake->dump());
        const cJSON *account = cJSON_GetObjectItemCaseSensitive(tree.get(), kTarget);
        const cJSON *calendar = nullptr;
        cJSON_ArrayForEach(calendar, cJSON_GetObjectItemCaseSensitive(account, "calendars")) {
            if (member(calendar, "summary") != calendarSummary)
                continue;
            const cJSON *event = nullptr;
            cJSON_ArrayForEach(event, cJSON_GetObjectItemCaseSensitive(calendar, "events")) {
                char *text = cJSON_PrintUnformatted(event);
                out.push_back(text);
                cJSON_free(text);
            }
        }
        return out;
    }
};

} // namespace qp::test::calendar_writer_job
