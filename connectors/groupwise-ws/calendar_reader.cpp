// The calendar folder reader and its recurring series.
#include "connectors/groupwise-ws/calendar_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/answer_substitution.h"
#include "connectors/groupwise-ws/appointment_parser.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/item_folder_run.h"
#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/recurring_series.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "connectors/kit/item_loop.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

constexpr std::size_t kIdLineLimit = 249;

std::string formattedDate(const FILETIME &time) {
    // Starts empty, so a conversion that writes nothing yields an empty text.
    char text[64] = "";
    (void)com_FormatFILETIME(time, text);
    return text;
}

// The folder loop's checks: the /LSUB skip that the reader found, the
// calendar date test, then (with ObjectType 2 and the addresses
// translated) the duplicate test.
class CalendarChecks : public connector::ItemChecks {
public:
    // Must be set for each item before the loop's checks run, since one checks object serves the
    // whole folder.
    void setSkippedBySubject(bool skipped) { skippedBySubject_ = skipped; }

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        using connector::ItemVerdict;
        // Tested before anything else, so an entry skipped by its subject never reaches the date
        // or duplicate test.
        if (skippedBySubject_) {
            com_Log("Skipping this calendar event");
            releaseUnwrittenItem(record, run.workDir);
            return ItemVerdict::report(StatusNotWritten);
        }
        if (dateCheck(record, ObjectCalendar) != 1) {
            releaseUnwrittenItem(record, run.workDir);
            return ItemVerdict::report(StatusOutOfDateRange);
        }
        // These three steps give isDuplicate the record in the form in which it will be written.
        // The blanks are replaced after the translation, so addresses that the translation put in
        // are covered too.
        record.Fields.ObjectType = ObjectCalendar;
        com_AddressTranslate(&record);
        FixAttendeeAddresses(record);
        if (isDuplicate(record, run))
            return ItemVerdict::report(StatusDuplicate);
        // The stop request comes last, so an entry refused for its date or as a duplicate keeps
        // that more exact status, and only one that would have been written is reported as not
        // written.
        if (stopAsked)
            return ItemVerdict::report(StatusNotWritten);
        return ItemVerdict::write();
    }
    int dateCheck(MessageRecord &record, int objectType) override { return ItemChecks::dateCheck(record, objectType); }
    void translateAddresses(MessageRecord &) override {} // done before the duplicate test
    bool stopsFolderAfterRefusal() const override { return false; }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

private:
    bool skippedBySubject_ = false;
};

// writeOneCal's checks: no date test, the addresses translated and the
// duplicate test; the writer is handed the item number 0.
class WriteOneCalChecks : public connector::ItemChecks {
public:
    // The stop request arrives as the unnamed third argument and is ignored here, so it does not
    // make this check refuse an instance.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool) override {
        using connector::ItemVerdict;
        ItemFields &fields = record.Fields;
        fields.ObjectType = ObjectCalendar;
        com_AddressTranslate(&record);
        FixAttendeeAddresses(record);
        com_Log("In writeOneCal, event=%s, start_time=%s, end_time=%s", std::string(record::text(fields.Title)).c_str(),
                formattedDate(fields.StartDate).c_str(), formattedDate(fields.EndDate).c_str());
        if (isDuplicate(record, run))
            return ItemVerdict::report(StatusDuplicate);
        return ItemVerdict::write();
    }
    void translateAddresses(MessageRecord &) override {}
    bool stopsFolderAfterRefusal() const override { return false; }
    int writerItemNumber(int, int) const override { return 0; }
};

// Fetches the item `id` into `answerPath`; the HTTP status.
int fetchItem(GwsState &state, const std::string &id, const std::string &answerPath) {
    (void)GwsSoapRequest(state, calendarItemRequest(id), "getItemRequest", answerPath);
    // The outcome is taken from the HTTP status left in the shared transport state, so it must be
    // read before another request replaces it.
    return state.transport.gHTTPResponse;
}

// Reads one calendar folder. run has the folder's ids listed, and each id comes back to readItem,
// which fetches, parses and hands the entry to the kit's loop. That loop calls checks_ before
// writing. Instances of recurring series are only collected in the state's series table on the way
// and are written after the last id.
class CalendarFolderReader {
public:
    CalendarFolderReader(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder)
        : state_(state), call_(call), folder_(folder), workDir_(state.session.workDir),
          loop_(itemFolderRun(state, call, folder, readerItemLimit(state), emptyText_), checks_) {}

    CalendarFolderOutcome run();

private:
    void readItem(const std::string &id, int position);

    GwsState &state_;
    const ConvertFolderCall &call_;
    const FolderEntry &folder_;
    std::string workDir_;
    char emptyText_[1] = "";
    CalendarChecks checks_;
    // Declared last because its initializer uses emptyText_ and checks_, and members are built in
    // the order of their declaration.
    connector::ItemLoop loop_;
};

void CalendarFolderReader::readItem(const std::string &id, int position) {
    MessageRecord &record = *call_.record;
    const GwsSwitches &switches = state_.switches;
    // The working directory must end with a separator, as the file name is simply appended. Each
    // entry reuses the same file, so an answer lasts only until the next fetch.
    const std::string answerPath = workDir_ + "cal.xml";
    loop_.beginItem();
    // Cleared for each entry, so that a skip found for one cannot carry over to the next.
    checks_.setSkippedBySubject(false);
    // With the fake server no request is sent, and the parser reads what already stands at
    // answerPath or what the substitution puts there.
    if (!switches.fakeServer) {
        const int status = fetchItemAnswer(state_, calendarItemRequest(id), answerPath, switches.calDebug, "cal",
                                           "debug: copied getItem response to ");
        if (status != 200) {
            // Never read from the failed answer: the entry is not written.
            com_Log("QP Warning: failed to retrieve calendar entry %d, httpResponse=%d", position, status);
            com_Log("QP Warning: calendar entry %d (item %s) is not written", position, id.c_str());
            (void)loop_.dropItem();
            return;
        }
    }
    (void)offerAnswerSubstitution(switches, SubstitutedAnswer::Calendar, answerPath);

    // The false marks the folder pass, in which an instance of a series can come back as
    // SavedInstance instead of Ready. The series step passes true.
    const AppointmentResult read = ParseAppointment(state_, record, answerPath, false, id);
    ItemFields &fields = record.Fields;
    if (switches.logSubjects) {
        // The exclusion is matched against this whole text, prefix and start date included, not
        // against the title alone.
        const std::string description = "GroupWise calendar entry: " + std::string(record::text(fields.Title)) +
                                        ", start=" + formattedDate(fields.StartDate);
        com_Log("%s", description.c_str());
        // Only noted here. The skip itself happens in checkItem, so it affects an entry that goes
        // on to finishItem; the other results below are left unwritten anyway.
        checks_.setSkippedBySubject(com_ExcludeSubject(description.c_str()) != 0);
    }
    switch (read) {
    case AppointmentResult::Ready: (void)loop_.finishItem(); return;
    case AppointmentResult::SavedInstance: com_Log("Saving event for future processing"); break;
    case AppointmentResult::Task: com_Log("Skipping task found in calendar list"); break;
    case AppointmentResult::Unreadable: com_Log("Skipping this calendar event"); break;
    case AppointmentResult::AttachmentFailed:
        // The title is read from the record, so this message has to come before the reset below.
        com_Log("QP Warning: calendar entry %d (item %s, title '%s') is not written", position, id.c_str(),
                std::string(record::text(fields.Title)).c_str());
        break;
    }
    // Reached by each result except Ready. What the entry left behind is released while the record
    // still describes it, and only then is the record reset for the next entry.
    releaseUnwrittenItem(record, workDir_);
    com_ResetObject(&record);
    (void)loop_.skipItem(StatusNotWritten);
}

CalendarFolderOutcome CalendarFolderReader::run() {
    const GwsSwitches &switches = state_.switches;
    CalendarFolderOutcome outcome;
    // When the ids cannot be read to the end, the outcome goes back as readFolderItemIds left it,
    // and the series step is not run.
    if (!readFolderItemIds(state_, folder_, !switches.anyCalendarContainer, loop_, outcome,
                           [this](const std::string &id, int position) { readItem(id, position); }))
        return outcome;
    // Taken before the series step, which counts in an item loop of its own.
    outcome.itemsOut = loop_.itemsOut();
    if (loop_.stopAsked()) {
        if (!state_.reading.series.entries.empty())
            com_Log("QP Warning: the run was stopped; %d recurring series of %s are not written",
                    static_cast<int>(state_.reading.series.entries.size()), folder_.SortName.c_str());
        // The table belongs to the shared state and outlives this reader, so it is emptied here;
        // otherwise a later folder would write these series as its own.
        clearSeries(state_.reading.series, workDir_);
        return outcome;
    }
    ProcessRecurringEntries(state_, call_, folder_);
    return outcome;
}

// The series step's reading of one saved instance into the record, and
// its writing.
class SeriesWriter {
public:
    // INT_MAX stands in place of the reader's item limit, so the limit that applies to the folder
    // pass does not cut off a series.
    SeriesWriter(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder)
        : state_(state), call_(call), workDir_(state.session.workDir),
          loop_(itemFolderRun(state, call, folder, INT_MAX, emptyText_), checks_) {}

    // Fetches and writes one instance; false when it could not be fetched
    // or read (logged).
    bool writeInstance(const SeriesEntry &series, const std::string &id);
    // Fetches the first instance and writes it with the series' rule; false
    // when it could not be fetched or read (logged).
    bool writeRecurring(const SeriesEntry &series);

private:
    // Reads the saved instance `id` into the record; false (logged) when it
    // could not be fetched or read.
    // `recurring` names the failure as that of the recurring entry.
    bool readSaved(const std::string &id, bool recurring);
    // Runs WriteOneCalChecks on the record that readSaved has just filled, then the writer. It may
    // only follow a readSaved that returned true.
    void writeOneCal() { (void)loop_.finishItem(); }

    GwsState &state_;
    const ConvertFolderCall &call_;
    std::string workDir_;
    char emptyText_[1] = "";
    WriteOneCalChecks checks_;
    connector::ItemLoop loop_;
};

// Opens an item in the loop and leaves it open on success, so the caller must finish it with
// writeOneCal. On failure the item is abandoned here and the caller must not finish it.
bool SeriesWriter::readSaved(const std::string &id, bool recurring) {
    const std::string answerPath = workDir_ + "calitem.tmp";
    loop_.beginItem();
    const int status = fetchItem(state_, id, answerPath);
    if (status != 200) {
        if (recurring)
            com_Log("Cannot open recurring entry id=%s", id.c_str());
        else
            com_Log("Cannot open single entry id=%s", id.c_str());
        loop_.abandonItem();
        return false;
    }
    const AppointmentResult read = ParseAppointment(state_, *call_.record, answerPath, true, id);
    // Anything but Ready is a failure at this point, SavedInstance included, since no later step
    // would pick the instance up again.
    if (read != AppointmentResult::Ready) {
        com_Log("QP Warning: the saved calendar entry %s cannot be read (%d)", id.c_str(), static_cast<int>(read));
        releaseUnwrittenItem(*call_.record, workDir_);
        loop_.abandonItem();
        return false;
    }
    return true;
}

bool SeriesWriter::writeInstance(const SeriesEntry &series, const std::string &id) {
    if (!readSaved(id, false)) {
        com_Log("QP Warning: instance %s of the recurring series %u is not written; the series goes on with its "
                "next instance",
                id.c_str(), series.SeriesKey);
        return false;
    }
    // Parsing can leave the series' recurrence in the record. It is cleared so that this instance
    // is written as a single entry and not as another copy of the whole series.
    call_.record->Fields.RecurType = RecurNone;
    writeOneCal();
    return true;
}

bool SeriesWriter::writeRecurring(const SeriesEntry &series) {
    if (!readSaved(series.FirstItemId, true)) {
        com_Log("QP Warning: the recurring series %u cannot be written as one entry from %s; its instances are "
                "written one by one",
                series.SeriesKey, series.FirstItemId.c_str());
        return false;
    }
    // RecurType stays as parsed, in contrast to writeInstance, so that the first instance carries
    // the rule for the whole series.
    writeOneCal();
    return true;
}

} // namespace

std::string calendarItemRequest(const std::string &itemId) {
    // The id is escaped because it is placed in XML text, where a character such as "&" would
    // break the request.
    return "<m:getItemRequest>\n<id>" + escapedXml(itemId) + "</id>\n<view>" + kCalendarItemView +
           "</view>\n</m:getItemRequest>\n";
}

void FixAttendeeAddresses(MessageRecord &record) {
    for (int i = 0; i < record.Fields.RecipientCount; ++i) {
        RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        // Walks the fixed address field in place and ends at the terminator, so the length never
        // changes: "Room 2 East" becomes "Room_2_East".
        for (char &c : recipient->Address) {
            if (c == '\0')
                break;
            if (c == ' ')
                c = '_';
        }
    }
}

// Works through the table that the folder pass filled. Each series has a file with one item id per
// line, which is needed only when the series is written as single instances.
void ProcessRecurringEntries(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder) {
    SeriesTable &table = state.reading.series;
    const std::string &workDir = state.session.workDir;
    com_Log("Processing recurring entries (%d)", static_cast<int>(table.entries.size()));
    SeriesWriter writer(state, call, folder);
    // The loop holds references into the table, so entries must not be added or removed before it
    // ends; clearing waits until after it.
    for (const SeriesEntry &series : table.entries) {
        const std::string path = seriesFilePath(workDir, series.SeriesKey);
        if (writesAsOneEntry(series)) {
            com_Log("In CreateCalRecurringEntry");
            if (writer.writeRecurring(series)) {
                (void)std::remove(path.c_str());
                // Leaves out the single instances, which would otherwise repeat the recurring
                // entry just written. When writeRecurring fails, control falls through to them
                // instead.
                continue;
            }
        }
        com_Log("In CreateCalSingleEntries, itemFile=%s", path.c_str());
        std::FILE *ids = std::fopen(path.c_str(), "rb");
        if (!ids) {
            com_Log("QP Warning: cannot open the series file %s: %s; the recurring series %u is not written",
                    path.c_str(), std::strerror(errno), series.SeriesKey);
            // Only this series is given up; the ones after it are still written.
            continue;
        }
        std::string id;
        // The result of writeInstance is dropped on purpose: a failed instance has already been
        // logged, and the next id is still tried.
        while (readAnswerLine(ids, kIdLineLimit, id))
            if (!id.empty())
                (void)writer.writeInstance(series, id);
        std::fclose(ids);
        (void)std::remove(path.c_str());
    }
    // Also covers series whose file could not be opened above, and leaves the table empty for the
    // next folder.
    clearSeries(table, workDir);
}

CalendarFolderOutcome ConvertCalendarFolder(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder) {
    // The reader lives for one folder only, so its loop and its counts start afresh with each
    // call.
    CalendarFolderReader reader(state, call, folder);
    return reader.run();
}

} // namespace qp::gws
