// A fixed world for the connector's calendar and task readers in one
// process: a job of the shared engine on a POSIX zone (so no zone database
// plays a part), a connector state whose switches come from the case, a
// folder of calendar files, and a writer that keeps what each record held
// when it arrived and answers as the case asks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectors/qpole/calendar_sources.h"
#include "connectors/qpole/ole_state.h"
#include "connectors/qpole/switches.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "tests/support/utc_times.h"
#include "toolkit/toolkit_state.h"

namespace qp::qpole::test {

using qp::test::utc;
using qp::test::utcText;

// What the writer saw of one record.
struct SeenEntry {
    std::string title, start, end, uid, zoneName;
    int objectType = 0, apptType = 0, reminder = 0, recurType = 0, isOrganizer = 0;
    std::vector<std::string> recipients; // "type|name|address|status"
    int breakouts = 0;
    std::string notes; // the text part's bytes
};

inline std::vector<SeenEntry> &seenEntries() {
    static std::vector<SeenEntry> entries;
    return entries;
}
inline std::vector<int> &seenReasons() {
    static std::vector<int> reasons;
    return reasons;
}
// The writer refuses (1234) the entry or instance that starts at this time
// ("20240104T0900Z"), when set.
inline std::string &refusedStart() {
    static std::string start;
    return start;
}

inline int seeingWriter(MessageRecord *record, char *, char *workDir, int) {
    const ItemFields &f = record->Fields;
    SeenEntry entry;
    entry.title = record::text(f.Title);
    entry.start = utcText(f.StartDate);
    entry.end = utcText(f.EndDate);
    entry.uid = record::text(f.UID);
    entry.zoneName = record::text(f.TimeZoneName);
    entry.objectType = f.ObjectType;
    entry.apptType = f.ApptType;
    entry.reminder = f.ReminderPeriod;
    entry.recurType = f.RecurType;
    entry.isOrganizer = f.IsOrganizer;
    for (int i = 0; i < f.RecipientCount; ++i) {
        const RecipientRecord *r = record->Recipients[i];
        entry.recipients.push_back(std::to_string(r->Type) + "|" + std::string(record::text(r->Name)) + "|" +
                                   std::string(record::text(r->Address)) + "|" + std::to_string(r->Status));
    }
    entry.breakouts = f.BreakoutCount;
    for (int i = 0; i < record::get(f.PartCount); ++i)
        if (record->Parts[i] && record->Parts[i]->Kind == PartText)
            entry.notes = qp::test::readFile(record::partFileName(workDir, f.MessageNumber, i));
    seenEntries().push_back(entry);
    return !refusedStart().empty() && entry.start == refusedStart() ? WriteMsgItemFailed : 0;
}

inline int seeingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    seenReasons().push_back(reason);
    return 0;
}

// An iCalendar text around `entries`, with CR LF line ends.
inline std::string icalendarText(const std::string &entries, const std::string &prodId = "-//Test//EN") {
    const std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:" + prodId + "\n" + entries + "END:VCALENDAR\n";
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

class CalendarReaderWorld : public ::testing::Test {
protected:
    void SetUp() override {
        seenEntries().clear();
        seenReasons().clear();
        refusedStart().clear();
        record_ = std::make_unique<MessageRecord>();
    }
    // What a test put in the record itself (a recipient, say) goes back to
    // the engine, as a reader's item loop does after each item.
    void TearDown() override { com_Deallocate_All(record_.get(), job_.workDir().c_str()); }

    // Reads `text` as the calendar (FolderCalendar) or task folder of a
    // logon with `switches`; `prepare` changes the logon state first.
    ConvertResult read(const std::vector<std::string> &switches, const std::string &fileName, const std::string &text,
                       int folderClass = FolderCalendar, const std::function<void(OleState &)> &prepare = nullptr) {
        qp::test::writeFile(folder_.file(fileName), text);
        toolkit::resetToolkitState();
        ReadSwitches(state_, switches);
        state_.GlobalWorkDir = job_.workDir();
        state_.ItemLimit = 0;
        if (prepare)
            prepare(state_);
        applyToolkitSettings(state_, state_.toolkit.settings);
        SourceFolderEntry entry;
        entry.Name = folderClass == FolderTasks ? "Tasks" : "Calendar";
        entry.Path = folder_.file(fileName);
        entry.FolderClass = folderClass;
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = seeingWriter;
        request.statusCallback = seeingStatus;
        workDir_ = job_.workDir();
        request.workDir = workDir_.data();
        return folderClass == FolderTasks ? readTaskFolder(state_, request, entry)
                                          : readCalendarFolder(state_, request, entry);
    }

    const std::vector<SeenEntry> &seen() const { return seenEntries(); }
    const std::vector<int> &reasons() const { return seenReasons(); }
    std::vector<std::string> seenNotes() const {
        std::vector<std::string> out;
        for (const SeenEntry &entry : seenEntries())
            out.push_back(entry.notes);
        return out;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const SeenEntry &entry : seenEntries())
            out.push_back(entry.title);
        return out;
    }

    qp::test::ScopedEnv zone_{"TZ", "UTC0"};
    qp::test::EngineJob job_;
    qp::test::TempDir folder_;
    OleState state_;
    std::unique_ptr<MessageRecord> record_;
    std::string workDir_;
};

} // namespace qp::qpole::test
