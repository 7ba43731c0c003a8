// The calendar reader.
#include "connectors/google/calendar_reader.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/google/calendar_rules.h"
#include "connectors/google/delete_migrated_item.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_dates.h"
#include "connectors/google/google_event.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/request_functions.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/retry_wait.h"
#include "platform/clock.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"

namespace qp::google {

namespace {

using connector::memberArray;
using connector::NameMatch;

// Converts the events of one calendar in two passes over a work file. firstPass pages through the
// calendar, writes single events and series to the file and holds changed and cancelled instances
// in pending_; secondPass reads the file back, and fillRecord turns each event into the request's
// record, which CalendarChecks judges. Two passes are needed because an instance may come on an
// earlier or a later page than its series. ConvertCalendarFolder finds the calendar by the
// folder's key and calls ConvertOneCal, which builds a new CalendarReader. With gDeleteMigrated,
// marked events are deleted during the first pass.
constexpr const char *kWorkFile = "gcals.tmp";
// Given as the run's folder name for each calendar, whatever its own name is; the calendar's name
// goes into AddressBookName instead.
constexpr const char *kDuplicateFolder = "Calendar";
// A FILETIME tick is 100 nanoseconds, so a minute is 60 times 10,000,000 ticks.
constexpr std::int64_t kTicksPerMinute = 600'000'000LL;
constexpr std::int64_t kTicksPerDay = 1440 * kTicksPerMinute;
// Ten days of 1440 minutes; addRecurrence shortens the instances of a series that are longer than
// this.
constexpr int kLongEventMinutes = 14400;
// Limits only the rule text kept in the record; ParseRecurrenceRule is given the full text.
constexpr std::size_t kRuleLimit = 127;
constexpr std::size_t kTokenLimit = 1000;

// The sum is done in signed arithmetic so that negative minutes work: -60 takes 36,000,000,000
// ticks off. A result below zero would wrap to a huge value in the cast back, so a null time must
// not be given a negative step.
FILETIME addMinutes(FILETIME time, std::int64_t minutes) {
    return record::fileTime(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(record::ticks(time)) + minutes * kTicksPerMinute));
}
// Zero ticks stands for an absent time throughout the reader.
bool isNull(FILETIME time) { return record::ticks(time) == 0; }
bool inDaylightTime(FILETIME time) { return com_DateIsDST(&time, nullptr) != 0; }
// FILETIME counts from a midnight, so the remainder of a day is the time since midnight: 09:00
// gives 540 times kTicksPerMinute.
std::int64_t timeOfDay(FILETIME time) { return static_cast<std::int64_t>(record::ticks(time) % kTicksPerDay); }

std::string formatted(FILETIME time) {
    char text[64] = "";
    (void)com_FormatFILETIME(time, text);
    return text;
}

// The result of GetJsonString is dropped, and callers test for an empty text instead. The path can
// go down a level with a dot, as in "start.dateTime".
std::string text(const cJSON *node, const char *path, std::size_t limit = std::string::npos) {
    std::string out;
    (void)GetJsonString(out, path, limit, node);
    return out;
}

std::string calendarPath(const std::string &calendarId) { return "calendars/" + urlEscaped(calendarId); }

// Works through the input one character at a time, so the ampersands it puts out itself are not
// escaped again. The quote is included because addAttachments puts the result inside a quoted
// attribute.
std::string htmlEscaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string debugPath(const GoogleState &state, const std::string &name) {
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + name;
}

// The calendar's checks, in their order: the skip-subjects list (reason 6),
// "Upcoming events only" (an event that started before the pass, or a
// series whose last instance did, reason 2),
// the calendar date range (reason 2); then the event becomes the writer's
// record (its calendar name and its description as a body part) and the
// duplicate test (reason 1) follows. No filter applies. The writer numbers
// the events handed over.
class CalendarChecks : public connector::ItemChecks {
public:
    // The start time is taken once per reader, so all events of a calendar are measured against
    // the same moment however long the passes take. The state is held by reference and must
    // outlive this object.
    CalendarChecks(const GoogleState &state, std::string calendarName, std::uint64_t startedTicks)
        : state_(state), calendarName_(std::move(calendarName)), startedTicks_(startedTicks) {}

    // secondPass sets this and lastInstanceTicks for each event before finishItem; a value not set
    // anew would carry over from the event before.
    std::string description;
    // The start of a series' last instance; 0 for a single event, and for a
    // series without end or whose end is not known.
    std::uint64_t lastInstanceTicks = 0;

    // The first check that fails gives the verdict. The record is changed only after the subject
    // and date checks, so an event they turn down gets no notes written.
    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool stopAsked) override {
        ItemFields &f = record.Fields;
        const std::string title(f.Title);
        const FILETIME start = f.StartDate;
        const std::string line = "Google calendar event: " + title + ", date=" + formatted(start);
        if (state_.switches.gLogSubjects)
            com_Log("%s", line.c_str());
        if (com_ExcludeSubject(title.c_str())) {
            com_Log("QP Info: calendar entry skipped due to /SKIPSUBS");
            return connector::ItemVerdict::report(StatusNotWritten);
        }
        const bool series = f.RecurType != RecurNone;
        // A last start of 0 marks a series whose end is open or unknown, and the test below keeps
        // it. With a pass begun at 12:00, a single event of 09:00 that day is skipped even if it
        // is still running, while a series begun last year with an instance tomorrow is kept.
        const std::uint64_t lastStart = series ? lastInstanceTicks : record::ticks(start);
        if (state_.logon.gUpcomingOnly && (!series || lastStart != 0) && startedTicks_ > lastStart) {
            com_Log("QP Info: skipping calendar entry that is in the past");
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        }
        // A series is tested here by its own start, not by its last instance.
        if (com_Check_MaxCalDate(&start) == 0) {
            com_Log("QP Info: calendar entry out of date range");
            return connector::ItemVerdict::report(StatusOutOfDateRange);
        }
        f.ObjectType = ObjectCalendar;
        (void)copyToBuffer(f.AddressBookName, calendarName_);
        if (!description.empty()) {
            // The copy gives com_WriteNotes a terminated buffer of its own, so description stays
            // as it was even if the call writes into the text.
            std::vector<char> notes(description.begin(), description.end());
            notes.push_back('\0');
            (void)com_WriteNotes(&record, notes.data(), run.workDir);
        }
        if (isDuplicate(record, run))
            return connector::ItemVerdict::report(StatusDuplicate);
        // Looked at last, so an event that failed a check reports that reason even when a stop was
        // asked.
        if (stopAsked)
            return connector::ItemVerdict::report(StatusNotWritten);
        return connector::ItemVerdict::write();
    }
    int writerItemNumber(int, int itemsOut) const override { return itemsOut; }

private:
    const GoogleState &state_;
    std::string calendarName_;
    std::uint64_t startedTicks_;
};

class CalendarReader {
public:
    // Members are initialised in the order of their declaration, and that order matters: checks_
    // reads calendarName_, folderRun reads request_ and s_, and loop_ is built from run_ and
    // checks_. Moving one of these declarations can make another read a member that is not yet
    // set.
    CalendarReader(GoogleState &state, const ConvertRequest &request, std::string calendarId, std::string calendarName,
                   int defaultReminder)
        : state_(state), s_(state.switches), request_(request), calendarId_(std::move(calendarId)),
          calendarName_(std::move(calendarName)), defaultReminder_(defaultReminder),
          checks_(state, calendarName_, platform::clock().nowTicks()), run_(folderRun()), loop_(run_, checks_) {}

    ConvertOutcome run();

private:
    // Runs while the object is still being built, so it may use only members declared before run_.
    connector::FolderRun folderRun() {
        connector::FolderRun run = connector::folderRunOf(request_, request_.workDir,
                                                          {.folderName = kDuplicateFolder, .logUuid = s_.gLogUuid});
        run.writeText = emptyText_;
        run.maxAttachSize = s_.gMaxAttachSize;
        return run;
    }
    std::string work(const char *name) const { return request_.workDir + name; }

    bool firstPass(std::FILE *file);
    void collectInstance(const cJSON *item, const EventItemHead &head);
    // False when the runner asked to stop.
    bool deleteMarked(const CalendarEvent &event);
    void writeDebugCopies();
    void secondPass(std::FILE *file);
    void fillRecord(const CalendarEvent &event);
    void addRecurrence(const CalendarEvent &event, int dateOnly);
    void addInstances(const CalendarEvent &event);
    void addExcludedDates(const CalendarEvent &event);
    void addAttendees(const CalendarEvent &event);
    void addAttachments(const CalendarEvent &event);
    std::uint64_t lastInstanceStart(const CalendarEvent &event);
    bool addBreakout(int deleted, FILETIME original, FILETIME start, FILETIME end);

    GoogleState &state_;
    GoogleSwitches &s_;
    const ConvertRequest &request_;
    std::string calendarId_, calendarName_;
    int defaultReminder_;
    char emptyText_[1] = "";
    CalendarChecks checks_;
    connector::FolderRun run_;
    connector::ItemLoop loop_;
    // Instances of all series in the calendar, gathered by firstPass and searched by addInstances
    // once per series. It must be complete before secondPass starts.
    std::vector<InstanceEntry> pending_;
    std::size_t droppedInstances_ = 0;
    int deleted_ = 0;
    // Set when the runner asks to stop during the deletions of firstPass; run then skips
    // secondPass.
    bool stopAsked_ = false;
};

// Past the limit an instance is only counted, which bounds the memory a calendar can take;
// firstPass reports the number once, at its end.
void CalendarReader::collectInstance(const cJSON *item, const EventItemHead &head) {
    if (pending_.size() >= kPendingInstanceLimit) {
        ++droppedInstances_;
        return;
    }
    InstanceEntry entry;
    entry.RecurringEventId = head.recurringEventId;
    entry.Cancelled = startsWithNoCase(head.status, "cancelled") ? 1 : 0;
    entry.Sequence = head.sequence;
    // Reads the member's dateTime and, when that is empty, its date, which Google uses for all-day
    // events. With neither, the time is left as it was and the result is 0. The result tells the
    // caller whether the value was a date without a time.
    const auto timeOf = [&](const char *member, FILETIME &out) {
        std::string value = text(item, (std::string(member) + ".dateTime").c_str(), 120);
        if (value.empty())
            value = text(item, (std::string(member) + ".date").c_str(), 120);
        int dateOnly = 0;
        if (!value.empty())
            (void)ParseGoogleDateTime(state_, value, out, dateOnly, false, true);
        return dateOnly;
    };
    if (timeOf("originalStartTime", entry.OriginalStart) && !inDaylightTime(entry.OriginalStart))
        entry.OriginalStart = addMinutes(entry.OriginalStart, -60);
    (void)timeOf("start", entry.Start);
    (void)timeOf("end", entry.End);
    pending_.push_back(std::move(entry));
}

// The deletion happens while the calendar is still being read, outside loop_, so the runner's
// callback is called from here to report progress and to pick up a stop. Without a callback there
// is nobody to ask, and the pass goes on.
bool CalendarReader::deleteMarked(const CalendarEvent &event) {
    com_Log("QP Info: Deleting QP migrated calendar entry '%s'", event.summary.c_str());
    (void)DeleteMigratedItem(state_, event.id, calendarId_, 2);
    ++deleted_;
    if (!request_.statusCallback)
        return true;
    int out1 = 0, out2 = 0, stop = 0;
    request_.statusCallback(request_.record, emptyText_, StatusWritten, &out1, &out2, &stop);
    return stop == 0;
}

bool CalendarReader::firstPass(std::FILE *file) {
    const EventReading reading{s_.gD330, defaultReminder_};
    std::string token;
    int read = 0;
    for (;;) {
        std::string extra = "&maxResults=" + std::to_string(kEventPage);
        if (!token.empty())
            extra += "&pageToken=" + urlEscaped(token);
        // With singleEvents Google lists each instance as an event of its own instead of the
        // series, so in this mode nothing is held back for pending_.
        if (s_.gForceExpansion)
            extra += "&singleEvents=true";
        // A failing page ends the reading but not the conversion: the events already in the work
        // file go on to secondPass with the instances gathered so far.
        if (!CalendarRequest(state_, calendarPath(calendarId_) + "/events", extra)) {
            com_Log("QP Info: cannot retrieve calendar events");
            com_Log("QP Error: the events of calendar %s could not all be read (http error %d); the %d read before "
                    "are converted",
                    calendarName_.c_str(), state_.transport.gResponse, read);
            break;
        }
        connector::JsonPointer tree = connector::parseJson(pageText(state_));
        const cJSON *items = memberArray(tree.get(), "items", NameMatch::AnyCase);
        if (!items) {
            com_Log("QP Info: calendar has no entries");
            if (!tree)
                com_Log("QP Error: an event page of calendar %s is not JSON; the %d events read before are converted",
                        calendarName_.c_str(), read);
            break;
        }
        com_Log("%d calendar entries found", cJSON_GetArraySize(items));
        const cJSON *item = nullptr;
        // The access token is looked at for each event and not just for each page, since a page
        // with many deletions sends many requests and may outlast it.
        cJSON_ArrayForEach(item, items) {
            (void)renewTokenIfDue(state_, "11.1");
            if (s_.gCalDebug) {
                const std::string copy =
                    debugPath(state_, "caldata" + std::to_string(state_.calendar.eventDebugCount++) + ".js");
                PrintJsonToFile(item, copy);
                com_Log("debug: copied Google calendar data to %s", copy.c_str());
            }
            ++read;
            const EventItemHead head = readEventHead(item);
            // In Google's calendar an instance has the iCalUID of its series, so this filter keeps
            // the wanted series together with its changed instances.
            if (!s_.gICalUid.empty() && s_.gICalUid != head.iCalUid)
                continue;
            // This comes before the marker test, so an instance is tested for the marker only when
            // gForceExpansion lets it through as an event. ConvertCalendarFolder relies on that
            // for its second /UNDO run.
            if (!head.recurringEventId.empty() && !s_.gForceExpansion) {
                collectInstance(item, head);
                continue;
            }
            const CalendarEvent event = readEventItem(item, reading);
            if (s_.gDeleteMigrated &&
                privateProperty(item, MigratedMarkerPropertyName) == MigratedMarkerPropertyValue) {
                // Returning at once leaves the rest of the calendar unread; what the work file
                // holds by then is thrown away, because run skips secondPass.
                if (!deleteMarked(event)) {
                    stopAsked_ = true;
                    return true;
                }
                continue;
            }
            writeEventRecord(file, event);
            if (s_.gCalDebug)
                com_Log("debug: parsed summary=%s, startdate=%s, enddate=%s, organizer=%s", event.summary.c_str(),
                        event.start.c_str(), event.end.c_str(), event.creator.c_str());
        }
        token = text(tree.get(), "nextPageToken", kTokenLimit);
        if (token.empty())
            break;
    }
    // Said once per calendar instead of once per instance, since the number can be large.
    if (droppedInstances_ > 0)
        com_Log("QP Error: calendar %s holds more than %zu changed and cancelled instances; %zu of them are left out "
                "and their series are written without those changes",
                calendarName_.c_str(), kPendingInstanceLimit, droppedInstances_);
    return true;
}

void CalendarReader::writeDebugCopies() {
    if (s_.gDebug)
        com_Log("debug: finished calendar phase 1, %zu breakouts found", pending_.size());
    if (!s_.gCalDebug)
        return;
    // One number serves both files, so caltemp3.dat and breakouts3.dat come from the same run over
    // a calendar.
    const int number = state_.calendar.tempDebugCount++;
    const std::string copy = debugPath(state_, "caltemp" + std::to_string(number) + ".dat");
    (void)com_fcopy(work(kWorkFile).c_str(), copy.c_str());
    com_Log("debug: copied Google calendar temp file to %s", copy.c_str());
    const std::string listing = debugPath(state_, "breakouts" + std::to_string(number) + ".dat");
    FileHandle out = openFile(listing, "wb");
    if (!out)
        return;
    for (const InstanceEntry &entry : pending_)
        std::fprintf(out.get(), "recurid=%s, type=%d, sequence=%d, origtime=%s, newstart=%s, newend=%s\n",
                     entry.RecurringEventId.c_str(), entry.Cancelled, entry.Sequence,
                     formatted(entry.OriginalStart).c_str(), formatted(entry.Start).c_str(),
                     formatted(entry.End).c_str());
    (void)closeWritten(out);
    com_Log("debug: copied breakout file to %s", listing.c_str());
}

// The new entry goes to index BreakoutCount, and the count is raised only once the entry is
// filled, so a failure does not count a half-made entry. False means that no more can be added,
// and both callers then stop.
bool CalendarReader::addBreakout(int deleted, FILETIME original, FILETIME start, FILETIME end) {
    MessageRecord &record = *request_.record;
    const int count = record.Fields.BreakoutCount;
    if (count >= kBreakoutLimit || !com_AllocBreakout(&record))
        return false;
    BreakoutRecord *breakout = record.Breakouts[count];
    breakout->Deleted = deleted;
    breakout->OriginalDate = original;
    breakout->Start = start;
    breakout->End = end;
    record.Fields.BreakoutCount = count + 1;
    return true;
}

void CalendarReader::addInstances(const CalendarEvent &event) {
    // Instances name their series by its event id. Google builds the iCalUID of its own events as
    // that id, "@" and a domain, so the part before the "@" is compared: "abc1@x" gives "abc1". An
    // imported event keeps a foreign iCalUID, and for it the comparison with event.id below finds
    // the instances.
    const std::string series = event.iCalUid.substr(0, event.iCalUid.find('@'));
    for (const InstanceEntry &entry : pending_) {
        if (entry.RecurringEventId != series && entry.RecurringEventId != event.id)
            continue;
        if (!addBreakout(entry.Cancelled, entry.OriginalStart, entry.Start, entry.End))
            break;
    }
}

// Each EXDATE date is read in the zone its line names (the TZID stays with
// the value), or as UTC, a date or the job's local time as written.
void CalendarReader::addExcludedDates(const CalendarEvent &event) {
    MessageRecord &record = *request_.record;
    std::size_t at = 0;
    // Takes the text line by line; a last line without a newline ends at the end of the text.
    while (at < event.exdate.size()) {
        std::size_t end = event.exdate.find('\n', at);
        if (end == std::string::npos)
            end = event.exdate.size();
        const std::string line = event.exdate.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Relies on each line starting with the six characters of "EXDATE". From
        // "EXDATE;TZID=Europe/Paris:A,B" it takes ";TZID=Europe/Paris", and the loop below then
        // parses ";TZID=Europe/Paris:A" and ";TZID=Europe/Paris:B". Without parameters the values
        // are ":A" and ":B".
        const std::string parameters = line.substr(6, colon - 6); // after "EXDATE"
        std::size_t from = colon + 1;
        // After the last value, comma equals the line's size and from becomes one more, which ends
        // the loop.
        while (from <= line.size()) {
            std::size_t comma = line.find(',', from);
            if (comma == std::string::npos)
                comma = line.size();
            std::string value = parameters + ":" + line.substr(from, comma - from);
            from = comma + 1;
            FILETIME excluded{};
            (void)ParseICalDateTime(state_, value, excluded);
            if (isNull(excluded))
                continue;
            // A cancelled instance may already stand in the record from addInstances, and the same
            // start may be listed as an EXDATE too; it is entered once. Only deleted entries are
            // compared, so a changed instance of the same original start does not count as known.
            bool known = false;
            for (int i = 0; i < record.Fields.BreakoutCount && !known; ++i)
                known = record.Breakouts[i]->Deleted &&
                        record::ticks(record.Breakouts[i]->OriginalDate) == record::ticks(excluded);
            // An excluded date has no new start or end, so both are null. A full record ends the
            // whole method, as no later date could be added either.
            if (!known && !addBreakout(1, excluded, FILETIME{}, FILETIME{}))
                return;
        }
    }
}

void CalendarReader::addRecurrence(const CalendarEvent &event, int dateOnly) {
    MessageRecord &record = *request_.record;
    ItemFields &f = record.Fields;
    // Cuts off the six characters of "RRULE:", which fillRecord has tested for; on a text of fewer
    // characters substr would throw.
    std::string rule = event.rule.substr(6);
    (void)copyToBuffer(f.RecurrenceRule, cutUtf8(rule, kRuleLimit));
    (void)ParseRecurrenceRule(state_, rule, record);
    // ParseRecurrenceRule was handed the whole record, so the start and end are set again from the
    // event after it, before the steps below compare them with UntilDate.
    FILETIME start{}, end{};
    int ignored = 0;
    (void)ParseGoogleDateTime(state_, event.start, start, ignored, false, false);
    (void)ParseGoogleDateTime(state_, event.end, end, ignored, false, false);
    f.StartDate = start;
    f.EndDate = end;
    if (dateOnly && !isNull(f.UntilDate))
        f.UntilDate = addMinutes(f.UntilDate, 1440);
    // An end date whose time of day lies before the start's does not reach that day's instance.
    // With instances at 09:00 and an end on day 10 at 08:00, the last instance is on day 9, so the
    // end moves back to day 9. For a date-only series this can cancel the day added just above.
    if (f.EndType == RecurEndAtDate && timeOfDay(f.UntilDate) < timeOfDay(start)) {
        f.UntilDate = addMinutes(f.UntilDate, -1440);
        com_Log("debug: adjusting recurrence end date by -1 day");
    }
    // The difference is taken in signed arithmetic, so an end before the start gives a negative
    // length and not a huge one.
    if (static_cast<std::int64_t>(record::ticks(end)) - static_cast<std::int64_t>(record::ticks(start)) >
        kLongEventMinutes * kTicksPerMinute) {
        // Puts the end's time of day on the start's date, and on the next day if that falls before
        // the start. A start on day 1 at 09:00 with an end on day 20 at 08:00 first gives day 1 at
        // 08:00, then day 2 at 08:00.
        std::uint64_t moved =
            record::ticks(start) - record::ticks(start) % kTicksPerDay + record::ticks(end) % kTicksPerDay;
        if (moved < record::ticks(start))
            moved += kTicksPerDay;
        f.EndDate = record::fileTime(moved);
    }
    // The first test depends on the order of the recurrence constants: it picks the types numbered
    // above RecurMonthlyOnWeekday. Such a series without an end takes the start of its last listed
    // instance as its end date; if the request fails or finds no time, the series stays without
    // end. This costs at least one more request per series.
    if (f.RecurType > RecurMonthlyOnWeekday && f.EndType == RecurNoEnd && isNull(f.UntilDate)) {
        FILETIME last{};
        if (FindLastInstanceDate(state_, event.id, calendarId_, last) && !isNull(last)) {
            f.UntilDate = last;
            f.EndType = RecurEndAtDate;
        }
    }
    // The instances go first, because addExcludedDates looks through the entries already made to
    // avoid a second one for the same date.
    addInstances(event);
    addExcludedDates(event);
}

void CalendarReader::addAttendees(const CalendarEvent &event) {
    MessageRecord &record = *request_.record;
    for (const EventAttendee &attendee : event.attendees) {
        // The tests below run from weakest to strongest and the last that applies wins: a resource
        // address makes the attendee a resource even if it is optional or the organizer.
        int type = RecipTo;
        if (!attendee.required)
            type = RecipCc;
        if (attendee.organizer)
            type = RecipOrganizer;
        if (findNoCase(attendee.address, kResourceCalendarDomain) != std::string::npos)
            type = RecipResource;
        // Stays 0 for an attendee who has not answered or whose answer is none of the three texts.
        int status = 0;
        if (equalsNoCase(attendee.response, "declined"))
            status = 2;
        else if (equalsNoCase(attendee.response, "accepted"))
            status = 1;
        else if (equalsNoCase(attendee.response, "tentative"))
            status = 3;
        (void)AddRecipient(record, type, status, attendee.name, attendee.address);
        // Set as soon as there is one attendee. For a date-only event fillRecord replaces it with
        // 2 afterwards, since its all-day step runs later.
        record.Fields.ApptType = 3;
    }
}

// Each attachment is first stored as a file and only then becomes a part of the record. An
// attachment that cannot be stored is left out and the others go on.
void CalendarReader::addAttachments(const CalendarEvent &event) {
    MessageRecord &record = *request_.record;
    for (const EventAttachment &attachment : event.attachments) {
        ItemFields &f = record.Fields;
        // The part's index is also in the file's name, and PartCount rises only at the end of a
        // turn. After a failed attachment the next one therefore takes the same index and name,
        // and the parts have no gaps.
        const int index = f.PartCount;
        const std::string path = record::partFileName(request_.workDir, f.MessageNumber, index);
        std::string fileId = attachment.fileId;
        // With gDriveFileScope an "open?id=" link is not downloaded. Clearing the id sends it down
        // the branch below, which stores a small page with a link to the file instead.
        if (findNoCase(attachment.fileUrl, "open?id=") != std::string::npos && state_.logon.gDriveFileScope) {
            fileId.clear();
            com_Log("QP Warning: unable to download calendar attachment, contact Quorvane for information");
        }
        std::string name = attachment.title;
        bool stored = false;
        if (fileId.empty()) {
            // An address that does not start with "http" is taken as a path on the Drive web host.
            const std::string target = startsWithNoCase(attachment.fileUrl, "http")
                                           ? attachment.fileUrl
                                           : "https://" + googleHost(GoogleHost::DriveWeb) + "/" + attachment.fileUrl;
            FileHandle out = openFile(path, "wb");
            if (out) {
                std::fprintf(out.get(), "<a href=\"%s\">%s</a>\n", htmlEscaped(target).c_str(),
                             htmlEscaped(attachment.title).c_str());
                // Counts as stored only when the file could also be closed properly, since
                // buffered text may fail to reach the disk as late as that.
                stored = closeWritten(out);
            }
            name += ".html";
        } else {
            // The alt=media parameter asks Drive for the file's content; without it the answer
            // would be the file's metadata.
            stored =
                DoGetToFile(state_, googleUrl(GoogleHost::Drive, "drive/v3/files/" + urlEscaped(fileId) + "?alt=media"),
                            path) == 1;
            if (!stored)
                com_Log("QP Info: unable to download calendar attachment, http error %d", state_.transport.gResponse);
        }
        // Removes what a failed write or download may have left, so that no partial file stays
        // under a name the next attachment will use.
        if (!stored) {
            std::remove(path.c_str());
            continue;
        }
        // Without room for a part the stored file would belong to nothing, so it is removed, and
        // the remaining attachments are given up because they would need room too.
        if (!com_AllocPart(&record)) {
            std::remove(path.c_str());
            return;
        }
        PartRecord *part = record.Parts[index];
        (void)copyToBuffer(part->Name, name);
        part->Kind = PartAttachment;
        record.Fields.PartCount = index + 1;
    }
}

// Carries one event from the work file into the request's record. The order of the steps matters
// in places: the recurrence needs the date-only flag from the parsed times, and the all-day step
// comes last because it moves the final dates and sets ApptType over the value from addAttendees.
void CalendarReader::fillRecord(const CalendarEvent &event) {
    MessageRecord &record = *request_.record;
    ItemFields &f = record.Fields;
    f.ObjectType = ObjectCalendar;
    (void)copyToBuffer(f.TimeZoneName, state_.calendar.gCalTimeZone);
    (void)copyToBuffer(f.Title, event.summary);
    FILETIME start{}, end{};
    int dateOnly = 0;
    (void)ParseGoogleDateTime(state_, event.start, start, dateOnly, false, false);
    (void)ParseGoogleDateTime(state_, event.end, end, dateOnly, false, false);
    f.StartDate = start;
    f.EndDate = end;
    (void)copyToBuffer(f.Location, event.location);
    (void)copyToBuffer(f.UID, event.iCalUid);
    // Only a text with the "RRULE:" prefix makes a series; EXDATE lines and pending instances are
    // used from within addRecurrence, so a single event gets neither.
    if (startsWithNoCase(event.rule, "rrule:"))
        addRecurrence(event, dateOnly);
    (void)copyToBuffer(f.OrganizerName, event.creator);
    (void)copyToBuffer(f.OrganizerAddress, event.creator);
    if (startsWithNoCase(event.visibility, "private"))
        f.Private = 1;
    if (startsWithNoCase(event.transparency, "transparent"))
        f.BusyStatus = 0;
    // The event's own zone replaces the calendar's zone set above, which stays for events that
    // name none.
    if (!event.zone.empty())
        (void)copyToBuffer(f.TimeZoneName, event.zone);
    // The meeting text is carried in OtherStreet. By itself it marks an online meeting only under
    // gD330, whereas a meeting number does so regardless.
    if (!event.meeting.empty()) {
        (void)copyToBuffer(f.OtherStreet, event.meeting);
        if (s_.gD330)
            f.IsOnlineMeeting = 1;
    }
    if (event.meetingNumber)
        f.IsOnlineMeeting = 1;
    addAttendees(event);
    addAttachments(event);
    f.ReminderPeriod = event.reminderMinutes;
    // A period of 0 leaves ReminderSet alone. Otherwise it becomes 2 for the e-mail method and 1
    // for any other, including an empty one.
    if (event.reminderMinutes != 0)
        f.ReminderSet = startsWithNoCase(event.reminderMethod, "emai") ? 2 : 1;
    if (dateOnly) {
        f.AllDay = 1;
        f.ApptType = 2;
        // A date reads as local noon in summer time; in winter it is an hour
        // early, which the daylight bias gives back.
        const FILETIME first = f.StartDate;
        // The start alone decides, and both ends move by the same amount, so the length stays the
        // same even when a clock change lies between them. The bias may be stored as a negative
        // number, hence abs: -60 moves 11:00 to 12:00.
        if (!inDaylightTime(first)) {
            const int bias = std::abs(state_.logon.gDaylightBias);
            f.StartDate = addMinutes(f.StartDate, bias);
            f.EndDate = addMinutes(f.EndDate, bias);
        }
    }
}

// For "Upcoming events only": the start of a series' last instance, by its
// end date, or for a series of a number of instances by its instance list.
std::uint64_t CalendarReader::lastInstanceStart(const CalendarEvent &event) {
    // Reads the fields that fillRecord has set, so it must run after it for the same event.
    const ItemFields &f = request_.record->Fields;
    if (f.RecurType == RecurNone || f.EndType == RecurNoEnd)
        return 0;
    if (f.EndType == RecurEndAtDate)
        return record::ticks(f.UntilDate);
    FILETIME last{};
    // A failed request gives 0, the value for a series of unknown end, and checkItem then keeps
    // the series instead of treating it as past.
    return FindLastInstanceDate(state_, event.id, calendarId_, last) ? record::ticks(last) : 0;
}

void CalendarReader::secondPass(std::FILE *file) {
    CalendarEvent event;
    // The stop is tested first, so no further event is read from the work file once the loop has
    // stopped.
    while (!loop_.stopped() && readEventRecord(file, event)) {
        loop_.beginItem();
        fillRecord(event);
        // These two members go with the record that was just filled and must be set before
        // finishItem, as checkItem reads them for this event.
        checks_.description = event.description;
        // Worked out only for "Upcoming events only", because it may need a request for the
        // series' instances.
        checks_.lastInstanceTicks = state_.logon.gUpcomingOnly ? lastInstanceStart(event) : 0;
        (void)loop_.finishItem();
        if (loop_.lastWriteResult() == WriteMsgStopFolder)
            com_Log("QP Info: calendar %s ends: the target refused an event and cannot go on", calendarName_.c_str());
    }
}

ConvertOutcome CalendarReader::run() {
    ConvertOutcome outcome;
    com_Log("In ConvertOneCal, calendar match found, CalName=%s", calendarName_.c_str());
    const std::string path = work(kWorkFile);
    {
        // The block closes the handle before writeDebugCopies copies the file and before it is
        // opened again for reading.
        FileHandle file = openFile(path, "wb");
        if (!file)
            return outcome;
        (void)firstPass(file.get());
        writeEventFileEnd(file.get());
        // A work file cut short, by a full disk for example, would lose events without a sign, so
        // in that case the calendar is not converted at all.
        if (!closeWritten(file)) {
            com_Log("QP Error: the work file %s cannot be written; calendar %s is not converted", path.c_str(),
                    calendarName_.c_str());
            std::remove(path.c_str());
            return outcome;
        }
    }
    writeDebugCopies();
    // After a stop the work file holds only part of the calendar, and nothing of it is converted.
    if (!stopAsked_) {
        FileHandle file = openFile(path, "rb");
        if (!file)
            return outcome;
        secondPass(file.get());
    }
    // The reading handle has gone out of scope by now, which matters on Windows, where an open
    // file usually cannot be removed.
    std::remove(path.c_str());
    pending_.clear();
    // Deletions were counted by firstPass outside the loop, so with gDeleteMigrated the count
    // comes from deleted_ and no attachments are reported.
    outcome.itemsOut = s_.gDeleteMigrated ? deleted_ : loop_.itemsOut();
    outcome.attachmentsOut = s_.gDeleteMigrated ? 0 : loop_.attachmentsOut();
    outcome.result = loop_.result();
    return outcome;
}

// The default reminder of a calendar list entry: the entries are looked at
// in order up to the first e-mail one; the minutes of the last looked at.
int defaultReminderOf(const cJSON *entry) {
    // Reminders of popup 10, email 30 and popup 5 give 30, as the search ends at the e-mail one;
    // popup 10 and popup 5 give 5. Without any reminder the result is 0.
    int minutes = 0;
    const cJSON *reminder = nullptr;
    cJSON_ArrayForEach(reminder, memberArray(entry, "defaultReminders", NameMatch::AnyCase)) {
        minutes = static_cast<int>(GetJsonInt("minutes", reminder));
        if (equalsNoCase(text(reminder, "method", 120), "email"))
            break;
    }
    return minutes;
}

void addOutcome(ConvertOutcome &total, const ConvertOutcome &one) {
    total.itemsOut = one.itemsOut;
    total.attachmentsOut = one.attachmentsOut;
    // A result of 0 does not erase a result that an earlier calendar gave.
    if (one.result != 0)
        total.result = one.result;
}

} // namespace

ConvertOutcome ConvertOneCal(GoogleState &state, const ConvertRequest &request, const std::string &calendarId,
                             const std::string &calendarName, int defaultReminder) {
    // Each call builds a new reader, so pending instances, the deletion count and the moment that
    // "Upcoming events only" compares with start afresh for each calendar and for each /UNDO run.
    CalendarReader reader(state, request, calendarId, calendarName, defaultReminder);
    return reader.run();
}

// Returns 1 when all pages could be requested and 0 on a failed request, in which case last is
// left untouched. It goes through all instances and keeps the latest start, so it does not depend
// on the order in which they are listed.
int FindLastInstanceDate(GoogleState &state, const std::string &eventId, const std::string &calendarId,
                         FILETIME &last) {
    // Stays 0 when no instance has a readable start.dateTime. The function then still returns 1
    // with a null time, which addRecurrence tests for and lastInstanceStart passes on as an
    // unknown end.
    std::uint64_t latest = 0;
    std::string token;
    for (;;) {
        std::string extra = "&maxResults=" + std::to_string(kEventPage);
        if (!token.empty())
            extra += "&pageToken=" + urlEscaped(token);
        if (!CalendarRequest(state, calendarPath(calendarId) + "/events/" + urlEscaped(eventId) + "/instances",
                             extra)) {
            com_Log("QP Info: cannot retrieve recurring calendar event");
            return 0;
        }
        connector::JsonPointer tree = connector::parseJson(pageText(state));
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, memberArray(tree.get(), "items", NameMatch::AnyCase)) {
            const std::string start = text(item, "start.dateTime", 120);
            FILETIME time{};
            int dateOnly = 0;
            if (!start.empty() && ParseGoogleDateTime(state, start, time, dateOnly, false, false) &&
                record::ticks(time) > latest)
                latest = record::ticks(time);
        }
        token = text(tree.get(), "nextPageToken", kTokenLimit);
        if (token.empty())
            break;
    }
    last = record::fileTime(latest);
    com_LogFileTime("Last date in series", &last);
    return 1;
}

ConvertOutcome ConvertCalendarFolder(GoogleState &state, const ConvertRequest &request, const GoogleFolder &folder) {
    const GoogleSwitches &s = state.switches;
    ConvertOutcome outcome;
    // A resource's key is its address, which is also its calendar id, so no calendar list is
    // needed. The folders are matched by name, and with two resources of the same name both are
    // converted in this call. The default reminder is 0, as it would come from a list entry.
    if (s.gCalResource) {
        for (const GoogleFolder &other : state.folders.gFolders) {
            if (other.FolderClass != 2 || findNoCase(other.GoogleId, "@resource") == std::string::npos ||
                other.Name != folder.Name)
                continue;
            addOutcome(outcome, ConvertOneCal(state, request, other.GoogleId, other.Name, 0));
        }
        outcome.result = outcome.result != 0 ? outcome.result : 1;
        return outcome;
    }
    const std::string &key = folder.GoogleId;
    if (s.gDebug)
        com_Log("debug: In ConvertCalendarFolder, foldername=%s, path=%s", folder.Name.c_str(), key.c_str());
    bool matched = false;
    int retries = 0;
    int pageNumber = 0;
    std::string token;
    for (;;) {
        if (!CalendarRequest(state, "users/me/calendarList", token.empty() ? "" : "&pageToken=" + urlEscaped(token))) {
            com_Log("QP Info: cannot access calendar list (3)");
            // The token is unchanged, so the same page is asked for again after two seconds. The
            // three retries are shared by all pages of the list.
            if (state.transport.gResponse == 400 && retries < 3) {
                ++retries;
                com_Log("QP Info: retrying calendarList");
                connector::sleepOnClock(2000);
                continue;
            }
            LogGoogleErrors(state);
            outcome.result = 0;
            return outcome;
        }
        connector::JsonPointer tree = connector::parseJson(pageText(state));
        if (!tree) {
            com_Log("QP Info: calendar %s is empty", folder.Name.c_str());
            return outcome;
        }
        if (s.gCalDebug)
            PrintJsonToFile(tree.get(),
                            debugPath(state, pageNumber == 0 ? std::string("callist.js")
                                                             : "callist" + std::to_string(pageNumber) + ".js"));
        ++pageNumber;
        const cJSON *items = memberArray(tree.get(), "items", NameMatch::AnyCase);
        if (s.gDebug)
            com_Log("debug: number of cals: %d", items ? cJSON_GetArraySize(items) : 0);
        const cJSON *entry = nullptr;
        cJSON_ArrayForEach(entry, items) {
            const std::string summary = text(entry, "summary");
            const std::string id = text(entry, "id");
            const std::string zone = text(entry, "timeZone");
            // Must be set before ConvertOneCal, since fillRecord reads it from state as the zone
            // of events that name none. It is set for each entry passed on the way, so at the
            // match it holds that calendar's zone.
            state.calendar.gCalTimeZone = IanaToWindowsZone(zone);
            if (s.gDebug)
                com_Log("Google calendar time zone: %s", state.calendar.gCalTimeZone.c_str());
            const int defaultReminder = defaultReminderOf(entry);
            com_Log("Found calname=%s, default reminder period %d minutes", summary.c_str(), defaultReminder);
            // The comparison is exact, including case, because CountGoogleCalendars stored this
            // same summary as the key. Calendars that share a summary are converted one after
            // another until a result other than 0 comes back.
            if (summary != key || id.empty())
                continue;
            matched = true;
            addOutcome(outcome, ConvertOneCal(state, request, id, summary, defaultReminder));
            if (s.gUndo) {
                com_Log("Now running /UNDO operation again, with /D179 (force expansion of recurring events)");
                // Without expansion firstPass sets changed instances aside before it looks for the
                // marker. The second run lists every instance as an event of its own, so with
                // gDeleteMigrated a marked instance that the first run passed over is found as
                // well.
                state.switches.gForceExpansion = true;
                addOutcome(outcome, ConvertOneCal(state, request, id, summary, defaultReminder));
                state.switches.gForceExpansion = false;
            }
            (void)renewTokenIfDue(state, "11");
            // A result other than 0 ends the search here, and the test after the loop over the
            // entries keeps further pages from being requested.
            if (outcome.result != 0)
                break;
        }
        token = text(tree.get(), "nextPageToken", kTokenLimit);
        if (token.empty() || outcome.result != 0)
            break;
    }
    // No entry had the folder's key as its summary; the result is then 0, which sets this case
    // apart from a calendar that was found but had no events.
    if (!matched) {
        com_Log("QP Info: cannot locate requested source calendar");
        outcome.result = 0;
        return outcome;
    }
    // A calendar was found and no run gave a result of its own, which is reported as 1.
    if (outcome.result == 0)
        outcome.result = 1;
    return outcome;
}

} // namespace qp::google
