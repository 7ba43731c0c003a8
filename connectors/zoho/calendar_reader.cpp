// The Zoho calendar reader.
#include "connectors/zoho/calendar_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/kit/item_loop.h"
#include "connectors/zoho/event_list.h"
#include "connectors/zoho/zoho_hosts.h"
#include "connectors/zoho/zoho_json.h"
#include "connectors/zoho/zoho_times.h"
#include "connectors/zoho/zoho_transport.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "toolkit/recurrence_reader.h"
#include "toolkit/toolkit_state.h"

namespace qp::zoho {

namespace {

// Reads one calendar in two passes. listSeries writes the uids to a work file, then readSeries
// takes them back line by line and gives each to readEvent, which fetches the event, picks the
// series out of the answer and has an EventFiller write it into the request's record. The filler's
// verdict decides whether the item is finished or dropped, and one item is closed that way before
// the next begins. A dropped event does not end the folder unless a stop was asked.
// ZohoEventToRecord gives callers the filling step alone, without the listing or the item loop.
constexpr std::size_t kTextLimit = 250;
constexpr std::size_t kRuleLimit = 127;
constexpr std::size_t kDescriptionLimit = 32'767;
// Longest part of a list line that readSeries keeps as a uid; the rest of a longer line is read
// and thrown away, so the next uid still starts at a line start.
constexpr std::size_t kUidLineLimit = 249;
constexpr int kOrganizerPrivilege = 4;
constexpr int kOrganizerRecipient = 31;
constexpr int kRequiredAttendee = 3;
constexpr int kOptionalAttendee = 11;
constexpr int kApptAllDay = 2;

// The calendar reader's loop: no filter, no skip-subjects list.
class CalendarChecks : public connector::ItemChecks {
public:
    bool passesFilter(MessageRecord &, const connector::FolderRun &) override { return true; }
    bool skipsSubject(MessageRecord &) override { return false; }
};

// A member's number: a JSON number, or a text holding one; 0 otherwise.
// Kept within a million either way (no reminder or role is further off).
long numberOf(const cJSON *object, const char *name) {
    constexpr long kLimit = 1'000'000;
    const cJSON *member = cJSON_GetObjectItem(object, name);
    long value = 0;
    // The bound of 1e9 is tested before the cast because converting a double that does not fit a
    // long is undefined, and long may have 32 bits. Infinities and NaN are turned away for the
    // same reason and leave 0.
    if (cJSON_IsNumber(member) && std::isfinite(member->valuedouble) && std::fabs(member->valuedouble) < 1e9)
        value = static_cast<long>(member->valuedouble);
    else if (cJSON_IsString(member) && member->valuestring)
        value = std::strtol(member->valuestring, nullptr, 10);
    // The clamp also tames strtol, which saturates on huge texts: "99999999999" becomes 1000000.
    // It keeps products small too, as readReminders multiplies hours by 60, giving at most
    // 60000000, which fits 32 bits.
    return std::clamp(value, -kLimit, kLimit);
}

// A member that is present but not an array: worth a warning.
bool wrongArray(const cJSON *object, const char *name) {
    const cJSON *member = cJSON_GetObjectItem(object, name);
    // A missing member and a JSON null both count as "none given" and pass without a warning.
    return member != nullptr && !cJSON_IsArray(member) && !cJSON_IsNull(member);
}

// The date text of an all-day entry: its date at 12:00 UTC.
std::string allDayText(const std::string &text) {
    std::string date;
    // Collects digits across dashes and stops at the eighth digit or at the first other character.
    // "2024-03-05T10:00" gives "20240305", as does "20240305". A text that breaks off early gives
    // fewer digits, which readZohoTime is left to judge.
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            date.push_back(c);
        else if (c != '-')
            break;
        if (date.size() == 8)
            break;
    }
    return date;
}

// Fills one record from one event. It is made anew for each event, because uid_, zone_ and why_
// belong to that event; fill sets the first two before the reading steps that use them. It holds
// references only, so the state, record, folder and work folder text must outlive it.
class EventFiller {
public:
    EventFiller(ZohoState &state, MessageRecord &record, const ZohoFolder &folder, const std::string &workDir)
        : state_(state), record_(record), fields_(record.Fields), folder_(folder), workDir_(workDir) {}

    EventReading fill(const cJSON *event, const cJSON *instances);

private:
    // A date text of `dateandtime` of the event or an instance.
    bool readTime(const std::string &text, bool allDay, const ZohoZone &zone, FILETIME &out, const char *what);
    bool readTimes(const cJSON *object, const ZohoZone &zone, FILETIME &start, FILETIME &end, bool &allDay);
    void readReminders(const cJSON *event);
    void readAttendees(const cJSON *event);
    void readInstances(const cJSON *instances);
    bool readAttachments(const cJSON *event);
    void warn(const std::string &text) const { com_Log("QP Warning: event %s: %s", uid_.c_str(), text.c_str()); }

    ZohoState &state_;
    MessageRecord &record_;
    ItemFields &fields_;
    const ZohoFolder &folder_;
    const std::string &workDir_;
    std::string uid_;
    // The series' zone, which readInstances falls back on for instances that name no zone of their
    // own.
    ZohoZone zone_;
    // Reason left by a reading step that returned false; fill passes it on as the event's reason.
    std::string why_;
};

// Turns one date text into UTC. An unreadable text fails with the reason in why_ and leaves `out`
// untouched; an unknown zone is only warned about, and the time is kept as UTC.
bool EventFiller::readTime(const std::string &text, bool allDay, const ZohoZone &zone, FILETIME &out,
                           const char *what) {
    const ZohoTime time = readZohoTime(allDay ? allDayText(text) : text, zone);
    if (time.form == ZohoTimeForm::Unreadable) {
        why_ = std::string("its ") + what + " \"" + text + "\" cannot be read";
        return false;
    }
    if (time.form == ZohoTimeForm::Unzoned)
        warn("the time zone \"" + zone.name + "\" is unknown; its " + what + " " + text + " is taken as UTC");
    out = time.utc;
    return true;
}

// Serves both the series and its changed instances, so the zone is passed in rather than taken
// from zone_. `allDay` is set before the texts are read, since it decides how they are read, and
// it is set even when the call fails.
bool EventFiller::readTimes(const cJSON *object, const ZohoZone &zone, FILETIME &start, FILETIME &end, bool &allDay) {
    const cJSON *dates = cJSON_GetObjectItem(object, "dateandtime");
    allDay = isTrue(object, "isallday");
    std::string startText, endText;
    GetZohoString(startText, "start", kTextLimit, dates);
    GetZohoString(endText, "end", kTextLimit, dates);
    if (!readTime(startText, allDay, zone, start, "start"))
        return false;
    // An entry without an end gets no length: its end equals its start.
    if (endText.empty()) {
        end = start;
        return true;
    }
    return readTime(endText, allDay, zone, end, "end");
}

// Keeps a single reminder: each usable element overwrites the one before, so the last one counts.
// Offsets before the start are negative in the JSON and stored positive, so minutes -15 gives a
// ReminderPeriod of 15.
void EventFiller::readReminders(const cJSON *event) {
    if (wrongArray(event, "reminders"))
        warn("\"reminders\" is no array; no reminder is read");
    const cJSON *reminder = nullptr;
    cJSON_ArrayForEach(reminder, arrayMember(event, "reminders")) {
        long minutes = numberOf(reminder, "minutes");
        // Hours other than 0 replace the minutes instead of adding to them: hours -2 with minutes
        // -30 gives -120, stored as 120.
        if (const long hours = numberOf(reminder, "hours"); hours != 0)
            minutes = 60 * hours;
        // Offsets after the start are passed over. Zero is kept, so an element with neither member
        // sets a reminder of 0 minutes.
        if (minutes > 0)
            continue;
        fields_.ReminderSet = 1;
        fields_.ReminderPeriod = static_cast<std::int32_t>(-minutes);
    }
}

// Organizer and role are read only when there is an "attendees" array; without one, those fields
// stay as they were.
void EventFiller::readAttendees(const cJSON *event) {
    if (wrongArray(event, "attendees"))
        warn("\"attendees\" is no array; no attendee is read");
    const cJSON *attendees = arrayMember(event, "attendees");
    if (!attendees)
        return;
    std::string text;
    GetZohoString(text, "organizer", kTextLimit, event);
    (void)record::setText(fields_.OrganizerAddress, text);
    GetZohoString(text, "role", kTextLimit, event);
    if (text == "organizer")
        fields_.IsOrganizer = 1;
    const cJSON *attendee = nullptr;
    cJSON_ArrayForEach(attendee, attendees) {
        std::string address, status;
        GetZohoString(address, "email", kTextLimit, attendee);
        if (address.empty())
            continue;
        // A refused allocation ends the list, but the attendees stored so far stay and the event
        // is still read.
        if (com_AllocRecip(&record_) != 1)
            break;
        RecipientRecord &recipient = *record_.Recipients[fields_.RecipientCount];
        (void)record::setText(recipient.Name, address);
        (void)record::setText(recipient.Address, address);
        // Privilege is tested before attendance, so an attendee with privilege 4 and attendance 1
        // gets type 31, not 3. numberOf also accepts the numbers as texts, such as "4".
        recipient.Type = numberOf(attendee, "privilege") == kOrganizerPrivilege ? kOrganizerRecipient
                         : numberOf(attendee, "attendance") == 1                ? kRequiredAttendee
                                                                                : kOptionalAttendee;
        GetZohoString(status, "status", kTextLimit, attendee);
        recipient.Status = status == "ACCEPTED" ? 1 : status == "DECLINED" ? 2 : status == "TENTATIVE" ? 3 : 0;
        // The count is raised last, because until then it is the index of the slot being filled.
        fields_.RecipientCount = fields_.RecipientCount + 1;
    }
}

// Walks the whole "events" array, the series included; the series is passed over because it is
// neither deleted nor marked "isbrk". AllDay must already be set from the series, as it decides
// how each recurrenceid is read.
void EventFiller::readInstances(const cJSON *instances) {
    const cJSON *instance = nullptr;
    cJSON_ArrayForEach(instance, instances) {
        if (fields_.BreakoutCount >= kBreakoutLimit)
            break;
        std::string status, recurrenceId, zoneName;
        GetZohoString(status, "estatus", kTextLimit, instance);
        GetZohoString(recurrenceId, "recurrenceid", kTextLimit, instance);
        const bool deleted = equalsNoCase(status, "deleted");
        if (!deleted && !isTrue(instance, "isbrk"))
            continue;
        GetZohoString(zoneName, "timezone", kTextLimit, cJSON_GetObjectItem(instance, "dateandtime"));
        // The series' zone is reused when the instance names none or the same one, so only a
        // differing name is resolved again.
        const ZohoZone zone = zoneName.empty() || zoneName == zone_.name ? zone_ : resolveZohoZone(zoneName);
        FILETIME original{0, 0}, start{0, 0}, end{0, 0};
        // The recurrenceid says which occurrence the breakout replaces or removes. Without it the
        // breakout could not be matched to the series, so the instance is left out, though the
        // event goes on.
        const ZohoTime originalTime = readZohoTime(fields_.AllDay ? allDayText(recurrenceId) : recurrenceId, zone);
        if (originalTime.form == ZohoTimeForm::Unreadable) {
            warn("an instance without a readable recurrenceid (\"" + recurrenceId + "\") is left out");
            continue;
        }
        original = originalTime.utc;
        // A deleted instance needs no times of its own; its start and end stay zero and only the
        // original date counts.
        if (!deleted) {
            if (!cJSON_IsObject(cJSON_GetObjectItem(instance, "dateandtime")))
                continue;
            bool allDay = false;
            if (!readTimes(instance, zone, start, end, allDay)) {
                warn("a changed instance is left out: " + why_);
                // This failure concerns one instance only, so its reason must not linger as if it
                // were the event's.
                why_.clear();
                continue;
            }
        }
        // Allocated only after the checks have passed, so an instance that is left out takes no
        // breakout slot.
        if (com_AllocBreakout(&record_) != 1)
            break;
        BreakoutRecord &breakout = *record_.Breakouts[fields_.BreakoutCount];
        breakout.Deleted = deleted ? 1 : 0;
        breakout.OriginalDate = original;
        breakout.Start = start;
        breakout.End = end;
        fields_.BreakoutCount = fields_.BreakoutCount + 1;
    }
}

// Downloads each attachment straight into a part file. Unlike a bad reminder or instance, one
// missing attachment fails the whole event, so an entry is not written with some of its files
// lacking.
bool EventFiller::readAttachments(const cJSON *event) {
    if (wrongArray(event, "attach"))
        warn("\"attach\" is no array; no attachment is read");
    const cJSON *attachment = nullptr;
    cJSON_ArrayForEach(attachment, arrayMember(event, "attach")) {
        std::string name, fileId;
        GetZohoString(name, "fileName", kTextLimit, attachment);
        GetZohoString(fileId, "fileId", kTextLimit, attachment);
        if (fileId.empty()) {
            why_ = "the attachment \"" + name + "\" has no fileId";
            return false;
        }
        // The file name is formed from PartCount before it is raised, so it carries the same index
        // as the part slot filled below. Raising the count earlier would part the two.
        const std::string path = record::partFileName(workDir_, fields_.MessageNumber, fields_.PartCount);
        const std::string url = zohoUrl(ZohoHost::Calendar, "/api/v1/calendars/" + pathSegment(folder_.Id) +
                                                                "/events/" + pathSegment(uid_) + "/attachment/" +
                                                                pathSegment(fileId) + "?apimode=download");
        // The transport's result and the status must both be good. Otherwise the file at `path`
        // may hold a partial or an error answer, so it is removed.
        if (ZohoGet(state_, url, path) != 0 || state_.transport.httpStatus != 200) {
            std::remove(path.c_str());
            com_Log("QP Warning: unable to download attachment %s", name.c_str());
            why_ = "the attachment \"" + name + "\" could not be downloaded (status " +
                   std::to_string(state_.transport.httpStatus) + ")";
            return false;
        }
        if (com_AllocPart(&record_) != 1) {
            std::remove(path.c_str());
            why_ = "the record holds no more parts";
            return false;
        }
        PartRecord &part = *record_.Parts[fields_.PartCount];
        part.Kind = PartAttachment;
        (void)record::setText(part.Name, name);
        part.Size = 0;
        fields_.PartCount = fields_.PartCount + 1;
    }
    return true;
}

// Runs the steps in an order they depend on: the uid first, for the warnings; the zone before the
// times; the all-day mark before the instances; and the attachments last, so nothing is downloaded
// for an event that has already failed. On false the record may be partly filled, and the caller
// must drop it.
EventReading EventFiller::fill(const cJSON *event, const cJSON *instances) {
    std::string text;
    GetZohoString(uid_, "uid", kTextLimit, event);
    GetZohoString(text, "title", kTextLimit, event);
    (void)record::setText(fields_.Title, text);
    (void)record::setText(fields_.UID, uid_);
    const cJSON *dates = cJSON_GetObjectItem(event, "dateandtime");
    if (!cJSON_IsObject(dates)) {
        com_Log("QP Info: no time/date for event %s", text.c_str());
        return {false, dates ? "\"dateandtime\" is no object" : "it has no \"dateandtime\""};
    }
    std::string zoneName;
    GetZohoString(zoneName, "timezone", kTextLimit, dates);
    zone_ = resolveZohoZone(zoneName);

    bool allDay = false;
    FILETIME start{0, 0}, end{0, 0};
    if (!readTimes(event, zone_, start, end, allDay))
        return {false, why_};
    // An all-day entry carries no time zone name. A timed one gets a name only when the zone was
    // matched to a Windows zone.
    if (allDay) {
        fields_.AllDay = 1;
        fields_.ApptType = kApptAllDay;
    } else if (!zone_.windowsName.empty()) {
        (void)record::setText(fields_.TimeZoneName, zone_.windowsName);
    }
    fields_.StartDate = start;
    fields_.EndDate = end;

    GetZohoString(text, "description", kDescriptionLimit, event);
    if (!text.empty()) {
        std::string &notes = state_.transport.longText;
        notes.assign(text);
        // com_WriteNotes is given a pointer without a length, so the text's end has to be marked
        // in the buffer itself.
        notes.push_back('\0');
        (void)com_WriteNotes(&record_, notes.data(), workDir_.c_str());
    }
    GetZohoString(text, "location", kTextLimit, event);
    (void)record::setText(fields_.Location, text);

    std::string rule;
    GetZohoString(rule, "rrule", kRuleLimit, event);
    (void)record::setText(fields_.RecurrenceRule, rule);
    if (!rule.empty()) {
        toolkit::ToolkitState &toolkit = toolkit::toolkitState();
        ZoneRuleBlock block{};
        // A copy is parsed, so the reason below can quote the rule as it was received. The
        // parser's return value is set aside; a RecurType still 0 afterwards is what marks the
        // rule as unreadable.
        std::string parsed = rule;
        (void)toolkit::ParseRecurrenceRule(parsed, record_, block, toolkit.settings);
        if (fields_.RecurType == 0)
            return {false, "its rule \"" + rule + "\" cannot be read"};
    }
    readReminders(event);
    readAttendees(event);
    readInstances(instances);
    if (state_.switches.lsub) {
        std::string startText, endText;
        GetZohoString(startText, "start", kTextLimit, dates);
        GetZohoString(endText, "end", kTextLimit, dates);
        com_Log("Zoho calendar event: %s, start=%s, end=%s", record::text(fields_.Title).data(), startText.c_str(),
                endText.c_str());
    }
    if (!readAttachments(event))
        return {false, why_};
    return {true, ""};
}

// Holds the item loop and drives it through one calendar. checks_ must stay declared before loop_,
// since members are constructed in declaration order and loop_ is handed checks_.
class CalendarReader {
public:
    CalendarReader(ZohoState &state, const ZohoFolder &folder, const ConvertRequest &request)
        : state_(state), folder_(folder), request_(request), loop_(makeRun(state, folder, request), checks_) {}

    ConvertOutcome run();

private:
    static connector::FolderRun makeRun(const ZohoState &state, const ZohoFolder &folder,
                                        const ConvertRequest &request) {
        connector::FolderRun run = connector::folderRunOf(
            request, request.workDir, {.folderName = folder.Path, .itemLimit = state.logon.itemLimit});
        run.maxAttachSize = state.switches.maxAttachSize;
        return run;
    }
    bool listSeries(const std::string &listPath);
    void readSeries(std::FILE *list);
    // One series; false when the folder ends.
    bool readEvent(const std::string &uid);
    // Reports the event as dropped and returns whether to go on, so readEvent can return its
    // result directly.
    bool drop(const std::string &uid, const std::string &why) {
        com_Log("QP Warning: event %s of calendar %s is not read: %s", uid.c_str(), folder_.Name.c_str(), why.c_str());
        (void)loop_.dropItem();
        return !loop_.stopAsked();
    }

    ZohoState &state_;
    const ZohoFolder &folder_;
    const ConvertRequest &request_;
    CalendarChecks checks_;
    connector::ItemLoop loop_;
    int eventDumps_ = 0;
};

// Writes the uids to the file as they are found. False means the calendar could not be listed in
// full, and the caller then discards the file; a calendar without events is a success with an
// empty list.
bool CalendarReader::listSeries(const std::string &listPath) {
    FileHandle list = openFile(listPath, "wb");
    if (!list) {
        com_Log("QP Error: cannot create the event list %s: %s", listPath.c_str(),
                std::generic_category().message(errno).c_str());
        return false;
    }
    const EventListOutcome listed =
        listCalendarSeries(state_, folder_.Id, jobEventListWindows(),
                           [&](const std::string &uid) { std::fprintf(list.get(), "%s\n", uid.c_str()); });
    // Buffered uids may reach the disk only at the close, so a full disk can show up here first.
    // The handle is released before the call so that it does not close the file a second time.
    if (std::fclose(list.release()) != 0) {
        com_Log("QP Error: cannot write the event list %s", listPath.c_str());
        return false;
    }
    switch (listed.result) {
    case EventListResult::NotRetrieved:
        com_Log("QP Error: unable to retrieve calendar data (calendar %s, %s: http response %d)", folder_.Name.c_str(),
                listed.request.c_str(), listed.status);
        return false;
    case EventListResult::Unreadable:
        com_Log("QP Error: unable to parse zoho calendar data (calendar %s, %s)", folder_.Name.c_str(),
                listed.request.c_str());
        return false;
    case EventListResult::Listed: break;
    }
    if (listed.series == 0)
        com_Log("QP Info: no events found (calendar %s)", folder_.Name.c_str());
    return true;
}

// True means go on with the next uid, also after a dropped event; false ends the folder.
bool CalendarReader::readEvent(const std::string &uid) {
    MessageRecord &record = *request_.record;
    loop_.beginItem();
    const std::string url =
        zohoUrl(ZohoHost::Calendar, "/api/v1/calendars/" + pathSegment(folder_.Id) + "/events/" + pathSegment(uid));
    (void)ZohoGet(state_, url);
    if (state_.transport.httpStatus != 200) {
        com_Log("QP Warning: unable to retrieve event %s (http response %d)", uid.c_str(), state_.transport.httpStatus);
        return drop(uid, "it could not be fetched");
    }
    // `answer` owns the tree that `events` and `series` point into, so it has to live until the
    // filler is done.
    const JsonTree answer = parseAnswer(state_);
    if (answer && state_.switches.calDebug)
        dumpJson(state_, answer.get(), "event" + std::to_string(eventDumps_++) + ".js", "event");
    const cJSON *events = answer ? arrayMember(answer.get(), "events") : nullptr;
    if (!events)
        return drop(uid, "the answer holds no \"events\" array");
    // The series itself is the element that is neither deleted nor a
    // changed instance; the others are its instances.
    const cJSON *series = nullptr;
    const cJSON *element = nullptr;
    std::string elementUid;
    cJSON_ArrayForEach(element, events) {
        if (isLiveSeries(element, elementUid)) {
            series = element;
            break;
        }
    }
    if (!series)
        return drop(uid, "the answer holds no event that is not an instance");
    EventFiller filler(state_, record, folder_, request_.workDir);
    // The whole array goes along as the instances; readInstances picks out what it needs.
    const EventReading reading = filler.fill(series, events);
    if (!reading.ok)
        return drop(uid, reading.why);
    record.Fields.ObjectType = ObjectCalendar;
    (void)loop_.finishItem();
    return !loop_.folderEnded() && !loop_.stopAsked();
}

void CalendarReader::readSeries(std::FILE *list) {
    std::string line;
    for (;;) {
        if (loop_.stopped())
            return;
        line.clear();
        // Read by character so that a line of any length is consumed whole. A last line without a
        // line end is still used; the end of the file is then met on the next round.
        int c = std::getc(list);
        if (c == EOF)
            return;
        for (; c != EOF && c != '\n'; c = std::getc(list))
            if (line.size() < kUidLineLimit)
                line.push_back(static_cast<char>(c));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (!readEvent(line))
            return;
    }
}

ConvertOutcome CalendarReader::run() {
    // The name is appended as it stands, so workDir has to end with a path separator.
    const std::string listPath = request_.workDir + "caldata.tmp";
    if (!listSeries(listPath)) {
        std::remove(listPath.c_str());
        return {};
    }
    if (FileHandle list = openFile(listPath, "rb"))
        readSeries(list.get());
    else
        com_Log("QP Warning: cannot read the event list %s", listPath.c_str());
    // The handle's scope ended with the if statement, so the file is closed before it is removed,
    // which Windows needs.
    std::remove(listPath.c_str());
    // A loop result of 0, as after an empty calendar, becomes 1 for "read"; other results, such as
    // 99, pass through.
    return {loop_.result() != 0 ? loop_.result() : 1, loop_.itemsOut(), 0};
}

} // namespace

EventReading ZohoEventToRecord(ZohoState &state, const cJSON *event, const cJSON *instances, MessageRecord &record,
                               const ZohoFolder &folder, const std::string &workDir) {
    EventFiller filler(state, record, folder, workDir);
    return filler.fill(event, instances);
}

ConvertOutcome ConvertZohoCalendar(ZohoState &state, const ZohoFolder &folder, const ConvertRequest &request) {
    CalendarReader reader(state, folder, request);
    return reader.run();
}

} // namespace qp::zoho
