// WriteCals.
#include "connectors/amz/calendar_writer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "connectors/amz/calendar_rendering.h"
#include "connectors/amz/item_body.h"
#include "connectors/amz/item_creation.h"
#include "connectors/amz/mail_writer.h"
#include "connectors/amz/occurrence_changes.h"
#include "connectors/amz/recurrence_request.h"
#include "connectors/amz/soap_request.h"
#include "connectors/ews/ews_recurrence_writer.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_bundle.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_state.h"

namespace qp::amz {

namespace {

// Turns one calendar record into a CreateItem request file, sends it and then completes the new
// item. WriteCals fills the request either with single fields (calendarFieldsXml) or with
// iCalendar content (writeIcalendarContent); the id in the answer then drives the attachments, the
// meeting mark and the occurrence changes, in that order. The record is working data: field mode
// leaves all-day dates converted to UTC in it and may add a text part, while the iCalendar way
// puts the fields back after rendering. Options and the debug copy counter come from the shared
// state.
constexpr int kEventWritten = 1;
// Property ids are unique only within their set, so the all-day mark in calendarFieldsXml names
// this set together with id 33301.
constexpr const char *kAppointmentSet = "00062002-0000-0000-C000-000000000046";

// Errors are dropped, so a file that was never made is no problem; the failure paths rely on this.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A folder that cannot be made is not reported here. The copy into it then fails, and the callers
// ignore that too, so debug output never stops an event.
std::string debugFolder(const AmzState &state) {
    const std::string folder = state.logon.gLogDir + "debug/" + state.settings.gDebugName + "/";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// Overwriting is asked for because copy_file otherwise fails on an existing target, and a copy
// number used in an earlier run would keep its old content.
bool debugCopy(const std::string &from, const std::string &to) {
    std::error_code failed;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, failed);
    return !failed;
}

// The sum is made in signed numbers because `minutes` may be negative, as gBias is for zones east
// of Greenwich; the result goes back to unsigned ticks.
FILETIME plusMinutes(const FILETIME &date, std::int64_t minutes) {
    return platform::fromTicks(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(platform::toTicks(date)) +
                                   minutes * static_cast<std::int64_t>(platform::kTicksPerMinute)));
}

// The numbers are those ReadAttendees stores as status. 0 and any unlisted number give "No
// response".
const char *responseWord(int status) {
    switch (status) {
    case 1: return "Accepted";
    case 2: return "Declined";
    case 3: return "Tentative";
    default: return "No response";
    }
}

// 2 and any unlisted number become "Busy", so an unknown status blocks the time instead of showing
// it as free.
const char *busyWord(int status) {
    switch (status) {
    case 0: return "Free";
    case 1: return "Tentative";
    case 3: return "OOF";
    default: return "Busy";
    }
}

// Recipients of every type count, so a record whose only recipient is the organizer (type 31) is a
// meeting too, although attendeesXml writes no element for it.
bool hasRecipients(const MessageRecord &record) { return record.Fields.RecipientCount > 0; }

// An empty name or address leaves its element out instead of sending an empty one. Only the
// required form carries a routing type and a response type.
std::string attendee(const RecipientRecord &r, bool required) {
    std::string xml = "<t:Attendee>\n<t:Mailbox>\n";
    if (r.Name[0])
        xml += "<t:Name>" + ews::xmlText(record::text(r.Name)) + "</t:Name>\n";
    if (r.Address[0])
        xml += "<t:EmailAddress>" + ews::xmlText(record::text(r.Address)) + "</t:EmailAddress>\n";
    if (required)
        return xml + "<t:RoutingType>SMTP</t:RoutingType>\n</t:Mailbox>\n<t:ResponseType>Unknown</t:ResponseType>\n"
                     "</t:Attendee>\n";
    return xml + "</t:Mailbox>\n</t:Attendee>\n";
}

// The field-mode content of the t:CalendarItem, from its subject to the
// series' zone elements.
std::string calendarFieldsXml(AmzState &state, MessageRecord &record, std::FILE *request, const std::string &workDir,
                              bool withAttendees, std::uint64_t now) {
    // Subject, sensitivity and body go straight into the file, while the rest is collected and
    // returned for WriteCals to write after them. An element that belongs before the body must
    // therefore be printed to `request`, not added to `xml`.
    ItemFields &f = record.Fields;
    std::fprintf(request, "<t:Subject>%s</t:Subject>\n", ews::xmlText(record::text(f.Title)).c_str());
    if (f.Private != 0)
        std::fputs("<t:Sensitivity>Private</t:Sensitivity>\n", request);
    // This has to come before WriteTextBody, or the responses would miss the request. A failure is
    // only warned about: the event is still created, without the added text.
    if (state.settings.d207 && hasRecipients(record) && !AppendAttendeeResponses(record, workDir))
        com_Log("QP Warning: cannot add the attendee responses to the body of event (%s)",
                ews::xmlText(record::text(f.Title)).c_str());
    (void)WriteTextBody(request, record, workDir);
    std::string xml = ews::categoriesXml(record::text(f.Categories), false);
    const int priority = f.Priority;
    xml += std::string("<t:Importance>") +
           (priority == 2   ? "High"
            : priority == 0 ? "Low"
                            : "Normal") +
           "</t:Importance>\n";
    // A reminder is kept only for an event that starts after `now`, so old events do not raise
    // overdue reminders. With a period of 15, a start tomorrow gives 15 minutes and a start
    // yesterday gives ReminderIsSet false. The test uses the start before any all-day conversion.
    const FILETIME startDate = f.StartDate;
    if (f.ReminderPeriod != 0 && platform::toTicks(startDate) > now)
        xml += "<t:ReminderMinutesBeforeStart>" + std::to_string(static_cast<int>(f.ReminderPeriod)) +
               "</t:ReminderMinutesBeforeStart>\n";
    else
        xml += "<t:ReminderIsSet>false</t:ReminderIsSet>\n";
    if (f.AllDay != 0 || f.ApptType == 2) {
        xml += "<t:ExtendedProperty>\n<t:ExtendedFieldURI PropertySetId=\"" + std::string(kAppointmentSet) +
               "\" PropertyId=\"33301\" PropertyType=\"Boolean\" />\n<t:Value>true</t:Value>\n"
               "</t:ExtendedProperty>\n";
        // An all-day entry with equal dates gets a length of one day first: 10 June to 10 June
        // becomes 10 June to 11 June. After that each date is converted by itself, so a change to
        // or from daylight saving time between them is respected.
        FILETIME start = f.StartDate, end = f.EndDate;
        if (platform::toTicks(end) == platform::toTicks(start))
            end = plusMinutes(end, 1440);
        AllDayToUtc(state, start);
        AllDayToUtc(state, end);
        // The converted dates are stored in the record, not just used for the text: Start and End
        // below, recurrenceXml and later WriteOccurrenceChanges all work from them.
        f.StartDate = start;
        f.EndDate = end;
    }
    xml += ews::extendedPropertyXml("0x3004", "String", ews::xmlText(MigratedMarkerComment));
    // EWS expects the elements in schema order: those common to all items, up to the extended
    // properties, come before the calendar's own, which begin here. Moving a line can make the
    // server refuse the request.
    xml += "<t:Start>" + ews::ewsUtcTime(FILETIME(f.StartDate)) + "</t:Start>\n<t:End>" +
           ews::ewsUtcTime(FILETIME(f.EndDate)) + "</t:End>\n";
    xml += std::string("<t:LegacyFreeBusyStatus>") + busyWord(f.BusyStatus) + "</t:LegacyFreeBusyStatus>\n";
    xml += "<t:Location>" + ews::xmlText(record::text(f.Location)) + "</t:Location>\n";
    if (withAttendees)
        xml += attendeesXml(state, record);
    if (f.RecurType != 0)
        xml += recurrenceXml(state, record);
    return xml;
}

// SetItemField names the property twice, once as the path to change and once inside the item
// holding the new value. Both places use the same `uri` text so that they cannot differ.
std::string meetingStateBody(const std::string &id, const std::string &changeKey) {
    const std::string uri = "<t:ExtendedFieldURI DistinguishedPropertySetId = \"Meeting\" PropertyId = \"33303\" "
                            "PropertyType = \"Long\" />\n";
    return "<ItemChanges>\n<t:ItemChange>\n<t:ItemId Id=\"" + ews::xmlText(id) + "\" ChangeKey=\"" +
           ews::xmlText(changeKey) + "\" />\n<t:Updates>\n<t:SetItemField>\n" + uri +
           "<t:Message>\n<t:ExtendedProperty>\n" + uri +
           "<t:Value>1</t:Value>\n</t:ExtendedProperty>\n</t:Message>\n</t:SetItemField>\n</t:Updates>\n"
           "</t:ItemChange>\n</ItemChanges>\n";
}

// Failures here are logged and nothing is returned, because the event already exists and still
// counts as written. The request and answer files are temporary.
void markAsMeeting(AmzState &state, const std::string &workDir, const std::string &id, const std::string &changeKey) {
    const std::string bodyPath = workDir + "attendees.xml", answerPath = workDir + "attendees-out.xml";
    std::FILE *body = std::fopen(bodyPath.c_str(), "wb");
    const bool written = body && std::fputs(meetingStateBody(id, changeKey).c_str(), body) >= 0;
    // Buffered text may reach the disk only at closing, so a failed fclose means an incomplete
    // body. The file must also be closed before SoapRequest is given its path.
    if (body && std::fclose(body) != 0) {
        com_Log("QP Warning: unable to set Appointment State, cannot write %s", bodyPath.c_str());
        removeFile(bodyPath);
        return;
    }
    if (!written) {
        com_Log("QP Warning: unable to set Appointment State, cannot write %s", bodyPath.c_str());
    } else if (SoapRequest(state, "UpdateItem", "ConflictResolution=\"AutoResolve\" MessageDisposition=\"SaveOnly\" ",
                           "", answerPath, bodyPath, "") != 1) {
        com_Log("QP Warning: unable to set Appointment State, http error %d", state.transport.gHTTPResponse);
    } else {
        // A request that went through can still be refused inside the answer, so the response
        // codes are checked as well; the first one other than NoError is logged.
        for (const std::string &code : ews::GetEwsResponseCodes(answerPath))
            if (code != "NoError") {
                com_Log("QP Warning: unable to set Appointment State, response code %s", code.c_str());
                break;
            }
    }
    removeFile(bodyPath);
    removeFile(answerPath);
}

// The record's own values, kept while the iCalendar rendering changes its
// dates and title for the text it writes.
class RecordDates {
public:
    explicit RecordDates(MessageRecord &record) : record_(record), fields_(record.Fields) {
        for (int i = 0; i < record.Fields.BreakoutCount && i < RecordBreakoutSlots; ++i)
            if (const BreakoutRecord *b = record.Breakouts[i])
                breakouts_.push_back({b->OriginalDate, b->Start, b->End});
    }
    ~RecordDates() {
        record_.Fields = fields_;
        for (std::size_t i = 0; i < breakouts_.size(); ++i)
            if (BreakoutRecord *b = record_.Breakouts[i]) {
                b->OriginalDate = breakouts_[i][0];
                b->Start = breakouts_[i][1];
                b->End = breakouts_[i][2];
            }
    }
    // A copy would write the kept values back a second time when it is destroyed, perhaps over
    // later changes, so copying is ruled out.
    RecordDates(const RecordDates &) = delete;
    RecordDates &operator=(const RecordDates &) = delete;

private:
    // Held by reference, so the record must outlive this object.
    MessageRecord &record_;
    ItemFields fields_;
    std::vector<std::array<FILETIME, 3>> breakouts_;
};

// The attendee setting on for the rendering, its earlier value back after
// it, also when the rendering fails.
class AttendeesOn {
public:
    // The earlier value is taken in the initializer list, before the body sets true. Read after
    // that it would be true, and the setting would stay on for good.
    explicit AttendeesOn(bool &setting) : setting_(setting), earlier_(setting) { setting_ = true; }
    ~AttendeesOn() { setting_ = earlier_; }
    AttendeesOn(const AttendeesOn &) = delete;
    AttendeesOn &operator=(const AttendeesOn &) = delete;

private:
    bool &setting_;
    bool earlier_;
};

// The record rendered as one iCalendar object into "icsfile.tmp" and
// written as the item's only content (MimeContent, Base64 without line
// breaks); the file is removed. False, with a warning naming the event,
// when the file cannot be made or read.
bool writeIcalendarContent(AmzState &state, MessageRecord &record, std::FILE *request, const std::string &workDir) {
    const std::string title = ews::xmlText(record::text(record.Fields.Title));
    const std::string icsPath = workDir + "icsfile.tmp";
    std::string ics;
    {
        // The inner block ends both guards as soon as the text exists, so the file work below and
        // the later steps of WriteCals see the record's own title again.
        RecordDates kept(record);
        // RenderCalendarEntry copies d211 into its settings, so it must be on before the call. It
        // is forced on whatever the user chose, since this text is the only way the attendees get
        // into the item.
        AttendeesOn attendees(state.settings.d211);
        RenderCalendarEntry(state, record, workDir, ics);
    }
    std::FILE *file = std::fopen(icsPath.c_str(), "wb");
    const bool written = file && std::fwrite(ics.data(), 1, ics.size(), file) == ics.size();
    // The order of the tests matters: fclose comes before `written`, so the file is closed after a
    // short write too, and a missing file is never closed.
    if (!file || std::fclose(file) != 0 || !written) {
        com_Log("QP Warning: cannot make %s for event (%s): %s", icsPath.c_str(), title.c_str(), std::strerror(errno));
        removeFile(icsPath);
        return false;
    }
    // Copied now because the file is removed below. The counter has not moved yet, so the .ics and
    // the request's .xml copy carry the same number.
    if (state.settings.calDebug)
        (void)debugCopy(icsPath, debugFolder(state) + "cal-in" + std::to_string(state.writer.contactCopies) + ".ics");
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    // The line-break setting belongs to the shared toolkit state, so it is switched off for this
    // one encoding and put back directly afterwards; other Base64 output keeps its form.
    const bool lineBreaks = toolkit.settings.Base64LineBreaks;
    toolkit.settings.Base64LineBreaks = false;
    std::fputs("<t:MimeContent CharacterSet=\"UTF-8\">", request);
    const bool encoded = toolkit::writeFileAsBase64(toolkit, icsPath, request);
    toolkit.settings.Base64LineBreaks = lineBreaks;
    std::fputs("</t:MimeContent>\n", request);
    removeFile(icsPath);
    // By now the element already stands in the request, whole or not, so on false WriteCals throws
    // the entire request file away.
    if (!encoded)
        com_Log("QP Warning: cannot read %s for event (%s)", icsPath.c_str(), title.c_str());
    return encoded;
}

} // namespace

// With gBias 300, a value whose local date is 10 January 15:30 is cut to 10 January 00:00 and
// becomes 05:00 UTC. In summer, with a gDstOffset of -60, the same steps give 04:00 UTC.
void AllDayToUtc(const AmzState &state, FILETIME &value) {
    std::uint64_t local = platform::toTicks(ews::machineLocalDate(value));
    // Ticks count from a midnight, so the remainder of a division by one day is the time of day,
    // and taking it off leaves midnight.
    local -= local % platform::kTicksPerDay;
    FILETIME moment = plusMinutes(platform::fromTicks(local), state.logon.gBias);
    // Daylight saving is judged on the moment after gBias was added, not on the bare local
    // midnight.
    if (com_DateIsDST(&moment, nullptr))
        moment = plusMinutes(moment, state.settings.gDstOffset);
    value = moment;
}

// Without the check for an empty user, a record with no organizer name or address would match an
// empty logon name and pass as the user's own.
bool userIsOrganizer(const AmzState &state, const MessageRecord &record) {
    const std::string &user = state.logon.gOrigEWSUser;
    return !user.empty() && (equalsNoCase(record::text(record.Fields.OrganizerName), user) ||
                             equalsNoCase(record::text(record.Fields.OrganizerAddress), user));
}

// Two texts are collected because the record may mix the types in any order, while the request
// needs one list for each, the required one first.
std::string attendeesXml(const AmzState &state, const MessageRecord &record) {
    std::string required, optional;
    const int count = record.Fields.RecipientCount;
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        // The address is compared only when there is one; otherwise an attendee without an address
        // would equal an empty logon user and be dropped.
        if (!r || (r->Address[0] && equalsNoCase(record::text(r->Address), state.logon.gOrigEWSUser)) ||
            equalsNoCase(record::text(r->Name), "Unknown"))
            continue;
        // Other types, such as the organizer's 31, match neither branch and are left out.
        if (r->Type == 3)
            required += attendee(*r, true);
        else if (r->Type == 11)
            optional += attendee(*r, false);
    }
    std::string xml;
    if (!required.empty())
        xml += "<t:RequiredAttendees>\n" + required + "</t:RequiredAttendees>\n";
    if (!optional.empty())
        xml += "<t:OptionalAttendees>\n" + optional + "</t:OptionalAttendees>\n";
    return xml;
}

// The text goes to the end of the first text part's file, and the part's Size is kept in step.
// Each call appends again, so it may run only once per record.
bool AppendAttendeeResponses(MessageRecord &record, const std::string &workDir) {
    ItemFields &f = record.Fields;
    int index = -1;
    for (int i = 0; i < f.PartCount && i < RecordMaxParts; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartText) {
            index = i;
            break;
        }
    if (index < 0) {
        const int next = f.PartCount;
        // The file is opened for appending below, so a leftover from an earlier message under the
        // same name would end up in this body; it is removed first.
        removeFile(record::partFileName(workDir, f.MessageNumber, next));
        // The new part is expected in slot `next`, which is looked at only after com_AllocPart has
        // reported 1.
        if (com_AllocPart(&record) != 1 || !record.Parts[next])
            return false;
        record.Parts[next]->Kind = PartText;
        record::setText(record.Parts[next]->Name, "Message Text");
        record.Parts[next]->Size = 0;
        f.PartCount = next + 1;
        index = next;
    }
    const std::string path = record::partFileName(workDir, f.MessageNumber, index);
    std::FILE *out = std::fopen(path.c_str(), "ab");
    if (!out)
        return false;
    // The first line break ends a body line that may lack one, the second leaves a blank line
    // before the heading.
    std::string text = std::string("\r\n\r\n") + kAttendeeResponsesHeading + "\r\n";
    // Recipients of all types are listed, so an organizer stored with type 31 and status 1 appears
    // as "Accepted".
    for (int i = 0; i < f.RecipientCount && i < RecordRecipientSlots; ++i)
        if (const RecipientRecord *r = record.Recipients[i])
            text += std::string(record::text(r->Address)) + " (" + responseWord(r->Status) + ")\r\n";
    const bool written = std::fputs(text.c_str(), out) >= 0;
    if (std::fclose(out) != 0 || !written)
        return false;
    // Size grows only once the file is closed without error. The file is opened in binary mode, so
    // no line break is translated and the text's length is exactly the number of bytes added.
    record.Parts[index]->Size += static_cast<std::uint32_t>(text.size());
    return true;
}

// Until CreateItem is sent, a failure leaves nothing on the server. Once the new id is known the
// result is 1, whatever becomes of the attachments, the meeting mark or the occurrences.
int WriteCals(AmzState &state, MessageRecord &record, const std::string &workDir) {
    ItemFields &f = record.Fields;
    const std::uint64_t now = platform::clock().nowTicks();
    const std::string title = ews::xmlText(record::text(f.Title));
    if (state.switches.debug) {
        com_Log("debug: at WorkMail WriteCals, event=%s, location=%s, Reminder_Period=%d, Recur=%d, breakouts=%d",
                title.c_str(), ews::xmlText(record::text(f.Location)).c_str(), static_cast<int>(f.ReminderPeriod),
                static_cast<int>(f.RecurType), static_cast<int>(f.BreakoutCount));
        const FILETIME today = platform::fromTicks(now);
        const FILETIME start = f.StartDate;
        (void)com_LogFileTime("start date", &start);
        (void)com_LogFileTime("Today", &today);
    }
    ItemCreation creation;
    creation.requestPath = workDir + "cal-in.xml";
    creation.answerPath = workDir + "cal-out.xml";
    creation.name = title;
    creation.retryLine = "QP Info: retrying event";
    std::FILE *request = std::fopen(creation.requestPath.c_str(), "wb");
    if (!request) {
        com_Log("QP Warning: cannot create work file %s: %s", creation.requestPath.c_str(), std::strerror(errno));
        return kWriteMsgFailed;
    }
    std::fprintf(request,
                 "<SavedItemFolderId>\n<t:FolderId Id=\"%s\"/>\n</SavedItemFolderId>\n<Items>\n<t:CalendarItem>\n",
                 ews::xmlText(state.writer.gTargetFolderId).c_str());
    const bool meeting = hasRecipients(record);
    if (state.switches.debug)
        com_Log("debug: Organizer=%s <%s>, gOrigEWSUser=%s", f.OrganizerName, f.OrganizerAddress,
                state.logon.gOrigEWSUser.c_str());
    const bool organizer = userIsOrganizer(state, record);
    // Sending from here would make the logon user invite people to somebody else's meeting. The
    // skip returns "written", so the caller does not count it as a failure. An empty gOrigEWSUser
    // makes nobody the organizer, and then every meeting is skipped.
    if (state.settings.d207 && meeting && !organizer) {
        com_Log("Event (%s) skipped because user is not the organizer (%s <%s>)", title.c_str(),
                ews::xmlText(record::text(f.OrganizerName)).c_str(),
                ews::xmlText(record::text(f.OrganizerAddress)).c_str());
        std::fclose(request);
        return kEventWritten;
    }
    // An entry without recipients is written field by field even when d298 is on.
    const bool asIcalendar = state.settings.d298 && meeting;
    if (asIcalendar) {
        if (!writeIcalendarContent(state, record, request, workDir)) {
            std::fclose(request);
            removeFile(creation.requestPath);
            return kWriteMsgFailed;
        }
    } else {
        const bool withAttendees = state.settings.d207 || state.settings.d211 || organizer;
        std::fputs(calendarFieldsXml(state, record, request, workDir, withAttendees, now).c_str(), request);
    }
    std::fputs("</t:CalendarItem>\n</Items>\n", request);
    // The prints above are not checked one by one; the stream remembers an error, so flushing and
    // asking once covers them all. errno is saved at once because fclose may change it.
    const bool written = std::fflush(request) == 0 && !std::ferror(request);
    const int error = errno;
    if (std::fclose(request) != 0 || !written) {
        com_Log("QP Warning: cannot write work file %s: %s", creation.requestPath.c_str(), std::strerror(error));
        removeFile(creation.requestPath);
        return kWriteMsgFailed;
    }
    // With d207 a meeting that gets this far is the user's own. Everything else is created with
    // SendToNone, so attendees named in the item get no mail.
    const bool sendToAll = state.settings.d207 && meeting;
    creation.attributes =
        std::string("SendMeetingInvitations=\"") + (sendToAll ? "SendOnlyToAll" : "SendToNone") + "\"";
    if (state.settings.calDebug) {
        const std::string to = debugFolder(state) + "cal-in" + std::to_string(state.writer.contactCopies) + ".xml";
        com_Log("debug: copying calendar input to %s", to.c_str());
        (void)debugCopy(creation.requestPath, to);
        // The function holds references to local variables, so it may run only while WriteCals
        // does. Each run raises the counter: starting at 4, the request is cal-in4.xml and the
        // first answer cal-out4.xml, and a second run saves cal-out5.xml, so no answer replaces
        // another.
        creation.afterAttempt = [&] {
            (void)debugCopy(creation.answerPath,
                            debugFolder(state) + "cal-out" + std::to_string(state.writer.contactCopies) + ".xml");
            ++state.writer.contactCopies;
        };
    }
    const ItemCreated created = CreateItemWithRetries(state, creation);
    if (!created.answered) {
        com_Log("QP Warning: unable to create calendar event (%s), http result=%d", title.c_str(), created.status);
        removeFile(creation.requestPath);
        removeFile(creation.answerPath);
        return kWriteMsgFailed;
    }
    // An answer without an id is a failure whatever its code says, since every later step
    // addresses the item by that id.
    if (created.id.empty()) {
        com_Log("QP Warning: unable to add calendar item (%s), response code %s", title.c_str(), created.code.c_str());
        return kWriteMsgFailed;
    }
    AttachItemParts(state, record, workDir, created.id, created.changeKey);
    // Applies to iCalendar items as well as field items: only d207 and the recipients decide.
    if (!state.settings.d207 && meeting)
        markAsMeeting(state, workDir, created.id, created.changeKey);
    // iCalendar content carries the deleted and changed instances itself
    // (EXDATE, RECURRENCE-ID): a walk by original start would find them
    // gone or moved, and could take an instance moved onto another's
    // original start for that one.
    if (f.RecurType != 0 && f.BreakoutCount > 0 && !asIcalendar)
        (void)WriteOccurrenceChanges(state, record, workDir, created.id);
    return kEventWritten;
}

} // namespace qp::amz
