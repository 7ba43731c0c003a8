// CreateAppointmentItem and WriteRecurrenceRule.
#include "connectors/groupwise-ws/appointment_writer.h"

#include <cstdlib>

#include "base/file_handle.h"
#include "connectors/groupwise-ws/create_request.h"
#include "connectors/groupwise-ws/login_request.h"
#include "connectors/groupwise-ws/mail_writer.h"
#include "platform/clock.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"

namespace qp::gws {
namespace {

// Subject and place are cut to this many characters before escaping.
constexpr std::size_t kTextLimit = 500;

// Indexed by the bit number in DaysOfWeek, so the order must stay Sunday to Saturday. A mask of 34
// has bits 1 and 5 set and stands for Monday and Friday.
const char *const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The cut comes before the escaping, so an entity such as &amp; is never split. The written text
// can therefore be longer than the limit.
std::string cutEscaped(std::string_view value) {
    return escapedXml(value.substr(0, std::min(value.size(), kTextLimit)));
}

// Values stand on the line of their tags: the schema's enumerations
// (distType, recipType) take no surrounding line breaks.
// The organizer is the first recipient of the organizer type; a reader
// that lists only the attendees (an iCalendar organizer who is not one of
// them) leaves it in OrganizerAddress alone.
std::string organizerAddress(const MessageRecord &record) {
    const int count = record::get(record.Fields.RecipientCount);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (r && r->Type == RecipOrganizer)
            return std::string(record::text(r->Address));
    }
    // This field is used only when it holds an '@'. Otherwise the result is empty, and
    // writeDistribution then leaves the from element out.
    const std::string address(record::text(record.Fields.OrganizerAddress));
    return address.find('@') != std::string::npos ? address : std::string();
}

// Every time stamp written here is the one `now` text of the caller; the record's Status only
// decides which elements appear. An organizer found in the recipient list is written twice, as the
// sender and again among the recipients.
void writeDistribution(const MessageRecord &record, const std::string &now, std::FILE *out) {
    const int count = record::get(record.Fields.RecipientCount);
    std::fputs("<distribution>\n", out);
    if (const std::string organizer = organizerAddress(record); !organizer.empty())
        std::fprintf(out, "<from>\n<email>%s</email>\n</from>\n", escapedXml(organizer).c_str());
    std::fputs("<recipients>\n", out);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r)
            continue;
        const std::string address(record::text(r->Address));
        // One unusable address costs only that recipient; the entry is still created with the
        // others.
        if (address.find('@') == std::string::npos) {
            com_Log("debug: recipient %s <%s> removed due to missing or invalid email address",
                    std::string(record::text(r->Name)).c_str(), address.c_str());
            continue;
        }
        std::fprintf(out,
                     "<recipient>\n<email>%s</email>\n<distType>TO</distType>\n<recipType>User</recipType>\n"
                     "<recipientStatus>\n<delivered>%s</delivered>\n<opened>%s</opened>\n",
                     escapedXml(address).c_str(), now.c_str(), now.c_str());
        // Any other status writes neither element, so the attendee shows as delivered and opened
        // but without an answer.
        if (r->Status == 1)
            std::fprintf(out, "<accepted>%s</accepted>\n", now.c_str());
        else if (r->Status == 2)
            std::fprintf(out, "<declined>%s</declined>\n", now.c_str());
        std::fputs("</recipientStatus>\n</recipient>\n", out);
    }
    std::fputs("</recipients>\n</distribution>\n", out);
}

void writeByMonth(const ItemFields &f, std::FILE *out) {
    const int month = record::get(f.Month);
    // GroupWise counts months from 0; a record without a month has none.
    if (month >= 1 && month <= 12)
        std::fprintf(out, "<byMonth>\n<month>%d</month>\n</byMonth>\n", month - 1);
}

// Day 31 of every month is the month's last day, which GroupWise writes as
// -1: its month days run from -30 to 30 only, and a shorter month keeps
// the meeting on its last day.
void writeByMonthDay(const ItemFields &f, std::FILE *out) {
    const int day = record::get(f.Day);
    std::fprintf(out, "<byMonthDay>\n<day>%d</day>\n</byMonthDay>\n", day == 31 ? -1 : day);
}

void writeByNthDay(const ItemFields &f, const char *weekday, std::FILE *out) {
    const int index = record::get(f.Index);
    // Index 5 means the last such weekday of the month, which GroupWise
    // writes as occurrence -1 (5 would be the fifth, missing in most months).
    std::fprintf(out, "<byDay>\n<day occurrence=\"%d\">%s</day>\n</byDay>\n", index == 5 ? -1 : index, weekday);
}

// Looks at bits 0 to 6 only. A mask of 62, Monday to Friday, gives 5.
int weekdayCount(int days) {
    int count = 0;
    for (int bit = 0; bit < 7; ++bit)
        count += (days >> bit) & 1;
    return count;
}

} // namespace

// Turns the end of a series into a number of occurrences, because the rule written below carries a
// count and no end date. An end type other than 0, 1 or 2 leaves the span at 0 days and so ends at
// the minimum of 1.
int recurrenceCount(const MessageRecord &record, int noEndRecurrenceDays, FILETIME now) {
    const ItemFields &f = record.Fields;
    const int type = record::get(f.RecurType);
    const int endType = record::get(f.EndType);
    // Returned unchanged; the minimum of 1 at the end does not apply to it.
    if (endType == 0)
        return record::get(f.Occurrences);
    long long days = 0;
    if (endType == 2) {
        // A nonzero switch value replaces both defaults. Without it a yearly series gets 3650 /
        // 365 = 10 occurrences, a monthly one 1460 / 30 = 48, and a daily one 1460.
        days = noEndRecurrenceDays != 0 ? noEndRecurrenceDays : (type == 1 || type == 2) ? 3650 : 1460;
    } else if (endType == 1) {
        // The start of the span falls back in steps: the range start, then the entry's own start,
        // then the current time.
        FILETIME start = record::get(f.RecurrenceStartDate);
        if (com_DateIsNull(&start))
            start = record::get(f.StartDate);
        if (com_DateIsNull(&start))
            start = now;
        const FILETIME until = record::get(f.UntilDate);
        if (com_FTDifference(&start, &until) > 0)
            start = record::get(f.StartDate);
        // The absolute value keeps the span from going negative, whichever of the two dates is
        // later.
        const long long minutes = std::llabs(static_cast<long long>(com_FTDifference(&start, &until)));
        // Rounds up to whole days: 1 minute gives 1 day, 1440 minutes give 1, and 1441 give 2.
        days = (minutes + 1439) / 1440;
    }
    // Years and months round down, while weeks round up before they are multiplied by the weekdays
    // in the mask. A weekly series on Monday and Friday over 10 days gives (10 + 6) / 7 = 2 weeks
    // and so 4 occurrences.
    long long count = 0;
    switch (type) {
    case 1:
    case 2: count = days / 365; break;
    case 3:
    case 4: count = days / 30; break;
    case 5: count = (days + 6) / 7 * weekdayCount(record::get(f.DaysOfWeek)); break;
    case 6:
    case 7: count = days; break;
    default: break;
    }
    // A span shorter than one period, such as 200 days of a yearly series, would otherwise yield a
    // count of 0.
    return count == 0 ? 1 : static_cast<int>(count);
}

// RecurType steers two choices that have to agree: the frequency word and the by-elements after
// it. Types 1 and 2 are yearly, 3 and 4 monthly; the odd one of each pair names a day of the
// month, the even one a numbered weekday.
void WriteRecurrenceRule(const GwsState &state, const MessageRecord &record, std::FILE *request) {
    const ItemFields &f = record.Fields;
    const int type = record::get(f.RecurType);
    const int days = record::get(f.DaysOfWeek);
    // Types 2 and 4 name a single weekday, so the lowest bit set wins: a mask of 62 gives Monday.
    // The weekly case goes through the whole mask itself.
    const char *weekday = "";
    for (int bit = 0; bit < 7; ++bit)
        if (days & (1 << bit)) {
            weekday = kWeekdays[bit];
            break;
        }
    const char *frequency = type == 1 || type == 2   ? "Yearly"
                            : type == 3 || type == 4 ? "Monthly"
                            : type == 5              ? "Weekly"
                                                     : "Daily";
    // The clock matters only for a series with an until date that has neither a range start nor a
    // start date.
    std::fprintf(request, "<rrule>\n<frequency>%s</frequency>\n<count>%d</count>\n", frequency,
                 recurrenceCount(record, state.switches.NoEndRecurrenceDays, platform::clock().now()));
    // An interval of 0 counts as not set, and the element is left out.
    if (record::get(f.Interval) != 0)
        std::fprintf(request, "<interval>%d</interval>\n", record::get(f.Interval));
    switch (type) {
    case 1:
        writeByMonthDay(f, request);
        writeByMonth(f, request);
        break;
    case 2:
        writeByNthDay(f, weekday, request);
        writeByMonth(f, request);
        break;
    case 3: writeByMonthDay(f, request); break;
    case 4: writeByNthDay(f, weekday, request); break;
    // Here each day in the mask gets its own element, without an occurrence number.
    case 5:
        std::fputs("<byDay>\n", request);
        for (int bit = 0; bit < 7; ++bit)
            if (days & (1 << bit))
                std::fprintf(request, "<day>%s</day>\n", kWeekdays[bit]);
        std::fputs("</byDay>\n", request);
        break;
    default: break;
    }
    std::fputs("<honorRule>true</honorRule>\n</rrule>\n", request);
}

// Builds the request as a file, sends it and judges the stored answer. Both file names are fixed,
// so a work directory serves one creation at a time. The files are deleted only after success; a
// failed creation leaves them until the next one writes over them.
int CreateAppointmentItem(GwsState &state, MessageRecord &record, const std::string &workDir) {
    const ItemFields &f = record.Fields;
    const std::string subject(record::text(f.Title));
    // Checked before any file is written or request sent, so an entry without a target costs
    // nothing but the warning.
    if (state.writing.targetMissing || state.writing.TargetContainerId.empty()) {
        com_Log("QP Warning: calendar entry not written, event=%s: folder %s has no target", subject.c_str(),
                state.writing.targetFolder.c_str());
        return WriteMsgItemFailed;
    }
    const std::string now = gwsDateText(platform::clock().now());
    const std::string request = workDir + "soapreq3.tmp", response = workDir + "crcal.xml";
    {
        // The block ends the life of the file handle before sendCreateRequest reads the same file.
        FileHandle file = openFile(request, "w");
        if (!file) {
            com_Log("QP Warning: failed to create calendar entry, event=%s: cannot write the request file %s",
                    subject.c_str(), request.c_str());
            return WriteMsgItemFailed;
        }
        std::FILE *out = file.get();
        std::fputs("<m:createItemRequest>\n<item type=\"Appointment\">\n", out);
        writeValueElement(out, "container", escapedXml(state.writing.TargetContainerId));
        writeValueElement(out, "subject", cutEscaped(subject));
        writeValueElement(out, "place", cutEscaped(record::text(f.Location)));
        writeValueElement(out, "startDate", gwsDateText(record::get(f.StartDate)));
        writeValueElement(out, "endDate", gwsDateText(record::get(f.EndDate)));
        std::fprintf(out, "<options>\n<priority>%s</priority>\n</options>\n", priorityText(entryPriority(f)));
        WriteMessagePart(record, workDir, out);
        // Without recipients the whole distribution element is left out, and the organizer with
        // it.
        if (record::get(f.RecipientCount) > 0)
            writeDistribution(record, now, out);
        if (record::get(f.RecurType) != 0)
            WriteRecurrenceRule(state, record, out);
        writeAttachments(record, workDir, out, true);
        std::fputs("</item>\n</m:createItemRequest>\n", out);
        // Output is buffered, so a full disk may show only on closing. The result is checked here
        // so that a truncated request is never sent.
        if (!closeWritten(file)) {
            com_Log("QP Warning: failed to create calendar entry, event=%s: cannot write the request file %s",
                    subject.c_str(), request.c_str());
            return WriteMsgItemFailed;
        }
    }
    // False stands for a request file that could not be read back. A refusal by the server shows
    // in the status and code checked further down.
    if (!sendCreateRequest(state, request, response)) {
        com_Log("QP Warning: failed to create calendar entry, event=%s: cannot read the request file %s back",
                subject.c_str(), request.c_str());
        return WriteMsgItemFailed;
    }
    // The code has to be read while the answer file still exists, since success deletes it below.
    const int code = ReadGwsResultCode(response);
    if (state.switches.calDebug)
        copyCreateForDebug(state, "crcal", "calendar", state.writing.calendarCopies, request, response);
    const int status = state.transport.gHTTPResponse;
    // Both must hold: an answer with status 200 can still carry a GroupWise error code, and then
    // nothing counts as created.
    if (status == 200 && code == 0) {
        (void)std::remove(request.c_str());
        (void)std::remove(response.c_str());
        return 0;
    }
    com_Log("QP Warning: failed to create calendar entry, event=%s, HTTP response=%d, GWS Error=%d",
            escapedXml(subject).c_str(), status, code);
    return WriteMsgItemFailed;
}

} // namespace qp::gws
