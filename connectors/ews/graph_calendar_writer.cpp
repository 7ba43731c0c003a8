// CreateGraphEvent, CreateGroupEvent and the steps after a create.
#include "connectors/ews/graph_calendar_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "connectors/ews/body_routines.h"
#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/drive_link.h"
#include "connectors/ews/drive_upload.h"
#include "connectors/ews/graph_create_attempts.h"
#include "connectors/ews/graph_earlier_run.h"
#include "connectors/ews/graph_event_document.h"
#include "connectors/ews/graph_event_instances.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_message_journal.h"
#include "connectors/ews/graph_message_writer.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_upload_session.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/work_files.h"
#include "connectors/ews/xml_dates.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

constexpr int kCreated = 1;
constexpr int kNotSent = 0;
constexpr int kItemFailed = 1234;
constexpr std::size_t kEventIdLimit = 1000;
// FILETIME ticks are 100 ns each, so ten million make a second; the matching in
// UpdateGraphInstances works in these units.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
// An all-day occurrence matches an instance this close to it.
constexpr std::int64_t kAllDayTolerance = 120 * kTicksPerMinute;

// "<debug folder><stem><number>.js".
std::string debugPath(const EwsState &state, const char *stem, int number) {
    // A failure here is dropped on purpose: the write or copy that uses the path then fails
    // itself, and its caller handles that.
    std::error_code ignored;
    std::filesystem::create_directories(debugFolder(state), ignored);
    return debugFolder(state) + stem + std::to_string(number) + ".js";
}

// Copies `from` into the debug folder; the copy's path, or "" when it
// could not be made.
std::string keepCopy(const EwsState &state, const std::string &from, const char *stem, int number) {
    // The name depends only on the stem and the number, and an existing file is overwritten, so a
    // second copy under the same pair replaces the first.
    const std::string copy = debugPath(state, stem, number);
    std::error_code failed;
    std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing, failed);
    return failed ? std::string() : copy;
}

// Parses the compact request text again only to print it indented. Text that does not parse, or a
// failed print, leaves no file and no log line; cJSON_free accepts the null that remains then.
void printDebugJson(const EwsState &state, const char *stem, int number, const std::string &json) {
    CjsonPointer parsed = connector::parseJson(json);
    char *printed = parsed ? cJSON_Print(parsed.get()) : nullptr;
    const std::string path = debugPath(state, stem, number);
    if (printed && writeWorkFile(path, printed))
        com_Log("QP Info: printed %s", path.c_str());
    cJSON_free(printed);
}

// An empty text stands for a date that cannot be formatted, so the log lines built from it still
// print.
std::string timeText(const FILETIME &date) {
    char text[64] = "";
    if (com_FormatFILETIME(date, text) < 0)
        text[0] = '\0';
    return text;
}

// The first 19 characters of a Graph dateTime ("2024-03-01T10:00:00"); a
// date alone as that day's 00:00.
std::string dateTimeKey(const std::string &text) {
    // Both sides of a comparison pass through here: "2024-03-01T10:00:00.0000000" from an answer
    // and "2024-03-01T10:00:00" from the record both give the latter, and an all-day "2024-03-01"
    // gives "2024-03-01T00:00:00".
    if (text.size() == 10)
        return text + "T00:00:00";
    return text.substr(0, 19);
}

// Only dateTime is read, not the timeZone beside it, so callers compare the text as the answer
// states it.
std::string jsonDateTime(const cJSON *event, const char *member) {
    std::string text;
    GetJsonMemberString(text, "dateTime", 64, cJSON_GetObjectItemCaseSensitive(event, member));
    return text;
}

std::string usersBase(const EwsState &state) {
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/users").segment(state.logon.gGraphUser);
    return url.text();
}

// Where the event goes and how its note names it.
struct EventTarget {
    std::string base;      // ".../v1.0/users/<u>" or ".../v1.0/groups/<g>"
    std::string eventsUrl; // the events collection the POST goes to
    std::string noteKey;   // "calendar <id>" or "group <id>"
    bool group = false;
};

// In EWS mode the target calendar is known by its EWS id; Graph takes its
// REST id, which translateExchangeIds gives (once per target folder).
// False (with a "QP Warning:") when it cannot be had.
bool restCalendarId(EwsState &state, std::string &id) {
    // The translation is cached in the writer's values with the EWS id it belongs to, so a change
    // of target folder misses the cache by itself.
    CalendarWriterValues &values = state.calendarWriter;
    const std::string &ewsId = state.target.gTargetFolderId;
    // No target folder is not an error: the empty id makes CreateGraphEvent post to
    // "/calendar/events", the default calendar.
    if (ewsId.empty()) {
        id.clear();
        return true;
    }
    if (values.translatedEwsId == ewsId && !values.translatedRestId.empty()) {
        id = values.translatedRestId;
        return true;
    }
    CjsonPointer body(cJSON_CreateObject());
    cJSON *ids = body ? cJSON_AddArrayToObject(body.get(), "inputIds") : nullptr;
    // cJSON_AddItemToArray returns false for a null item, so a string that could not be allocated
    // ends here too. The array belongs to `body` and is freed with it.
    if (!ids || !cJSON_AddItemToArray(ids, cJSON_CreateString(ewsId.c_str())) ||
        !addTextMember(body.get(), "sourceIdType", "ewsId") || !addTextMember(body.get(), "targetIdType", "restId")) {
        com_Log("QP Warning: out of memory translating the target calendar's id");
        return false;
    }
    const std::string answer = state.logon.gWorkDir + "translate.tmp";
    (void)DoPostGraph(state, usersBase(state) + "/translateExchangeIds", jsonText(body.get()), answer, "");
    // The status lives in the shared transport state and belongs to the last request, so it is
    // copied before anything else can be sent.
    const int status = state.transport.gHTTPResponse;
    std::string rest;
    if (status == 200) {
        CjsonPointer parsed = readJsonAnswer(answer);
        const cJSON *value = parsed ? cJSON_GetObjectItemCaseSensitive(parsed.get(), "value") : nullptr;
        // One id was sent in inputIds, so only the first element of the answer's array matters.
        GetJsonMemberString(rest, "targetId", kEventIdLimit,
                            cJSON_IsArray(value) ? cJSON_GetArrayItem(value, 0) : nullptr);
    }
    removeWorkFile(answer);
    if (rest.empty()) {
        com_Log("QP Warning: unable to translate the target calendar's EWS id for Microsoft Graph, error %d", status);
        return false;
    }
    // Stored only after a success: a failed translation is not remembered and is tried again for
    // the next entry.
    values.translatedEwsId = ewsId;
    values.translatedRestId = rest;
    id = rest;
    return true;
}

// Carries one entry through its whole write and is used once. write() fills start_, end_,
// notePath_ and note_ before settleEarlierRun() or create() run, because the lookups and the note
// depend on them; id_ then links the create with the steps after it. State and record are held by
// reference and must outlive the object.
class GraphEventPost {
public:
    GraphEventPost(EwsState &state, MessageRecord &record, const std::string &workDir, EventTarget target)
        : state_(state), record_(record), workDir_(workDir), target_(std::move(target)),
          subject_(record::text(record.Fields.Title)) {}

    // CreateGraphEvent's and CreateGroupEvent's result.
    int write();

private:
    bool settleEarlierRun();
    int create(const std::string &json);
    void refused(int status, const std::string &answer);
    void afterCreate();
    // Usable only once write() has set start_ and end_, as these and the subject are what
    // identifies the event.
    StoredItem lookUp(std::string &id) { return FindGraphEvent(state_, target_.eventsUrl, subject_, start_, end_, id); }
    // Called twice per created entry: with "" before the POST, and with the id once it is known.
    // Without a journal folder the path is empty and this reports success, so entries are written
    // without a note.
    bool note(const std::string &createdId) {
        note_.createdId = createdId;
        return notePath_.empty() || writeGraphMessageNote(notePath_, note_);
    }
    // Success differs by target: 1 for a user's calendar, 0 for a group's. Callers of the two
    // entry points cannot share one test.
    int written() const { return target_.group ? 0 : kCreated; }

    EwsState &state_;
    MessageRecord &record_;
    std::string workDir_;
    EventTarget target_;
    std::string subject_;
    std::string start_, end_; // "2024-03-01T10:00:00", "" when absent
    std::string notePath_;
    GraphMessageNote note_;
    std::string id_;        // the created event's id
    bool keepNote_ = false; // the create's outcome is unknown
};

// A note an earlier run left for this entry: the server's word first.
// True when the entry is to be created (again); false when it is settled
// (id_ set: found stored) or cannot be (id_ empty).
bool GraphEventPost::settleEarlierRun() {
    // An entry noted with its id had its occurrences or attachments being
    // applied: the partial event goes, and the event is made again whole.
    // One found stored had its create never answered, so nothing was
    // applied to it yet: its occurrences and attachments follow as after a
    // create.
    const GraphEarlierRun earlier{
        .what = "calendar entry \"" + subject_ + "\"",
        .where = "the target calendar",
        .leftBehind = "left unfinished",
        .deleteAnswerPath = state_.logon.gWorkDir + "caldelete.tmp",
        .itemUrl =
            [this](const std::string &id) {
                // The event is addressed by its id directly under the user or group, not through
                // target_.eventsUrl, so the calendar is not part of this address.
                RequestUrl url(target_.base);
                url.path("/events").segment(id);
                return url.text();
            },
        .lookUp = [this](std::string &id) { return lookUp(id); },
    };
    return CreateAfterEarlierRun(state_, notePath_, note_, earlier, id_);
}

void GraphEventPost::refused(int status, const std::string &answer) {
    CalendarWriterValues &values = state_.calendarWriter;
    if (target_.group)
        com_Log("QP Warning: unable to create group calendar event, error %d", status);
    else
        com_Log("QP Warning: unable to create calendar event, error %d", status);
    // The copy has to be made before create() removes the answer file. The number is taken before
    // create() advances the counter, so it equals that of the entry's "cal-in" debug file.
    const std::string kept = keepCopy(state_, answer, target_.group ? "cal_err" : "calerror", values.gCalendarCount);
    if (!kept.empty() && state_.settings.calDebug && !target_.group)
        com_Log("Graph cal error saved to %s", kept.c_str());
    com_Log("QP Warning: calendar entry \"%s\" was not created; %s", subject_.c_str(),
            kept.empty() ? "its answer could not be kept" : ("the answer is kept in " + kept).c_str());
}

// Posts the event and reduces the outcome to kCreated or kItemFailed. Created and Found are
// treated alike from here on: both leave the event's id in id_ when one can be had, and the caller
// then applies occurrences and attachments.
int GraphEventPost::create(const std::string &json) {
    const char *subject = subject_.c_str();
    const GraphCreateRequest request{
        .url = target_.eventsUrl,
        .bodyPath = workDir_ + "calcreate-in.js",
        .answerPath = workDir_ + "calcreate.tmp",
        .lookUp = [this](std::string &id) { return lookUp(id); },
        .foundAfterLostAnswer =
            [&] {
                com_Log("QP Info: calendar entry \"%s\" is in the target calendar although its answer was lost",
                        subject);
            },
        .lostAndUnknown =
            [&] {
                com_Log("QP Warning: calendar entry \"%s\" may or may not be in the target calendar: its answer "
                        "was lost and it could not be looked up",
                        subject);
                // The note stays: a later run looks the entry up first.
                keepNote_ = true;
            },
        .retrying = [&](int status) { com_Log("QP Info: retrying calendar entry (%s), HTTP %d", subject, status); },
        .beforeAttempt =
            [this] {
                if (target_.group && state_.settings.debug)
                    com_Log("debug: Attempting to create group event");
            },
    };
    const GraphCreateAttempts sent = PostGraphCreate(state_, request, json);
    switch (sent.answer) {
    case GraphCreateAnswer::Created:
    case GraphCreateAnswer::Found: break;
    case GraphCreateAnswer::Refused:
        // refused() copies the answer file, so it runs before the file is removed, and before the
        // counter moves on.
        refused(sent.status, request.answerPath);
        ++state_.calendarWriter.gCalendarCount;
        removeWorkFile(request.answerPath);
        return kItemFailed;
    case GraphCreateAnswer::Unknown:
    // Neither case advances the counter. Whether the note survives is decided by keepNote_, which
    // the lostAndUnknown callback sets; otherwise write() removes it.
    case GraphCreateAnswer::NoBodyFile: return kItemFailed;
    }
    id_ = sent.id;
    ++state_.calendarWriter.gCalendarCount;
    // When the attempts bring no id along, it is read from the answer body, which must happen
    // before the file is removed below. It may still be empty afterwards; write() copes with that.
    if (id_.empty()) {
        CjsonPointer parsed = readJsonAnswer(request.answerPath);
        GetJsonMemberString(id_, "id", kEventIdLimit, parsed.get());
    }
    removeWorkFile(request.answerPath);
    return kCreated;
}

void GraphEventPost::afterCreate() {
    ItemFields &f = record_.Fields;
    // The steps below address the event through usersBase(), that is, under the user and not under
    // a group, so a group event ends here.
    if (target_.group)
        return;
    // Occurrences come before attachments. The result is dropped because a failure is logged where
    // it happens and does not undo the created event.
    if (f.BreakoutCount != 0 && f.RecurType != 0)
        (void)UpdateGraphInstances(state_, record_, id_);
    const int count = f.PartCount;
    // PartCount comes from the record, so the loop is also bounded by the size of the slot array;
    // empty slots are skipped.
    for (int i = 0; i < count && i < RecordMaxParts; ++i) {
        PartRecord *part = record_.Parts[i];
        if (!part)
            continue;
        // The part becomes a link only if the upload returned 1. Kind is tested afresh below
        // instead of with an else, so a part whose kind the replacement changed to an attachment
        // is still added in this pass.
        if (part->Kind == PartUpload) {
            std::string link;
            if (UploadToDrive(state_, &record_, i, link, workDir_) == 1)
                ReplacePartWithDriveLink(state_, &record_, i, link, workDir_);
        }
        if (part->Kind == PartAttachment)
            (void)AddGraphAttachment(state_, id_, record::partFileName(workDir_, f.MessageNumber, i), *part, false);
    }
}

// Runs the steps in a fixed order: build the request, settle a note of an earlier run, note the
// entry, create it, note its id, apply occurrences and attachments, remove the note. The note thus
// always tells a later run how far this one came.
int GraphEventPost::write() {
    const EwsSettings &s = state_.settings;
    CalendarWriterValues &values = state_.calendarWriter;
    GraphEventJson event = BuildGraphEvent(state_, record_);
    if (!event.send) {
        com_Log("Not migrating meeting '%s' because user is not the organizer", subject_.c_str());
        return kNotSent;
    }
    if (event.json.empty()) {
        com_Log("QP Warning: calendar entry \"%s\": out of memory building its request", subject_.c_str());
        return kItemFailed;
    }
    // Either mark makes the entry all-day. UpdateGraphInstances uses the same test, and the two
    // must agree, or occurrences would be matched by the wrong rule.
    const bool allDay = record_.Fields.AllDay != 0 || record_.Fields.ApptType == 2;
    const FILETIME start = record_.Fields.StartDate, end = record_.Fields.EndDate;
    // A null date leaves the text empty. Otherwise it is cut to the 19-character form that
    // FindGraphEvent also gives the stored events, so the two can be compared as plain strings.
    if (com_DateIsNull(&start) == 0)
        start_ = dateTimeKey(graphEventDateTime(start, allDay));
    if (com_DateIsNull(&end) == 0)
        end_ = dateTimeKey(graphEventDateTime(end, allDay));
    if (s.calDebug) {
        const std::string path = debugPath(state_, "cal-in", values.gCalendarCount);
        if (writeWorkFile(path, event.json + "\n"))
            com_Log(target_.group ? "debug: Group cal input file saved to %s" : "Graph cal input file saved to %s",
                    path.c_str());
    }
    notePath_ = journalFolder(state_).empty() ? std::string() : graphCalendarNotePath(state_);
    note_ = makeGraphMessageNote(target_.noteKey, start_, subject_, end_);
    // There are three outcomes: true means create; false with an id means the event is already
    // stored and only needs the steps after a create; false without an id means the entry could
    // not be settled, and it fails here without removing the note.
    if (!settleEarlierRun()) {
        if (id_.empty())
            return kItemFailed;
        ++values.gCalendarCount;
    } else {
        // The note is written before the POST, so a kill in between leaves a trace for the next
        // run. If it cannot be written, nothing is sent, as a lost answer could not be traced
        // later.
        if (!note(""))
            return kItemFailed;
        const int created = create(event.json);
        if (created != kCreated) {
            // A definite failure needs no follow-up, so its note goes. With an unknown outcome it
            // must stay, or a later run could create the event twice.
            if (!keepNote_)
                removeGraphMessageNote(notePath_);
            return created;
        }
    }
    // The request is not needed any more, and clear() alone would keep its memory allocated while
    // the attachments are processed.
    event.json.clear();
    event.json.shrink_to_fit();
    // Without an id there is no address for the instances or attachments, so they are skipped with
    // a warning, yet the entry counts as written because the server accepted it.
    if (id_.empty()) {
        com_Log("QP Warning: the answer to calendar entry \"%s\" names no id; its occurrences and attachments are "
                "not applied",
                subject_.c_str());
    } else {
        (void)note(id_);
        // Runs after the id was noted: a kill from here on leaves a note with an id, which marks
        // the event as partial.
        afterCreate();
    }
    // Must stay behind afterCreate(): removed earlier, a kill among the attachments would leave a
    // partial event that no later run knows of.
    removeGraphMessageNote(notePath_);
    return written();
}

// An occurrence of the created series.
struct Instance {
    // Parsed from the instance's start text and compared in ticks with a breakout's original date.
    FILETIME start{};
    std::string id;
};

// "deleted", or "changed to start ... and end ..." of a breakout.
std::string occurrenceAction(const BreakoutRecord &breakout) {
    const FILETIME start = breakout.Start, end = breakout.End;
    if (breakout.Deleted == 1)
        return "deleted";
    // The wording follows which dates are set: both give "changed to start X and end Y", only an
    // end gives "changed to end Y", and neither gives just "changed".
    std::string action = "changed";
    if (com_DateIsNull(&start) == 0)
        action += " to start " + timeText(start);
    if (com_DateIsNull(&end) == 0)
        action += std::string(com_DateIsNull(&start) == 0 ? " and" : " to") + " end " + timeText(end);
    return action;
}

// A changed or deleted occurrence the created series has no instance for
// keeps the series' time: said, never passed over.
void warnUnmatchedOccurrence(const MessageRecord &record, const BreakoutRecord &breakout) {
    const FILETIME original = breakout.OriginalDate;
    com_Log("QP Warning: calendar entry \"%s\": its occurrence of %s (UTC) was to be %s, but the created series "
            "has no occurrence then; that occurrence keeps the series' time",
            std::string(record::text(record.Fields.Title)).c_str(), timeText(original).c_str(),
            occurrenceAction(breakout).c_str());
}

// The entry a refused occurrence change or deletion belongs to.
void warnRefusedOccurrence(const MessageRecord &record, const BreakoutRecord &breakout) {
    const FILETIME original = breakout.OriginalDate;
    com_Log("QP Warning: calendar entry \"%s\": its occurrence of %s (UTC) was to be %s, but the server refused it",
            std::string(record::text(record.Fields.Title)).c_str(), timeText(original).c_str(),
            occurrenceAction(breakout).c_str());
}

} // namespace

// The folder is joined without a separator, so it has to end in one. With no journal folder this
// would be a bare file name, which is why write() tests the folder first.
std::string graphCalendarNotePath(const EwsState &state) { return journalFolder(state) + "graph-calendar.txt"; }

int CreateGraphEvent(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record)
        return kItemFailed;
    std::string calendarId = state.target.gGraphTargetFolderId;
    // In Graph mode the target id is usable as it stands. In EWS mode restCalendarId replaces it,
    // and on failure the entry is refused rather than put into the default calendar.
    if (!state.settings.gUseGraph && !restCalendarId(state, calendarId)) {
        com_Log("QP Warning: calendar entry \"%s\" was not created: its calendar is unknown to Microsoft Graph",
                std::string(record::text(record->Fields.Title)).c_str());
        return kItemFailed;
    }
    EventTarget target;
    target.base = usersBase(state);
    RequestUrl events(target.base);
    if (calendarId.empty())
        events.path("/calendar/events");
    else
        events.path("/calendars").segment(calendarId).path("/events");
    target.eventsUrl = events.text();
    // The calendar is part of the note's key, so the same subject and times in another calendar
    // are a different entry. For the default calendar the id part is empty.
    target.noteKey = "calendar " + calendarId;
    GraphEventPost post(state, *record, workDir, std::move(target));
    return post.write();
}

int CreateGroupEvent(EwsState &state, MessageRecord *record, const std::string &workDir) {
    if (!record)
        return kItemFailed;
    EventTarget target;
    RequestUrl base(graphBase(state, "v1.0"));
    base.path("/groups").segment(state.settings.gGroupId);
    target.base = base.text();
    target.eventsUrl = target.base + "/calendar/events";
    target.noteKey = "group " + state.settings.gGroupId;
    target.group = true;
    GraphEventPost post(state, *record, workDir, std::move(target));
    return post.write();
}

// Lists the instances once, then looks up each breakout by its original start and deletes or
// patches the one it finds. Refusals are logged one by one and do not stop the loop.
int UpdateGraphInstances(EwsState &state, const MessageRecord &record, const std::string &eventId) {
    const EwsSettings &s = state.settings;
    CalendarWriterValues &values = state.calendarWriter;
    const ItemFields &f = record.Fields;
    if (f.BreakoutCount == 0 || f.RecurType == 0)
        return 0;
    std::vector<Instance> instances;
    const InstanceWindow window = instanceWindow(f.StartDate, platform::clock().nowTicks());
    const int listed =
        listGraphInstances(state, eventId, window, "start,end,type,isCancelled", "instances", [&](const cJSON *item) {
            std::string type, id;
            GetJsonMemberString(type, "type", 64, item);
            // Graph reports instances that already differ from the series as "exception"; only
            // plain occurrences are candidates here.
            if (!equalsNoCase(type, "occurrence"))
                return;
            Instance instance;
            // An instance without a readable start or an id cannot be matched or addressed, so it
            // is left out of the list.
            if (ParseXmlDate(jsonDateTime(item, "start"), instance.start, false) != 1)
                return;
            GetJsonMemberString(instance.id, "id", kEventIdLimit, item);
            if (!instance.id.empty())
                instances.push_back(std::move(instance));
        });
    // Instances collected before a failed request are not used: with a partial list, breakouts
    // would be reported as unmatched although their instances exist.
    if (listed != 200) {
        com_Log("QP Warning: unable to retrieve instances, http error %d", listed);
        com_Log("QP Warning: calendar entry \"%s\": its %d occurrence changes and deletions are not applied",
                std::string(record::text(f.Title)).c_str(), static_cast<int>(f.BreakoutCount));
        return 0;
    }
    const bool allDay = f.AllDay != 0 || f.ApptType == 2;
    // The offset is in minutes, and -1 counts as no offset.
    const std::int64_t offset = state.logon.gMailboxGmtOffset == -1 ? 0 : state.logon.gMailboxGmtOffset;
    const int count = f.BreakoutCount;
    for (int b = 0; b < count && b < RecordBreakoutSlots; ++b) {
        const BreakoutRecord *breakout = record.Breakouts[b];
        if (!breakout)
            continue;
        const FILETIME original = breakout->OriginalDate;
        std::int64_t wanted = static_cast<std::int64_t>(record::ticks(original));
        // Shifts the original date by the mailbox offset towards the midnight at which an all-day
        // instance starts. With an offset of 300, 05:00 becomes 00:00 of the same day.
        if (allDay)
            wanted -= offset * kTicksPerMinute;
        bool matched = false;
        for (const Instance &instance : instances) {
            const std::int64_t have = static_cast<std::int64_t>(record::ticks(instance.start));
            // All-day entries match within 120 minutes either way, both ends included: a wanted
            // 00:00 accepts 22:00 of the day before up to 02:00. Timed entries must fall into the
            // same whole second, so 10:00:00.9 matches 10:00:00 but not 10:00:01. The ticks are
            // signed so that the differences may be negative.
            const bool match = allDay ? (have - wanted <= kAllDayTolerance && wanted - have <= kAllDayTolerance)
                                      : have / kTicksPerSecond == wanted / kTicksPerSecond;
            if (!match)
                continue;
            RequestUrl url(usersBase(state));
            url.path("/events").segment(instance.id);
            const std::string when = timeText(instance.start);
            std::string answer;
            int status = 0;
            if (breakout->Deleted == 1) {
                answer = state.logon.gWorkDir + "instmod.js";
                (void)DoPostGraph(state, url.text(), "", answer, "DELETE");
                status = state.transport.gHTTPResponse;
                // A DELETE answers 204 with no content, while the PATCH below answers 200 with the
                // changed event, so each branch has its own success code.
                if (status != 204) {
                    com_Log("QP Warning: unable to delete instance on %s, http response=%d", when.c_str(), status);
                    warnRefusedOccurrence(record, *breakout);
                }
            } else {
                const std::string change = BuildGraphInstanceChange(state, record, b);
                if (s.calDebug)
                    printDebugJson(state, "calmod", values.gCalendarCount++, change);
                answer = state.logon.gWorkDir + "datebo.tmp";
                (void)DoPostGraph(state, url.text(), change, answer, "PATCH");
                status = state.transport.gHTTPResponse;
                if (status != 200) {
                    com_Log("QP Warning: unable to change time of instance on %s, http response=%d", when.c_str(),
                            status);
                    warnRefusedOccurrence(record, *breakout);
                }
            }
            // The copy has to precede the removal of the answer, which both branches left in the
            // work folder.
            if (s.calDebug)
                (void)keepCopy(state, answer, "calmodres", values.gCalendarCount);
            removeWorkFile(answer);
            // Set even when the server refused the change: that has its own warning, and the "no
            // occurrence then" one would be untrue. The first matching instance ends the search,
            // so a breakout changes at most one.
            matched = true;
            break;
        }
        if (!matched)
            warnUnmatchedOccurrence(record, *breakout);
    }
    // Says that the list was read and the breakouts were gone through, not that each change was
    // accepted.
    return 1;
}

int AddGraphAttachment(EwsState &state, const std::string &itemId, const std::string &path, const PartRecord &part,
                       bool task) {
    CalendarWriterValues &values = state.calendarWriter;
    const std::string name(record::text(part.Name));
    std::error_code sizeError;
    const std::uint64_t size = std::filesystem::file_size(path, sizeError);
    // A part file whose size cannot be read ends here, before any request is made.
    if (sizeError)
        return 0;
    RequestUrl item(usersBase(state));
    if (task)
        item.path("/todo/lists").segment(state.target.gGraphTargetFolderId).path("/tasks").segment(itemId);
    else
        item.path("/events").segment(itemId);
    const std::string answer = state.logon.gWorkDir + "calattach.js";
    int status = 0;
    // A file of exactly the limit still goes in the single POST; one byte more opens a session.
    // Both ways leave their answer in the same file and their status in `status`, so the check at
    // the end serves both.
    if (size > kSingleAttachmentLimit) {
        com_Log("Starting upload session of attachment file '%s'", name.c_str());
        AttachmentUpload upload;
        upload.messageId = itemId;
        upload.path = path;
        upload.name = name;
        upload.itemUrl = item.text();
        upload.todo = task;
        status = UploadAttachmentInSession(state, upload, answer);
    } else {
        // The body is written to a file and posted from there, so the encoded content need not be
        // held as one string. Base64 makes 4 characters of 3 bytes: 3,000,000 bytes become
        // 4,000,000.
        const std::string request = state.logon.gWorkDir + "b64file.tmp";
        std::FILE *out = std::fopen(request.c_str(), "wb");
        if (!out) {
            com_Log("QP Warning: cannot create work file %s: %s", request.c_str(), std::strerror(errno));
            return 0;
        }
        // cJSON does the quoting and escaping, so a name such as a"b is printed as "a\"b". The
        // printed text brings its own quotes, which is why the format below has none around the
        // name and the fallback is a pair of quotes.
        CjsonPointer nameJson(cJSON_CreateString(wellFormedText(name).c_str()));
        char *nameText = nameJson ? cJSON_PrintUnformatted(nameJson.get()) : nullptr;
        std::fprintf(out, "{\n\"@odata.type\": \"%s\",\n\"name\": %s,\n\"contentBytes\": \"",
                     task ? "#microsoft.graph.taskFileAttachment" : "#microsoft.graph.fileAttachment",
                     nameText ? nameText : "\"\"");
        cJSON_free(nameText);
        Base64FileToStream(path, out);
        std::fputs("\"\n}\n", out);
        // Buffered data may fail to reach the disk only at the flush, so the stream is flushed and
        // checked before it is closed. A cut-off body is not posted.
        const bool written = std::fflush(out) == 0 && !std::ferror(out);
        std::fclose(out);
        if (written) {
            (void)DoPostFileGraph(state, item.text() + "/attachments", request, answer);
            status = state.transport.gHTTPResponse;
        } else {
            com_Log("QP Warning: cannot write work file %s", request.c_str());
        }
        // Comes before the return below so that the request file is removed on the write failure
        // too.
        removeWorkFile(request);
        if (!written)
            return 0;
    }
    if (status == 201) {
        removeWorkFile(answer);
        return 1;
    }
    com_Log("QP Warning: unable to create calendar or task attachment, error %d", status);
    // Needs the answer file, so it runs before the removal below.
    const std::string kept = keepCopy(state, answer, "calAttError", values.gCalendarCount);
    com_Log("QP Warning: attachment %s was not added; %s", name.c_str(),
            kept.empty() ? "its answer could not be kept" : ("the answer is kept in " + kept).c_str());
    removeWorkFile(answer);
    return 0;
}

StoredItem FindGraphEvent(EwsState &state, const std::string &eventsUrl, const std::string &subject,
                          const std::string &start, const std::string &end, std::string &id) {
    RequestUrl url(eventsUrl);
    // The server narrows the list by subject and start. The start is the 19-character form, to
    // which the seven-digit fraction is added: "2024-03-01T10:00:00.0000000".
    url.query("$filter", "subject eq " + odataString(subject) + " and start/dateTime eq '" + start + ".0000000'")
        .query("$select", "id,subject,start,end");
    const GraphPage page = getGraphPage(state, url.text());
    // A failed request or an answer without a list is Unknown, not NotFound: NotFound would tell
    // the caller that the event is absent and may be created.
    if (page.status != 200 || !page.value()) {
        com_Log("QP Warning: calendar entry \"%s\" cannot be looked up in the target calendar (HTTP %d)",
                subject.c_str(), page.status);
        return StoredItem::Unknown;
    }
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, page.value()) {
        std::string storedSubject, storedId;
        GetJsonMemberString(storedSubject, "subject", 4096, entry);
        GetJsonMemberString(storedId, "id", kEventIdLimit, entry);
        // Each candidate is compared again in full; the end is checked only here, as the filter
        // leaves it out. The first match wins, entries without an id are passed over, and `id` is
        // untouched unless the result is Found.
        if (!storedId.empty() && sameSubject(subject, storedSubject) &&
            dateTimeKey(jsonDateTime(entry, "start")) == start && dateTimeKey(jsonDateTime(entry, "end")) == end) {
            id = storedId;
            return StoredItem::Found;
        }
    }
    return StoredItem::NotFound;
}

} // namespace qp::ews
