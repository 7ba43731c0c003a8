// ReadCalendarItem: one EWS calendar entry as a calendar record.
#include "connectors/ews/calendar_item.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/attachment_fetch.h"
#include "connectors/ews/attendee_lists.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/calendar_recurrence.h"
#include "connectors/ews/delete_after_read.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_recipient.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/xml_dates.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "toolkit/timezone_names.h"

namespace qp::ews {
namespace {

// Longest answer read: an entry's attachments come by GetAttachment, so
// its answer is small; a larger one is no entry this reader can carry.
constexpr std::size_t kAnswerLimit = 16 * 1024 * 1024;
constexpr std::size_t kBodyLimit = 16383;
constexpr int kRecipOrganizer = 31;

// Appends to `text`, so it should come in empty. The size is tested before each piece is added; on
// failure the pieces read so far stay in `text`.
bool readWhole(const std::string &path, std::string &text) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return false;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        if (text.size() + got > kAnswerLimit)
            return false;
        text.append(buffer, got);
    }
    return !std::ferror(file.get());
}

// `found` tells an element that is missing from one that is there but empty, which the returned
// text alone cannot show.
std::string value(std::string_view text, std::string_view name, std::size_t limit, bool *found = nullptr) {
    std::string out;
    const int got = ReadElementValue(text, name, out, limit);
    if (found)
        *found = got != 0;
    return out;
}

// Any value but "true", in whatever letter case, counts as false, even "1".
bool isTrue(std::string_view text, std::string_view name) { return equalsNoCase(value(text, name, 60), "true"); }

// The global object id's bytes as lower-case hexadecimal.
std::string globalObjectIdHex(std::string base64) {
    const std::size_t length = Base64DecodeInPlace(base64);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < length && i < base64.size(); ++i) {
        // High half first: the byte 0x4A becomes "4a".
        const auto byte = static_cast<unsigned char>(base64[i]);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// The Id of the entry's own (first) ItemId.
std::string firstItemId(std::string_view text) {
    const std::size_t at = text.find("<t:ItemId");
    if (at == std::string_view::npos)
        return "";
    // Skips the nine characters of "<t:ItemId"; the 4 added below covers "Id=" and the opening
    // quote. In <t:ItemId Id="AAk"/> the tag is at 0, "Id=" at 10, the value at 14 and its closing
    // quote at 17, giving "AAk".
    const std::size_t id = text.find("Id=", at + 9);
    if (id == std::string_view::npos || id + 4 > text.size())
        return "";
    const std::size_t start = id + 4;
    const std::size_t end = text.find('"', start);
    return end == std::string_view::npos ? "" : std::string(text.substr(start, end - start));
}

// Many fields are written only when their element says so and are never reset, so the record must
// come in with its defaults. `problem` receives the first date fault found; the other fields are
// filled all the same.
void fillFields(std::string_view text, MessageRecord &record, std::string &problem) {
    ItemFields &f = record.Fields;
    (void)record::setText(f.Title, value(text, "Subject", 256));
    (void)record::setText(f.Location, value(text, "Location", 256));
    std::string zone = value(text, "TimeZone", 120);
    // "(GMT+01:00) Europe/Berlin" is cut after the first blank to "Europe/Berlin". A display name
    // without a slash, such as "(GMT+01:00) Berlin", goes whole to GmtDisplayToZoneName.
    if (zone.rfind("(GMT", 0) == 0 && zone.find('/') != std::string::npos)
        zone = zone.substr(zone.find(' ') == std::string::npos ? zone.size() : zone.find(' ') + 1);
    (void)toolkit::GmtDisplayToZoneName(zone);
    (void)record::setText(f.TimeZoneName, zone);
    std::string uid = value(text, "UID", 127);
    // Without a UID element the UID is made from extended property "3", written as hexadecimal.
    if (uid.empty()) {
        std::string id;
        if (ReadExtendedProperty(text, "3", id))
            uid = globalObjectIdHex(id);
    }
    (void)record::setText(f.UID, uid);
    std::string property;
    if (ReadExtendedProperty(text, "4023", property))
        (void)record::setText(f.SenderPrincipal, property);
    if (ReadExtendedProperty(text, "SkypeTeamsMeetingUrl", property))
        (void)record::setText(f.OtherStreet, property);
    bool found = false;
    const std::string start = value(text, "Start", 60, &found);
    if (!found)
        problem = "it has no start time";
    else if (FILETIME date{}; ParseXmlDate(start, date, false))
        f.StartDate = date;
    else
        problem = "its start \"" + start + "\" is no date";
    const std::string end = value(text, "End", 60, &found);
    // A missing end is accepted and gives an entry of no length. An unreadable end is a problem,
    // but it does not replace one already noted for the start.
    if (!found)
        f.EndDate = f.StartDate;
    else if (FILETIME date{}; ParseXmlDate(end, date, false))
        f.EndDate = date;
    else if (problem.empty())
        problem = "its end \"" + end + "\" is no date";
    if (isTrue(text, "IsAllDayEvent"))
        f.AllDay = 1;
    if (isTrue(text, "ReminderIsSet")) {
        f.ReminderSet = 1;
        f.ApptType = 4;
        f.ReminderPeriod = std::atoi(value(text, "ReminderMinutesBeforeStart", 60).c_str());
    }
    // Stands after the reminder block on purpose of the result: a meeting with a reminder ends
    // with ApptType 3, not 4, while ReminderSet and ReminderPeriod stay.
    if (isTrue(text, "IsMeeting"))
        f.ApptType = 3;
    if (isTrue(text, "IsOnlineMeeting"))
        f.IsOnlineMeeting = 1;
    if (isTrue(text, "IsResponseRequested"))
        f.ResponseRequested = 1;
    const std::string proposal = value(text, "AllowNewTimeProposal", 60, &found);
    // A missing element means that proposals are allowed; one that is present must say "true".
    f.AllowNewTimeProposal = !found || equalsNoCase(proposal, "true") ? 1 : 0;
    const std::string response = value(text, "MyResponseType", 60);
    if (equalsNoCase(response, "Accept"))
        f.MyResponse = 1;
    else if (equalsNoCase(response, "Tentative"))
        f.MyResponse = 3;
    else if (equalsNoCase(response, "NoResponseReceived"))
        f.MyResponse = 4;
    std::string busy = value(text, "LegacyFreeBusyStatus", 60);
    if (busy.empty())
        busy = value(text, "LegacyFreeBusyType", 60);
    // 2 is the value for an entry that names no status or one not listed below, so it is set
    // before the comparisons.
    f.BusyStatus = 2;
    if (equalsNoCase(busy, "Tentative"))
        f.BusyStatus = 1;
    else if (equalsNoCase(busy, "Free"))
        f.BusyStatus = 0;
    else if (equalsNoCase(busy, "OOF"))
        f.BusyStatus = 3;
    if (equalsNoCase(value(text, "Sensitivity", 60), "Private"))
        f.Private = 1;
    const std::string importance = value(text, "Importance", 60);
    if (equalsNoCase(importance, "High"))
        f.Importance = 2;
    else if (equalsNoCase(importance, "Low"))
        f.Importance = 0;
}

// Adds the organizer as a recipient when the entry has recipients and none
// of them is the organizer.
void addMissingOrganizer(const EwsState &state, MessageRecord &record) {
    // Relies on the organizer fields and the recipient list, so it runs after ReadOrganizer and
    // the three ReadAttendees calls. A recipient equal in either address or name counts as the
    // organizer.
    ItemFields &f = record.Fields;
    const std::string name(record::text(f.OrganizerName)), address(record::text(f.OrganizerAddress));
    if (f.RecipientCount <= 0 || (name.empty() && address.empty()))
        return;
    for (int i = 0; i < f.RecipientCount && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (r && (record::text(r->Address) == address || record::text(r->Name) == name))
            return;
    }
    save_ews_recipient(state, kRecipOrganizer, record, name, address, 1);
}

// HardDelete removes the entry without moving it to Deleted Items, and SendToNone keeps the server
// from mailing cancellations to the attendees. A failure is only logged; read.deleted then stays
// unset.
void deleteEntry(EwsState &state, const std::string &id, const std::string &workDir, CalendarItemRead &read) {
    const std::string answer = workDir + "caldel.tmp";
    const std::string body = "<ItemIds>\n<t:ItemId Id = \"" + htmlEscaped(id) + "\" />\n</ItemIds>\n";
    const int posted = SoapRequest(
        state, "DeleteItem", "DeleteType=\"HardDelete\" SendMeetingCancellations=\"SendToNone\"", body, answer, "", "");
    std::string code;
    // The HTTP status alone is not enough, since EWS can report a failed delete inside a 200
    // answer.
    if (posted && state.transport.gHTTPResponse == 200 && GetEwsResponseCode(answer, code) == 0) {
        com_Log("QP Info: deleted calendar entry");
        read.deleted = true;
    } else {
        // The code is still empty when the test above stopped before reading the answer; it is
        // fetched here for the log line.
        if (code.empty())
            (void)GetEwsResponseCode(answer, code);
        com_Log("QP Warning: cannot delete calendar entry, response is: %s", code.c_str());
    }
    std::remove(answer.c_str());
}

} // namespace

CalendarItemRead ReadCalendarItem(EwsState &state, const std::string &path, MessageRecord &record,
                                  const std::string &workDir) {
    CalendarItemRead read;
    std::string text;
    if (!readWhole(path, text))
        return read;
    // Set as soon as the answer is read. Later faults do not change it; they are told in
    // read.problem, where the first one stays.
    read.result = 1;
    const std::string id = state.settings.deleteMsg ? firstItemId(text) : std::string();
    // These two elements describe other meetings, with subjects and times of their own. They have
    // to go before the fields are read, because values are looked up by element name over the
    // whole text.
    RemoveXmlElement(text, "AdjacentMeetings");
    RemoveXmlElement(text, "ConflictingMeetings");
    fillFields(text, record, read.problem);
    std::string comment;
    (void)ReadExtendedProperty(text, "3004", comment);
    const std::string body = value(text, "Body BodyType=\"Text\"", kBodyLimit);
    if (!body.empty()) {
        // com_WriteNotes is given a writable, zero-terminated copy.
        std::vector<char> notes(body.begin(), body.end());
        notes.push_back('\0');
        (void)com_WriteNotes(&record, notes.data(), workDir.c_str());
    }
    RecurrenceProblem recurrence;
    (void)ReadRecurrence(text, record, recurrence);
    // A fault in the start or end outranks one in the recurrence, and both outrank a failed
    // attachment.
    if (read.problem.empty() && recurrence.any())
        read.problem = recurrence.text;
    (void)ReadCategories(text, record);
    (void)ReadOrganizer(text, record);
    (void)ReadAttendees(state, AttendeeList::Required, text, record);
    (void)ReadAttendees(state, AttendeeList::Optional, text, record);
    (void)ReadAttendees(state, AttendeeList::Resources, text, record);
    if (FetchItemAttachments(state, text, record) != 0 && read.problem.empty())
        read.problem = "an attachment could not be fetched";
    addMissingOrganizer(state, record);
    // The answer can be up to 16 MB and is no longer needed; its memory is released before the
    // exceptions are read, which start from `path`.
    text.clear();
    text.shrink_to_fit();
    if (record.Fields.RecurType != 0)
        read.occurrences = ReadOccurrenceExceptions(state, record, path, workDir);
    // Deletion comes last because the attachments are fetched from the server and need the entry
    // there. It takes the setting, an id, a date check of 1 and the marker in extended property
    // "3004"; if one is lacking, the entry stays. dateCheck is filled only on this path.
    if (state.settings.deleteMsg && !id.empty()) {
        const FILETIME start = record.Fields.StartDate;
        read.dateCheck = com_Check_MaxCalDate(&start);
        if (read.dateCheck == 1 && carriesMigratedMarker(comment))
            deleteEntry(state, id, workDir, read);
    }
    return read;
}

} // namespace qp::ews
