// The CalendarItem XML of the EWS calendar writer.
#include "connectors/ews/calendar_request.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "connectors/ews/body_element.h"
#include "connectors/ews/body_routines.h"
#include "connectors/ews/ews_recurrence_writer.h"
#include "connectors/ews/meeting_identity.h"
#include "connectors/ews/time_zone_names.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_translate.h"
#include "qp/migrated_marker.h"

namespace qp::ews {

namespace {

constexpr int kNotesSystem = 5;
// Source system number of an EWS source. Its all-day entries keep their UTC times and may bring
// their own zone id.
constexpr int kEwsSystem = 40;
constexpr const char *kAppointmentSet = "00062002-0000-0000-C000-000000000046";

std::string cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    // Steps back while the byte at the cut is a UTF-8 continuation byte. With a limit of 500 and a
    // two-byte character at 499 and 500, n drops to 499 and the whole character is left out.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n));
}

// Both arguments go in unchanged, so a value that may hold XML special characters must be escaped
// by the caller.
std::string extendedProperty(const std::string &attributes, const std::string &value) {
    return "<t:ExtendedProperty>\n<t:ExtendedFieldURI " + attributes + "/>\n<t:Value>" + value +
           "</t:Value>\n</t:ExtendedProperty>\n";
}

std::string utcText(const FILETIME &date) {
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(date, &st);
    char text[40];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

// An all-day date of a source other than EWS: the machine's local date at
// midnight, without a zone (the request's TimeZoneContext names it).
std::string localDayText(const FILETIME &date) {
    SYSTEMTIME st{};
    (void)platform::fileTimeToSystemTime(machineLocalDate(date), &st);
    char text[40];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT00:00:00", st.wYear, st.wMonth, st.wDay);
    return text;
}

bool isUnknownName(const RecipientRecord *r) { return equalsNoCase(record::text(r->Name), "Unknown"); }

// Only 2 and 0 have a meaning of their own; any other number is Normal.
const char *importance(int priority) { return priority == 2 ? "High" : priority == 0 ? "Low" : "Normal"; }

const char *busyText(int status) {
    switch (status) {
    case 0: return "Free";
    case 1: return "Tentative";
    case 3: return "OOF";
    // 2 and any status not listed count as Busy.
    default: return "Busy";
    }
}

std::string categoriesXml(std::string_view categories) {
    std::string out;
    std::size_t from = 0;
    // The test is "<=" so that a text ending in a separator gives one last empty piece, which is
    // dropped; `from` then passes the size and ends the loop. "Red; Blue" gives "Red" and "Blue",
    // the blank before "Blue" being trimmed.
    while (from <= categories.size()) {
        std::size_t end = categories.find_first_of(";,", from);
        if (end == std::string_view::npos)
            end = categories.size();
        std::string_view piece = categories.substr(from, end - from);
        while (!piece.empty() &&
               (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\r' || piece.front() == '\n'))
            piece.remove_prefix(1);
        if (!piece.empty())
            out += "<t:String>" + calendarEscaped(piece) + "</t:String>\n";
        from = end + 1;
    }
    // Without a usable category the whole element is left out rather than written empty.
    return out.empty() ? "" : "<t:Categories>\n" + out + "</t:Categories>\n";
}

// The translated rooms of the entry's location (/D313).
std::vector<std::string> locationInvitations(const EwsState &state, std::string_view location) {
    std::vector<std::string> rooms;
    std::size_t from = 0;
    // The limit counts rooms found, not pieces looked at; a piece without a translation is passed
    // over and uses up no place.
    while (from <= location.size() && static_cast<int>(rooms.size()) < kLocationInvitations) {
        std::size_t end = location.find(',', from);
        if (end == std::string_view::npos)
            end = location.size();
        const std::string piece(location.substr(from, end - from));
        char translated[QP_TRANSLATION_BUFFER] = "";
        if (!piece.empty() && com_TTLookup(piece.c_str(), translated) && translated[0] != '\0') {
            rooms.emplace_back(translated);
            if (state.settings.debug)
                com_Log("debug: sending invitation to location: %s", translated);
        }
        from = end + 1;
    }
    return rooms;
}

} // namespace

std::string calendarEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Going byte by byte is fine for UTF-8, whose multi-byte characters hold no ASCII bytes. Text
    // that is already escaped would be escaped again, so each value must pass through here exactly
    // once.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string calendarAttendeeXml(const RecipientRecord *r) {
    std::string out = "<t:Attendee>\n<t:Mailbox>\n";
    // The recipient must not be null; the request writer skips empty slots before it calls this.
    const std::string_view name = record::text(r->Name), address = record::text(r->Address);
    if (!name.empty())
        out += "<t:Name>" + calendarEscaped(name) + "</t:Name>\n";
    if (!address.empty())
        out += "<t:EmailAddress>" + calendarEscaped(address) + "</t:EmailAddress>\n";
    out += "</t:Mailbox>\n" + responseTypeXml(r->Status) + "</t:Attendee>\n";
    return out;
}

CalendarFacts calendarFacts(const EwsState &state, const MessageRecord *record) {
    CalendarFacts facts;
    const ItemFields &f = record->Fields;
    const std::string &user = state.logon.gEWSUser;
    const std::string_view name = record::text(f.OrganizerName), address = record::text(f.OrganizerAddress);
    // Without the test for an empty user, an entry with no organizer would match a logon with no
    // user name.
    facts.organizerMatch = !user.empty() && (equalsNoCase(name, user) || equalsNoCase(address, user));
    facts.actsAsOrganizer = facts.organizerMatch || state.logon.gSourceSystem == kNotesSystem;
    // The record's count may be larger than its slots, so it is held to them before it serves as
    // an index.
    const int count = std::min<int>(record::get(f.RecipientCount), RecordRecipientSlots);
    // This goes by the count alone: null slots and recipients named "Unknown" are included, unlike
    // in realAttendee.
    facts.hasRecipients = count > 0;
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record->Recipients[i];
        if (!r)
            continue;
        if ((r->Type == RecipTo || r->Type == RecipCc) && !isUnknownName(r))
            facts.realAttendee = true;
        // Rooms are counted only in the organizer's role, so resources above 0 implies
        // actsAsOrganizer. The request writer builds on that when it sends the rooms alone.
        if (facts.actsAsOrganizer && r->Type == RecipResource)
            ++facts.resources;
        if (facts.actsAsOrganizer && r->Type == RecipTo)
            ++facts.attendees;
    }
    if (facts.actsAsOrganizer)
        com_Log("QP Info: %s is meeting organizer, resources=%d, attendees=%d", std::string(address).c_str(),
                facts.resources, facts.attendees);
    // Invitations stay off unless /D207 or an EntryType of 1 asks for them and there are
    // recipients. Rooms turn them on by themselves, in the test after this one.
    if (facts.hasRecipients && (state.settings.d207 || f.EntryType == 1))
        facts.invitationMode = "SendOnlyToAll";
    if (facts.resources > 0)
        facts.invitationMode = "SendOnlyToAll";
    return facts;
}

// Text gathers in `xml` and is put into the file in stretches, because the body is written
// straight to the file between them. The facts are worked out once by the caller, while `pass`
// changes from one attempt to the next. A result other than Written means the file must not be
// sent.
CalendarRequest WriteCalendarRequest(EwsState &state, MessageRecord *record, const CalendarFacts &facts,
                                     const CalendarPass &pass, const std::string &path, const std::string &workDir,
                                     CalendarKey *key) {
    const EwsSettings &s = state.settings;
    ItemFields &f = record->Fields;
    // "wb" empties the file, so each pass starts afresh, and keeps line ends as they are written.
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        com_Log("QP Warning: cannot create work file %s: %s", path.c_str(), std::strerror(errno));
        return CalendarRequest::NoFile;
    }
    const FILETIME start = f.StartDate, end = f.EndDate;
    const bool allDay = f.AllDay != 0 || f.ApptType == 2;
    const int recurType = f.RecurType;
    const bool fromEws = state.logon.gSourceSystem == kEwsSystem;
    const std::uint64_t now = platform::clock().nowTicks();

    std::string xml = "<SavedItemFolderId>\n<t:FolderId Id=\"" + calendarEscaped(state.target.gTargetFolderId) +
                      "\"/>\n</SavedItemFolderId>\n<Items>\n<t:CalendarItem>\n";
    CalendarKey written;
    // The key holds the subject after the cut but before escaping. The cut comes first so that it
    // cannot fall inside an entity.
    written.subject = cut(record::text(f.Title), kCalendarTextLimit);
    xml += "<t:Subject>" + calendarEscaped(written.subject) + "</t:Subject>\n";
    if (f.Private != 0)
        xml += "<t:Sensitivity>Private</t:Sensitivity>\n";
    // What has been gathered must reach the file before WriteBodyElement adds the body, or the
    // elements would come out in the wrong order.
    std::fputs(xml.c_str(), file);
    xml.clear();
    // The list has to be in place before the body is written below. Adding it again on a later
    // pass would put it into the body twice.
    if (pass.first && facts.hasRecipients) {
        (void)AppendAttendeeList(state, record, facts.actsAsOrganizer ? 1 : 0, 1);
        (void)AppendAttendeeList(state, record, facts.actsAsOrganizer ? 1 : 0, 0);
    }
    // The plain text goes in when HTML is switched off for this pass or the HTML part could not be
    // written.
    if (!pass.html || !WriteBodyElement(file, record, PartHtml, "HTML", pass.filter, workDir))
        (void)WriteBodyElement(file, record, PartText, "Text", pass.filter, workDir);

    xml += categoriesXml(record::text(f.Categories));
    xml += std::string("<t:Importance>") + importance(f.Priority) + "</t:Importance>\n";
    // A single entry that has already begun gets no reminder. A series keeps its reminder even
    // with a past start, as later occurrences may still lie ahead.
    if (f.ReminderPeriod != 0 && (recurType != 0 || platform::toTicks(start) > now))
        xml += "<t:ReminderMinutesBeforeStart>" + std::to_string(static_cast<int>(f.ReminderPeriod)) +
               "</t:ReminderMinutesBeforeStart>\n";
    else
        xml += "<t:ReminderIsSet>false</t:ReminderIsSet>\n";
    // The logon is shared by all entries, so a zone left from an earlier one is cleared before
    // this entry sets its own.
    state.logon.gTimeZoneContext = false;
    state.logon.gEventZoneId.clear();
    if (allDay) {
        xml += extendedProperty(std::string("PropertySetId=\"") + kAppointmentSet +
                                    "\" PropertyId=\"33301\" PropertyType=\"Boolean\"",
                                "true");
        state.logon.gTimeZoneContext = true;
        // Only an EWS source supplies a zone id here; for other sources gEventZoneId stays empty
        // while the context flag is on.
        const std::string zone(record::text(f.TimeZoneName));
        if (fromEws && !zone.empty())
            state.logon.gEventZoneId = TimeZoneIdFromName(zone);
    }
    // The marker text is not escaped, so MigratedMarkerComment must stay free of XML special
    // characters.
    xml += extendedProperty("PropertyTag=\"0x3004\" PropertyType=\"String\"", MigratedMarkerComment);
    // The record carries the online meeting's address in OtherStreet. It is escaped because a web
    // address may hold an ampersand.
    const std::string_view teams = record::text(f.OtherStreet);
    if (!teams.empty() && !s.d330)
        xml += extendedProperty("PropertySetId=\"00020329-0000-0000-C000-000000000046\" "
                                "PropertyName=\"SkypeTeamsMeetingUrl\" PropertyType=\"String\"",
                                calendarEscaped(teams));
    // prepareMeetingUid works on the record itself, so the UID stays there after this request. The
    // key takes the global object id only when there is an organizer name; otherwise the look-up
    // goes by subject, start and end.
    if (s.d211 && facts.realAttendee) {
        const std::string uid = prepareMeetingUid(record);
        xml += meetingIdentityXml(uid, record::text(f.OrganizerName), record::text(f.OrganizerAddress));
        if (!record::text(f.OrganizerName).empty())
            written.globalObjectId = base64Unwrapped(globalObjectIdBytes(uid));
    }
    if (facts.realAttendee)
        xml += extendedProperty(std::string("PropertySetId=\"") + kAppointmentSet +
                                    "\" PropertyId=\"33303\" PropertyType=\"Integer\"",
                                facts.actsAsOrganizer ? "1" : "3");
    // An all-day start of 2024-03-04 23:00 UTC, on a machine one hour ahead of UTC, is written as
    // 2024-03-05T00:00:00. From an EWS source the same start goes out as 2024-03-04T23:00:00Z.
    written.start = allDay && !fromEws ? localDayText(start) : utcText(start);
    written.end = allDay && !fromEws ? localDayText(end) : utcText(end);
    xml += "<t:Start>" + written.start + "</t:Start>\n<t:End>" + written.end + "</t:End>\n";
    // The key is handed over here, so the caller has it even when the entry is skipped or the file
    // fails further down.
    if (key)
        *key = written;
    xml += std::string("<t:LegacyFreeBusyStatus>") + busyText(f.BusyStatus) + "</t:LegacyFreeBusyStatus>\n";
    const std::string_view location = record::text(f.Location);
    xml += "<t:Location>" + calendarEscaped(cut(location, kCalendarTextLimit)) + "</t:Location>\n";
    std::fputs(xml.c_str(), file);
    xml.clear();

    // The organizer test comes after part of the file is written. The file is closed here and left
    // for the caller to remove.
    if (s.d207 && facts.hasRecipients && !facts.actsAsOrganizer) {
        std::fclose(file);
        com_Log("Event (%s) skipped because user is not the organizer (%s <%s>)",
                std::string(record::text(f.Title)).c_str(), std::string(record::text(f.OrganizerName)).c_str(),
                std::string(record::text(f.OrganizerAddress)).c_str());
        return CalendarRequest::Skipped;
    }

    // The attendees: the rooms alone when the user organises a meeting with
    // rooms (its people are added back to the created item), else the
    // required and optional people; the location's rooms join the required.
    std::string required, optional;
    if (facts.hasRecipients) {
        const int count = std::min<int>(record::get(f.RecipientCount), RecordRecipientSlots);
        for (int i = 0; i < count; ++i) {
            const RecipientRecord *r = record->Recipients[i];
            if (!r)
                continue;
            // With rooms present, To and Cc people are left out of the request; afterCreate has
            // the To people added back once the entry exists. The "Unknown" test is not applied to
            // rooms.
            if (facts.resources > 0) {
                if (r->Type == RecipResource)
                    required += calendarAttendeeXml(r);
            } else if (r->Type == RecipTo && !isUnknownName(r)) {
                required += calendarAttendeeXml(r);
            } else if (r->Type == RecipCc && !isUnknownName(r)) {
                optional += calendarAttendeeXml(r);
            }
        }
    }
    // The translated text serves as both name and address of the room. These rooms join the
    // required list even when it holds only resources.
    if (s.d313 && facts.actsAsOrganizer && facts.hasRecipients && !location.empty())
        for (const std::string &room : locationInvitations(state, location))
            required += "<t:Attendee>\n<t:Mailbox>\n<t:Name>" + calendarEscaped(room) + "</t:Name>\n<t:EmailAddress>" +
                        calendarEscaped(room) + "</t:EmailAddress>\n</t:Mailbox>\n</t:Attendee>\n";
    if (!required.empty())
        xml += "<t:RequiredAttendees>\n" + required + "</t:RequiredAttendees>\n";
    if (!optional.empty())
        xml += "<t:OptionalAttendees>\n" + optional + "</t:OptionalAttendees>\n";
    required.clear();
    optional.clear();

    // ewsRecurrenceXml reports here whether it has written the time zones, so that the start and
    // end zones are not written a second time below. Under /D179 no recurrence is written.
    bool zonesWritten = false;
    if (recurType != 0 && !s.d179)
        xml += ewsRecurrenceXml(state, record, pass.laterEnd, zonesWritten);
    const std::string zone(record::text(f.TimeZoneName));
    if (!zonesWritten && s.d324 && !zone.empty())
        xml += "<t:StartTimeZone Id=\"" + calendarEscaped(zone) + "\"></t:StartTimeZone>\n<t:EndTimeZone Id=\"" +
               calendarEscaped(zone) + "\"></t:EndTimeZone>\n";
    xml += "</t:CalendarItem>\n</Items>\n";
    std::fputs(xml.c_str(), file);
    // The flush brings out errors such as a full disk before the file is sent, and ferror also
    // reports a failed write from earlier on. A file cut short is thus not reported as Written.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    if (!flushed) {
        com_Log("QP Warning: cannot write work file %s", path.c_str());
        return CalendarRequest::NoFile;
    }
    return CalendarRequest::Written;
}

} // namespace qp::ews
