// One Graph event as a calendar entry.
#include "connectors/ews/graph_event.h"

#include <vector>

#include "base/text_buffer.h"
#include "connectors/ews/ews_recipient.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/xml_dates.h"
#include "qp/com_body.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Turns the JSON of one Graph event into a MessageRecord's fields, recipients and body notes.
// ParseGraphEvent walks the event's members in turn, and the helpers cut texts to the limits below
// and write categories, attendees and body into the record. An event that is no object, or has no
// readable start, ends the parse with a problem text. The id, the recurrence and the attachment
// flag go back in the result rather than into the record.
constexpr std::size_t kIdLimit = 1000;
constexpr std::size_t kTitleLimit = 500;
constexpr std::size_t kTextLimit = 250;
constexpr std::size_t kAttendeeTextLimit = 500;
constexpr std::size_t kBodyLimit = 32758;

// cJSON returns null for a null object as well as for a missing name, so calls can be nested
// without checking each level.
const cJSON *member(const cJSON *object, const char *name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

std::string stringMember(const cJSON *object, const char *name, std::size_t limit) {
    std::string value;
    GetJsonMemberString(value, name, limit, object);
    return value;
}

// "start" or "end": its "dateTime", UTC as Graph sends it without a
// Prefer header. False when it is missing or no date.
bool eventTime(const cJSON *event, const char *name, FILETIME &out) {
    const std::string text = stringMember(member(event, name), "dateTime", kTextLimit);
    return !text.empty() && ParseXmlDate(text, out, false) == 1;
}

// Graph's "organizer" and "notResponded" also end up as 0.
int responseStatus(const std::string &response) {
    if (response == "accepted")
        return 1;
    if (response == "declined")
        return 2;
    if (response == "tentativelyAccepted")
        return 3;
    return 0; // "none" and anything else
}

// Each name is cut by itself and followed by a semicolon: Red and Blue become "Red;Blue;". Without
// categories the field is set to an empty text.
void addCategories(ItemFields &f, const cJSON *categories) {
    std::string text;
    const cJSON *category = nullptr;
    cJSON_ArrayForEach(category, categories) {
        if (cJSON_IsString(category) && category->valuestring)
            text += cutUtf8(category->valuestring, kTextLimit) + ";";
    }
    (void)record::setText(f.Categories, text);
}

void addAttendees(const EwsState &state, MessageRecord &record, const cJSON *attendees) {
    const cJSON *attendee = nullptr;
    cJSON_ArrayForEach(attendee, attendees) {
        const cJSON *address = member(attendee, "emailAddress");
        const std::string type = stringMember(attendee, "type", kTextLimit);
        const std::string response = stringMember(member(attendee, "status"), "response", kTextLimit);
        // Only "required" attendees become To recipients; "optional" ones and "resource" ones,
        // such as rooms, go to Cc.
        save_ews_recipient(state, type == "required" ? RecipTo : RecipCc, record,
                           stringMember(address, "name", kAttendeeTextLimit),
                           stringMember(address, "address", kAttendeeTextLimit), responseStatus(response));
    }
}

void addBody(MessageRecord &record, const cJSON *body, const std::string &workDir) {
    const cJSON *content = member(body, "content");
    // A missing, non-text or empty body is no error: no notes are written and nothing is logged.
    if (!cJSON_IsString(content) || !content->valuestring || !*content->valuestring)
        return;
    const std::string text = cutUtf8(content->valuestring, kBodyLimit);
    std::vector<char> buffer(text.begin(), text.end());
    // The vector holds only the text's bytes, so the terminating zero is added by hand.
    buffer.push_back('\0');
    // A failure costs only the body, not the entry. The warning reads the title from the record,
    // so the title has to be set before addBody runs.
    if (com_WriteNotes(&record, buffer.data(), workDir.c_str()) != 1)
        com_Log("QP Warning: the body of calendar entry \"%s\" cannot be kept, the entry goes without it",
                std::string(record::text(record.Fields.Title)).c_str());
}

} // namespace

// The record is filled as the parse goes, so after a problem it may hold some fields already; a
// caller has to check the problem before using it.
GraphEventRead ParseGraphEvent(const EwsState &state, const cJSON *event, MessageRecord &record,
                               const std::string &workDir) {
    GraphEventRead read;
    if (!cJSON_IsObject(event)) {
        read.problem = "the answer is no JSON object";
        return read;
    }
    ItemFields &f = record.Fields;
    read.id = stringMember(event, "id", kIdLimit);
    (void)record::setText(f.Title, stringMember(event, "subject", kTitleLimit));
    f.ReminderSet = cJSON_IsTrue(member(event, "isReminderOn")) ? 1 : 0;
    if (const cJSON *minutes = member(event, "reminderMinutesBeforeStart");
        cJSON_IsNumber(minutes) && minutes->valuedouble >= 0 && minutes->valuedouble <= 10'000'000)
        f.ReminderPeriod = minutes->valueint;
    addCategories(f, member(event, "categories"));
    const std::string importance = stringMember(event, "importance", kTextLimit);
    // "normal", a missing value and unknown words all give 1.
    f.Importance = importance == "high" ? 2 : importance == "low" ? 0 : 1;
    // Only "private" sets the flag; "personal" and "confidential" leave it untouched.
    if (stringMember(event, "sensitivity", kTextLimit) == "private")
        f.Private = 1;
    const std::string showAs = stringMember(event, "showAs", kTextLimit);
    // Whatever is not listed gives 2, so "busy", "workingElsewhere" and a missing value come out
    // the same.
    f.BusyStatus = showAs == "free" ? 0 : showAs == "tentative" ? 1 : showAs == "oof" ? 3 : 2;
    // The start is the one date an entry cannot do without; the result of reading the end is
    // ignored below.
    if (!eventTime(event, "start", f.StartDate)) {
        read.problem = "it has no readable start";
        return read;
    }
    (void)eventTime(event, "end", f.EndDate);
    (void)record::setText(f.Location, stringMember(member(event, "location"), "displayName", kTextLimit));
    addBody(record, member(event, "body"), workDir);
    if (cJSON_IsTrue(member(event, "isAllDay"))) {
        f.ApptType = 2;
        f.AllDay = 1;
    }
    const cJSON *attendees = member(event, "attendees");
    addAttendees(state, record, attendees);
    // The organizer is stored only for the user's own event with at least one attendee; a missing
    // list counts as size 0. It is added after the attendees, as a To recipient with status 1, the
    // same as accepted.
    if (cJSON_IsTrue(member(event, "isOrganizer")) && cJSON_GetArraySize(attendees) > 0) {
        const cJSON *organizer = member(member(event, "organizer"), "emailAddress");
        const std::string name = stringMember(organizer, "name", kTextLimit);
        const std::string address = stringMember(organizer, "address", kTextLimit);
        (void)record::setText(f.OrganizerName, name);
        (void)record::setText(f.OrganizerAddress, address);
        save_ews_recipient(state, RecipTo, record, name, address, 1);
    }
    const cJSON *recurrence = member(event, "recurrence");
    // The pointer leads into the caller's JSON tree, so that tree must outlive the result. A
    // recurrence without a pattern object is not reported.
    if (cJSON_IsObject(member(recurrence, "pattern")))
        read.recurrence = recurrence;
    read.hasAttachments = cJSON_IsTrue(member(event, "hasAttachments"));
    return read;
}

} // namespace qp::ews
