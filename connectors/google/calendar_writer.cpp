// The calendar writer.
#include "connectors/google/calendar_writer.h"

#include <algorithm>
#include <cstdio>

#include "base/ascii.h"
#include "connectors/google/calendar_event_document.h"
#include "connectors/google/calendar_event_note.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_dates.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/request_functions.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/kit/retry_wait.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::google {

namespace {

constexpr int kListAttempts = 4;
constexpr int kListRetryWaitMs = 2000;
constexpr std::size_t kFieldLimit = 511;
constexpr std::size_t kEventIdLimit = 2000;
constexpr std::size_t kErrorLimit = 250;
constexpr std::size_t kTokenLimit = 1024;
constexpr const char *kOrganizerRefusal = "The owner of the calendar must either be the organizer";
constexpr const char *kCredentialsRefusal = "Request had invalid authentication credentials";

template <std::size_t N>
std::string textOf(const char (&field)[N]) {
    return std::string(record::text(field));
}

std::string debugPath(const GoogleState &state, const std::string &name) {
    // gLogDir is joined without a separator, so it has to end in one itself.
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + name;
}

// "calendars/<id>", the id escaped ("#" is "%23", "@" "%40").
std::string calendarPath(const std::string &calendarId) { return "calendars/" + urlEscaped(calendarId); }

std::string calendarUrl(const std::string &path) { return googleUrl(GoogleHost::Apis, "calendar/v3/" + path); }

std::string quotaUser(const GoogleState &state) { return "quotaUser=" + urlEscaped(state.logon.gUser); }

void addString(cJSON *object, const char *name, std::string_view value) {
    // cJSON_CreateString copies the text and the object takes over the new item, so the temporary
    // string may go at the end of the statement.
    cJSON_AddItemToObject(object, name, cJSON_CreateString(std::string(value).c_str()));
}

// One page of the calendar list into the page, with the retries of a 400.
// False when it cannot be read.
bool readCalendarListPage(GoogleState &state, const std::string &token) {
    for (int attempt = 1;; ++attempt) {
        if (CalendarRequest(state, "users/me/calendarList", token.empty() ? "" : "&pageToken=" + urlEscaped(token)))
            return true;
        com_Log("QP Info: cannot access calendar list (1)");
        // Attempts count from 1, so a page that keeps answering 400 is asked for four times with
        // three waits of two seconds between. Any other status gives up at once, since only the
        // 400 is treated as passing.
        if (state.transport.gResponse != 400 || attempt >= kListAttempts)
            return false;
        com_Log("QP Info: retrying calendarList");
        connector::sleepOnClock(kListRetryWaitMs);
    }
}

// Reports failure through the target id alone: after a status other than 200, or an answer without
// an id, gTargetCalendarId stays empty and InitConvertCalFolder goes on to its fallback calendar.
void createCalendar(GoogleState &state, const std::string &name) {
    CalendarWriterState &w = state.calendarWriter;
    com_Log("Attempting to create calendar %s", name.c_str());
    connector::JsonPointer body(cJSON_CreateObject());
    addString(body.get(), "summary", name);
    (void)DoRequest(state, calendarUrl("calendars"), connector::jsonText(body.get()), "");
    if (state.transport.gResponse != 200) {
        com_Log("QP Info: cannot create calendar, response=%d, using default", state.transport.gResponse);
        return;
    }
    const connector::JsonPointer answer = connector::parseJson(pageText(state));
    w.gTargetCalendarId = connector::memberText(answer.get(), "id", kFieldLimit);
    if (!w.gTargetCalendarId.empty())
        com_Log("Calendar created successfully");
}

// The zone name of the event: the job's, or the entry's own when the
// engine knows its Windows name.
std::string eventZone(const GoogleState &state, const ItemFields &f) {
    char zone[CountryCitySize] = "";
    // The job's zone has to be in the buffer before the lookup, whose result is ignored: whatever
    // the buffer holds afterwards is the answer.
    std::snprintf(zone, sizeof zone, "%s", state.logon.gTimeZoneCity.c_str());
    const std::string windowsName = textOf(f.TimeZoneName);
    (void)com_Windows_TZ_To_CountryCity(windowsName.c_str(), zone);
    return zone;
}

// Renders the time in the form that ends an instance id. The seconds are written as a fixed "00",
// so 09:30:45 on 5 January 2024 gives "20240105T093000Z", and an all-day event gives just
// "20240105".
std::string utcStamp(FILETIME time, bool allDay) {
    SYSTEMTIME t{};
    (void)platform::fileTimeToSystemTime(time, &t);
    char buffer[32];
    if (allDay)
        std::snprintf(buffer, sizeof buffer, "%d%02d%02d", t.wYear, t.wMonth, t.wDay);
    else
        std::snprintf(buffer, sizeof buffer, "%d%02d%02dT%02d%02d00Z", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return buffer;
}

// One event: its request, the retry, the instances and the note.
class EventWrite {
public:
    // The object keeps references to the state, the record and the work directory, so it must not
    // outlive them. WriteCalendarEvent makes one for each event and lets it go after run().
    EventWrite(GoogleState &state, MessageRecord &record, const std::string &workDir)
        : state_(state), s_(state.switches), w_(state.calendarWriter), record_(record), workDir_(workDir) {}
    int run();

private:
    bool userOrganizes() const;
    int settleStray();
    std::string requestUrl(bool &insert);
    int stored(const std::string &eventId);
    int fail(const std::string &why);
    void saveErrorPage();
    void note(bool done);
    void dropNote();

    GoogleState &state_;
    const GoogleSwitches &s_;
    CalendarWriterState &w_;
    MessageRecord &record_;
    const std::string &workDir_;
    // key_ is the digest that recognises the item across runs and is set once in run(). uid_ is
    // what the calendar is searched by and is read again after each build of the document.
    std::string key_, uid_;
    bool noted_ = false;
};

// Either field may hold the user's address, so a match on the name or on the address is enough;
// case is ignored.
bool EventWrite::userOrganizes() const {
    const std::string &user = state_.logon.gUser;
    return equalsNoCase(textOf(record_.Fields.OrganizerName), user) ||
           equalsNoCase(textOf(record_.Fields.OrganizerAddress), user);
}

// Records the event under key_, adding a note or updating the one already there, so a second
// attempt does not leave two. `done` false means the outcome is still open, true that the event is
// stored.
void EventWrite::note(bool done) {
    auto found = std::find_if(w_.notes.begin(), w_.notes.end(), [&](const EventNote &n) { return n.key == key_; });
    if (found == w_.notes.end())
        found = w_.notes.insert(w_.notes.end(), EventNote{w_.gTargetCalendarId, key_, uid_, done});
    found->iCalUid = uid_;
    found->done = done;
    noted_ = true;
    // The note file is rewritten as a whole, so the strays not yet looked up must go in with this
    // run's notes, or they would be lost to a later run.
    std::vector<EventNote> all = w_.strays;
    all.insert(all.end(), w_.notes.begin(), w_.notes.end());
    if (!writeEventNotes(eventNotePath(state_), all))
        com_Log("QP Warning: the event note %s cannot be written", eventNotePath(state_).c_str());
}

// Takes the event's note back once it is known that the calendar does not hold it; otherwise a
// rerun would look up an event that was refused.
void EventWrite::dropNote() {
    std::erase_if(w_.notes, [&](const EventNote &n) { return n.key == key_; });
    std::vector<EventNote> all = w_.strays;
    all.insert(all.end(), w_.notes.begin(), w_.notes.end());
    (void)writeEventNotes(eventNotePath(state_), all);
}

void EventWrite::saveErrorPage() {
    const std::string path = debugPath(state_, "calerr" + std::to_string(w_.gDebugFileNumber) + ".js");
    // An answer that is not JSON, such as an HTML error page, is saved as it came, and the logged
    // message then stays empty.
    const connector::JsonPointer answer = connector::parseJson(pageText(state_));
    if (answer)
        PrintJsonToFile(answer.get(), path);
    else
        SavePageToFile(state_, path);
    std::string message;
    (void)GetJsonString(message, "error.message", kErrorLimit, answer.get());
    com_Log("debug: error message=%s, copied error file to %s", message.c_str(), path.c_str());
    // The number is part of the file name, so moving it on keeps the next error page from
    // overwriting this one.
    ++w_.gDebugFileNumber;
}

// Logs the refusal and gives the item's failure code, but leaves the notes alone. The caller
// decides first: dropNote() when the event is surely absent, no call when it may have arrived.
int EventWrite::fail(const std::string &why) {
    com_Log("QP Warning: cannot add event to calendar <%s>, response=%d", w_.gTargetCalendarId.c_str(),
            state_.transport.gResponse);
    if (!why.empty())
        com_Log("QP Info: event '%s' was not stored: %s", textOf(record_.Fields.Title).c_str(), why.c_str());
    return WriteMsgItemFailed;
}

// An earlier run noted this item: the calendar may hold it already. -1
// when it is to be sent, else the item's result.
int EventWrite::settleStray() {
    // Both the digest and the calendar must agree, because the same item noted for another
    // calendar says nothing about this one.
    const auto found = std::find_if(w_.strays.begin(), w_.strays.end(), [&](const EventNote &n) {
        return n.key == key_ && n.calendarId == w_.gTargetCalendarId;
    });
    if (found == w_.strays.end())
        return -1;
    std::string eventId;
    // The uid is copied because erasing the stray below invalidates `found`, while the uid is
    // still needed for the log and the new note.
    const std::string uid = found->iCalUid;
    const EventHeld held = eventHeldInCalendar(state_, w_.gTargetCalendarId, uid, eventId);
    // Without a clear answer, sending could store the event twice, so the item fails and its stray
    // is kept for another lookup.
    if (held == EventHeld::Unknown)
        return fail("an earlier run may have stored it, and the calendar did not say whether it did");
    w_.strays.erase(found);
    (void)writeEventNotes(eventNotePath(state_), w_.strays);
    if (held == EventHeld::No)
        return -1;
    com_Log("QP Info: event %s arrived in an earlier run, it is not sent again", uid.c_str());
    uid_ = uid;
    // The stray is gone from the list, so the event is noted afresh as open before its instances
    // are updated; if that step fails, a rerun can still find it.
    note(false);
    return stored(eventId);
}

// Chooses between two endpoints. Resource calendars, entries without recipients and jobs without
// invitations use events/import. The rest use a plain insert, whose sendUpdates value decides who
// gets mail.
std::string EventWrite::requestUrl(bool &insert) {
    const std::string base = calendarPath(w_.gTargetCalendarId);
    insert = false;
    if (s_.gCalResource)
        return calendarUrl(base + "/events/import?" + quotaUser(state_) + "&supportsAttachments=True");
    if (s_.gSendInvitations && record_.Fields.RecipientCount > 0) {
        insert = true;
        std::string updates = s_.gExternalOnly ? "externalOnly" : "all";
        // A past meeting still goes through the insert and just has its mail turned off: with
        // gNoInvitesForPast set, a start of yesterday turns "all" or "externalOnly" into "none".
        if (s_.gNoInvitesForPast && record::ticks(record_.Fields.StartDate) < platform::clock().nowTicks()) {
            com_Log("Not sending invitations for this event since it is in the past");
            updates = "none";
        }
        return calendarUrl(base + "/events?supportsAttachments=True&sendUpdates=" + updates + "&" + quotaUser(state_));
    }
    // events.import takes no sendUpdates: an import invites nobody.
    return calendarUrl(base + "/events/import?" + quotaUser(state_) + "&supportsAttachments=True");
}

// The event is in the calendar as `eventId`: its instances are updated
// from the breakouts. 1, or 1234 when the instances cannot be listed.
int EventWrite::stored(const std::string &eventId) {
    ItemFields &f = record_.Fields;
    // Only a series with breakouts needs the list of instances; a single event, or a series
    // without exceptions, goes straight to the closing note.
    if (f.RecurType != 0 && f.BreakoutCount != 0) {
        connector::JsonPointer instances(cJSON_CreateArray());
        std::string token;
        int page = 0;
        for (;;) {
            // The pages are gathered into one array before any breakout is written, since a
            // breakout may match an instance on any page. One unreadable page therefore fails the
            // item before the first update is sent.
            const bool listed = CalendarRequest(
                state_, calendarPath(w_.gTargetCalendarId) + "/events/" + urlEscaped(eventId) + "/instances",
                token.empty() ? "" : "&pageToken=" + urlEscaped(token));
            connector::JsonPointer tree = listed ? connector::parseJson(pageText(state_)) : nullptr;
            const cJSON *items = connector::memberArray(tree.get(), "items");
            if (!items) {
                com_Log("QP Info: cannot retrieve calendar instances");
                saveErrorPage();
                // The event stays noted: a rerun finds it and updates its
                // instances instead of storing it again.
                return fail("its changed and cancelled instances could not be listed");
            }
            // run() has already raised resultNumber after a 200, so one is taken off to match the
            // files: calresult7.js goes with cal_instances7.js, then cal_instances7_1.js for the
            // second page.
            if (s_.gCalDebug)
                PrintJsonToFile(tree.get(), debugPath(state_, "cal_instances" + std::to_string(w_.resultNumber - 1) +
                                                                  (page ? "_" + std::to_string(page) : "") + ".js"));
            ++page;
            cJSON *item = nullptr;
            // Detaching index 0 until nothing is left moves each item, ownership included, into
            // `instances`. The items thus survive when this page's tree is freed at the end of the
            // round.
            while ((item = cJSON_DetachItemFromArray(const_cast<cJSON *>(items), 0)) != nullptr)
                cJSON_AddItemToArray(instances.get(), item);
            token = connector::memberText(tree.get(), "nextPageToken", kTokenLimit);
            if (token.empty())
                break;
        }
        if (s_.gWriteBreakouts)
            (void)writecalbreakouts(state_, record_, workDir_, eventId, instances.get());
    }
    ++w_.gDebugFileNumber;
    // The note is marked done but not removed yet: if the program stops before the engine has
    // recorded the result, the next run finds the note and looks the event up.
    note(true);
    return 1;
}

int EventWrite::run() {
    ItemFields &f = record_.Fields;
    // Each attempt starts from these received dates, so a shift made to the record while the first
    // document is built cannot add up in the second.
    const FILETIME receivedStart = f.StartDate, receivedEnd = f.EndDate;
    const std::string zone = eventZone(state_, f);
    if (s_.gSkipRecurringNotOrganizer && f.RecurType != 0 && f.RecipientCount > 0 &&
        !equalsNoCase(textOf(f.OrganizerAddress), state_.logon.gUser)) {
        com_Log("QP Info: skipping recurring meeting '%s' because user is not the organizer", textOf(f.Title).c_str());
        return 1;
    }
    // The organizer test of an insert comes first: a skipped event would
    // otherwise upload its attachments to Drive for nothing.
    if (!s_.gCalResource && s_.gSendInvitations && f.RecipientCount > 0 && !userOrganizes()) {
        com_Log("QP Info: skipping event because migrating user (%s) is not the organizer (%s <%s>)",
                state_.logon.gUser.c_str(), textOf(f.OrganizerName).c_str(), textOf(f.OrganizerAddress).c_str());
        return 1;
    }
    // A call for the next event means that the results of the earlier ones were handed back, so
    // their done notes can go. Open notes stay.
    std::erase_if(w_.notes, [](const EventNote &n) { return n.done; });
    // The digest is taken before BuildEventJson gets the record, so the key describes the item as
    // received and comes out the same in a rerun.
    key_ = itemDigestHex(record_, workDir_);
    if (const int settled = settleStray(); settled >= 0)
        return settled;
    bool retried = false;
    // At most two requests are sent. The organizer and the credentials refusals share the one
    // retry, so whichever comes first uses it up and a second refusal ends the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        f.StartDate = receivedStart;
        f.EndDate = receivedEnd;
        const std::string document = BuildEventJson(state_, record_, attempt > 0, zone, workDir_);
        uid_ = textOf(f.UID);
        bool insert = false;
        const std::string url = requestUrl(insert);
        // The note must be on disk before the request goes out and after uid_ is read: a run that
        // breaks off during the request then leaves a uid to search for.
        note(false);
        (void)DoRequest(state_, url, document, "", false);
        const int status = state_.transport.gResponse;
        if (status == 0) {
            // The answer is lost, not necessarily the event.
            std::string eventId;
            // The calendar is asked what became of the event. Yes carries on as after a normal
            // answer, No removes the note, and an unknown outcome keeps it for the next run; the
            // last two fail the item.
            const EventHeld held = eventHeldInCalendar(state_, w_.gTargetCalendarId, uid_, eventId);
            if (held == EventHeld::Yes) {
                com_Log("QP Info: event %s arrived though its answer was lost", uid_.c_str());
                return stored(eventId);
            }
            if (held == EventHeld::No)
                dropNote();
            return fail("its request was not answered");
        }
        const connector::JsonPointer answer = connector::parseJson(pageText(state_));
        if (status == 200) {
            if (s_.gCalDebug && answer)
                PrintJsonToFile(answer.get(), debugPath(state_, "calresult" + std::to_string(w_.resultNumber) + ".js"));
            ++w_.resultNumber;
            const std::string eventId = connector::memberText(answer.get(), "id", kEventIdLimit);
            // A 200 suggests that the event was stored, so the note is kept although the item
            // fails: without an id its instances cannot be addressed.
            if (eventId.empty()) {
                saveErrorPage();
                return fail("the answer names no event id");
            }
            return stored(eventId);
        }
        if (!answer)
            break;
        std::string message;
        (void)GetJsonString(message, "error.message", kErrorLimit, answer.get());
        if (!retried && startsWithNoCase(message, kOrganizerRefusal)) {
            com_Log("debug: found error '%s'", message.c_str());
            com_Log("QP Info: retrying calendar event with no organizer");
            retried = true;
            continue;
        }
        if (!retried && startsWithNoCase(message, kCredentialsRefusal)) {
            com_Log("QP Info: found invalid credentials, re-authenticating");
            (void)Authenticate(state_);
            // The next planned renewal is counted from this sign-in, not from the earlier one.
            state_.logon.gNextRenewal = nowUnixSeconds() + state_.logon.gRenewInterval;
            retried = true;
            continue;
        }
        break;
    }
    // Reached when the server answered with a refusal that is not retried, or with a page that is
    // not JSON. The event was not accepted, so its note goes.
    saveErrorPage();
    dropNote();
    return fail("");
}

} // namespace

// The original start names the instance, even after it was moved: event "abc" with an instance
// first set for 10:00 on 8 January 2024 gives "abc_20240108T100000Z", or "abc_20240108" for an
// all-day series.
std::string instanceId(const std::string &eventId, FILETIME original, bool allDay) {
    return eventId + "_" + utcStamp(original, allDay);
}

int InitConvertCalFolder(GoogleState &state, const std::string &, const std::string &folderName) {
    CalendarWriterState &w = state.calendarWriter;
    const GoogleSwitches &s = state.switches;
    // The notes are read once per job and before the first event is written, because note()
    // replaces the whole file.
    if (!w.notesRead) {
        w.strays = readEventNotes(eventNotePath(state));
        w.notesRead = true;
        if (!w.strays.empty())
            com_Log("QP Info: %zu event(s) of an earlier run may have arrived; they are looked up before sending",
                    w.strays.size());
    }
    w.gCalendarName = s.gCalendarName.empty() ? state.logon.gUser : s.gCalendarName;
    if (s.gD283) {
        // The part after the last caret is the calendar's name: "Top^Team^Plans" gives "Plans",
        // and a name without a caret is used whole.
        const std::size_t caret = folderName.rfind('^');
        w.gCalendarName = caret == std::string::npos ? folderName : folderName.substr(caret + 1);
    }
    com_Log("At InitConvertCalFolder for %s, target calendar is %s", folderName.c_str(), w.gCalendarName.c_str());
    w.gTargetCalendarId.clear();
    std::string fallback, token;
    bool done = false;
    for (int page = 0; !done; ++page) {
        if (!readCalendarListPage(state, token))
            return 1;
        const connector::JsonPointer tree = connector::parseJson(pageText(state));
        if (s.gCalDebug && tree)
            PrintJsonToFile(tree.get(), debugPath(state, page == 0 ? std::string("targetcal.js")
                                                                   : "targetcal" + std::to_string(page) + ".js"));
        const cJSON *entry = nullptr;
        cJSON_ArrayForEach(entry, connector::memberArray(tree.get(), "items")) {
            const std::string summary = connector::memberText(entry, "summary", kFieldLimit);
            const std::string id = connector::memberText(entry, "id", kFieldLimit);
            const cJSON *primaryItem = connector::jsonMember(entry, "primary");
            // The flag is accepted as a JSON true or as a number.
            const int primary = cJSON_IsTrue(primaryItem) ? 1 : static_cast<int>(GetJsonInt("primary", entry));
            com_Log("Google calendar found: %s, primary=%d", summary.c_str(), primary);
            if (id.empty())
                continue;
            // In resource mode only an exact match of the id counts; names and the fallback are
            // not looked at.
            if (s.gCalResource) {
                if (id == s.gCalResourceEmail) {
                    w.gTargetCalendarId = id;
                    done = true;
                    break;
                }
                continue;
            }
            // The last calendar with "@" in its summary becomes the fallback when no name matches.
            if (summary.find('@') != std::string::npos)
                fallback = id;
            // The search goes on after a match, so with two calendars of the same name the later
            // one is taken.
            if (equalsNoCase(summary, w.gCalendarName) || equalsNoCase(id, w.gCalendarName))
                w.gTargetCalendarId = id;
            // The name "Calendar" stands for the primary calendar, whatever its summary is. This
            // choice replaces an earlier match by name and ends the search.
            if (primary != 0 && equalsNoCase(w.gCalendarName, "Calendar")) {
                w.gTargetCalendarId = id;
                com_Log("Using calendar '%s' as target for source folder '%s'", summary.c_str(),
                        w.gCalendarName.c_str());
                done = true;
                break;
            }
        }
        token = connector::memberText(tree.get(), "nextPageToken", kTokenLimit);
        if (token.empty())
            break;
    }
    if (w.gTargetCalendarId.empty() && s.gD283 && !s.gCalResource)
        createCalendar(state, w.gCalendarName);
    if (w.gTargetCalendarId.empty()) {
        com_Log("QP Info: cannot locate requested target calendar, using default");
        w.gTargetCalendarId = fallback;
    }
    com_Log("Target calendar Id: %s", w.gTargetCalendarId.c_str());
    w.gNotes.clear();
    w.notesAllocated = true;
    return 0;
}

int WriteCalendarEvent(GoogleState &state, MessageRecord &record, const std::string &workDir) {
    return EventWrite(state, record, workDir).run();
}

// Pairs each breakout with the server's instance by its computed id and sends the instance back
// with the new status and times. The result is 0 even when an update is refused, so one bad
// instance does not fail the event.
int writecalbreakouts(GoogleState &state, MessageRecord &record, const std::string &, const std::string &eventId,
                      const cJSON *instances) {
    const GoogleSwitches &s = state.switches;
    CalendarWriterState &w = state.calendarWriter;
    ItemFields &f = record.Fields;
    if (cJSON_GetArraySize(instances) == 0) {
        if (s.gCalDebug)
            com_Log("debug: No items found in writecalbreakouts");
        return 0;
    }
    // The count comes from the record, so it is held to the slots the Breakouts array has; a
    // negative count updates nothing.
    const int count = std::clamp<int>(record::get(f.BreakoutCount), 0, RecordBreakoutSlots);
    com_Log("Updating %d breakouts for this event", count);
    const bool allDay = f.AllDay != 0;
    for (int i = 0; i < count; ++i) {
        const BreakoutRecord *b = record.Breakouts[i];
        if (!b)
            continue;
        const std::string id = instanceId(eventId, b->OriginalDate, allDay);
        const cJSON *found = nullptr;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, instances) {
            if (connector::memberText(item, "id") == id) {
                found = item;
                break;
            }
        }
        // A breakout whose original start matches no listed instance is skipped and the others
        // still go on.
        if (!found) {
            if (s.gCalDebug)
                com_Log("debug: no match on ID");
            continue;
        }
        // Built with cJSON: the instance's texts go back as the server
        // holds them.
        connector::JsonPointer body(cJSON_CreateObject());
        cJSON *doc = body.get();
        addString(doc, "kind", "calendar#event");
        for (const char *name : {"etag"})
            if (const auto value = connector::memberString(found, name))
                addString(doc, name, *value);
        addString(doc, "id", id);
        addString(doc, "status", b->Deleted == 1 ? "cancelled" : "confirmed");
        for (const char *name : {"htmlLink", "created", "updated", "summary"})
            if (const auto value = connector::memberString(found, name))
                addString(doc, name, *value);
        cJSON *own = cJSON_AddObjectToObject(cJSON_AddObjectToObject(doc, "extendedProperties"), "private");
        addString(own, MigratedMarkerPropertyName, MigratedMarkerPropertyValue);
        for (const char *name : {"description", "location"})
            if (const auto value = connector::memberString(found, name))
                addString(doc, name, *value);
        // A cancelled instance has its original date as both start and end.
        const FILETIME start = b->Deleted == 1 ? b->OriginalDate : b->Start;
        const FILETIME end = b->Deleted == 1 ? b->OriginalDate : b->End;
        auto addTime = [&](const char *name, FILETIME time) {
            // `time` is a copy, so the daylight shift does not reach the breakout. The test is
            // made for each date on its own: an instance moved across the clock change may have
            // its start shifted and its original start not.
            if (!allDay && com_DateIsDST(&time, nullptr))
                (void)com_OffsetFileTimeVal(&time, -state.logon.gDaylightBias);
            std::string text, member;
            (void)FormatGoogleDateTime(state, text, time, allDay, true, false, member);
            // FormatGoogleDateTime supplies the member's name along with the text, so the value
            // lands in a nested object under "start", "end" or "originalStartTime".
            addString(cJSON_AddObjectToObject(doc, name), member.c_str(), text);
        };
        addTime("start", start);
        addTime("end", end);
        addString(doc, "recurringEventId", eventId);
        addTime("originalStartTime", b->OriginalDate);
        if (s.gCalDebug) {
            const std::string path =
                debugPath(state, "calin_" + std::to_string(w.gDebugFileNumber) + "_bo" + std::to_string(i) + ".js");
            PrintJsonToFile(doc, path);
            com_Log("debug: wrote cal breakout file %s", path.c_str());
        }
        (void)DoRequest(
            state, calendarUrl(calendarPath(w.gTargetCalendarId) + "/events/" + urlEscaped(id) + "?sendUpdates=none"),
            connector::formattedJsonText(doc), "PUT");
        if (state.transport.gResponse != 200) {
            com_Log("QP Info: cannot add breakout to calendar, response=%d", state.transport.gResponse);
            if (s.gCalDebug)
                SavePageToFile(state, debugPath(state, "bo_response" + std::to_string(i) + ".js"));
        }
    }
    return 0;
}

int FreeNotesBuffer(GoogleState &state) {
    CalendarWriterState &w = state.calendarWriter;
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(w.gNotes);
    w.notesAllocated = false;
    // The engine has recorded every event stored so far.
    if (std::erase_if(w.notes, [](const EventNote &n) { return n.done; }) > 0) {
        std::vector<EventNote> all = w.strays;
        // Notes that are still open stay in the file, so the next run can look those events up.
        all.insert(all.end(), w.notes.begin(), w.notes.end());
        (void)writeEventNotes(eventNotePath(state), all);
    }
    return 0;
}

} // namespace qp::google
