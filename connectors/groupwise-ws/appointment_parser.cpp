// The appointment parser.
#include "connectors/groupwise-ws/appointment_parser.h"

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/attachment_reader.h"
#include "connectors/groupwise-ws/base64_lines.h"
#include "connectors/groupwise-ws/categories.h"
#include "connectors/groupwise-ws/gws_dates.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/html_to_text.h"
#include "connectors/groupwise-ws/person_reader.h"
#include "connectors/groupwise-ws/recurrence_rule.h"
#include "connectors/groupwise-ws/recurring_series.h"
#include "connectors/groupwise-ws/text_parts.h"
#include "platform/clock.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Scans one stored calendar answer tag by tag into a MessageRecord and completes the record once
// the file is closed. A due date, a missing item or a failed attachment ends the work with a
// result of its own. The completion steps depend on their order: missing dates are filled in
// first, then all-day dates replace them, and the organizer is matched when the recipients are
// complete. With series switched on, an item with a recurrence key goes to saveSeriesInstance, and
// comes back as Ready if it cannot be stored there.
constexpr std::size_t kItemLineLimit = 1999;
constexpr std::size_t kTitleLimit = 256;
constexpr std::size_t kTimeZoneNameLimit = 99;
constexpr std::size_t kUidLimit = 255;
constexpr std::size_t kIdLimit = 256;

std::string valueLine(std::FILE *answer) { return readAnswerValue(answer, kItemLineLimit); }

// Cuts to at most `limit` bytes without splitting a UTF-8 character. The cut moves back while the
// first byte to be dropped is a continuation byte (10xxxxxx). With limit 4 and a two-byte letter
// in bytes 3 and 4, n goes from 4 to 3 and the whole letter is dropped.
void cutText(std::string &text, std::size_t limit) {
    if (text.size() <= limit)
        return;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
}

// A zero FILETIME stands for a date that was not set.
bool isNull(const FILETIME &time) { return time.dwLowDateTime == 0 && time.dwHighDateTime == 0; }

bool copyFile(const std::string &from, const std::string &to) {
    std::FILE *in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    std::FILE *out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char block[16384];
    bool ok = true;
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;)
        ok = ok && std::fwrite(block, 1, n, out) == n;
    std::fclose(in);
    // The file is closed even after a failed write, and the result of fclose counts because
    // buffered data may fail to reach the disk only then.
    return std::fclose(out) == 0 && ok;
}

// Completion step 7: an item with parts but no text part gets one made
// from its first HTML part that converts.
void textFromHtml(const GwsState &state, MessageRecord &record) {
    ItemFields &fields = record.Fields;
    const int count = fields.PartCount;
    if (count == 0)
        return;
    for (int i = 0; i < count; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartText)
            return;
    const std::string &workDir = state.session.workDir;
    for (int i = 0; i < count; ++i) {
        if (!record.Parts[i] || record.Parts[i]->Kind != PartHtml)
            continue;
        // The new part's file is named by the number the part will get, before the part exists, so
        // a failed conversion uses up no part and the next HTML part can try the same number.
        const int index = fields.PartCount;
        const std::string html = record::partFileName(workDir, fields.MessageNumber, i);
        const std::string text = record::partFileName(workDir, fields.MessageNumber, index);
        // The conversion works on a copy, which leaves the HTML part's own file as it was.
        if (!copyFile(html, text) || !HtmlToText(text, workDir)) {
            (void)std::remove(text.c_str());
            continue;
        }
        // Without a free part the converted file would belong to nothing, so it is removed and the
        // item stays without a text part.
        if (com_AllocPart(&record) != 1) {
            (void)std::remove(text.c_str());
            return;
        }
        PartRecord &part = *record.Parts[index];
        part.Kind = PartText;
        (void)record::setText(part.Name, "Message.txt");
        part.Size = 0;
        fields.PartCount = index + 1;
        return;
    }
}

} // namespace

// An element that does not occur leaves its field as the caller passed it. A StartDate that is not
// zero on entry would therefore keep the fallback to `begins` from working.
AppointmentResult ParseAppointment(GwsState &state, MessageRecord &record, const std::string &answerPath,
                                   bool savedSeries, const std::string &itemId) {
    ItemFields &fields = record.Fields;
    const GwsSwitches &switches = state.switches;
    // Cleared so that an item without a <gwt:from> does not keep the organizer of the item before
    // it.
    state.reading.CurrentOrganizerEmail.clear();
    // The last resort for the start: an item with neither a start date nor a readable <gwt:begins>
    // gets the current time.
    FILETIME begins = platform::clock().now();
    FILETIME allDayStart{}, allDayEnd{};
    std::uint32_t recurrenceKey = 0;
    bool dateOnly = false, reminderNote = false, firstPartRead = false, inFlags = false;
    bool task = false, itemSeen = false, attachmentsFull = false, attachmentFailed = false;
    int recipientsDropped = 0;
    std::string id = itemId, created, modified, categories;

    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        com_Log("QP Warning: calendar item %s: cannot open its answer %s: %s", itemId.c_str(), answerPath.c_str(),
                std::strerror(errno));
        return AppointmentResult::Unreadable;
    }
    std::string line;
    // The readers called below take their lines from the same stream, so the scan resumes wherever
    // they stopped. `task` is tested first, which ends the scan without reading another line.
    while (!task && readAnswerLine(answer, kItemLineLimit, line)) {
        // While inFlags is set, subject, created, modified and viewName lines are passed over, so
        // those inside the flags element do not overwrite the item's own values.
        if (equalsNoCase(line, "<gwt:flags>")) {
            inFlags = true;
        } else if (equalsNoCase(line, "</gwt:flags>")) {
            inFlags = false;
        } else if (startsWithNoCase(line, "<gwm:item")) {
            itemSeen = true;
        } else if (equalsNoCase(line, "<gwt:dueDate>")) {
            task = true;
        } else if (equalsNoCase(line, "<gwt:id>")) {
            id = valueLine(answer);
            cutText(id, kIdLimit);
        } else if (!inFlags && equalsNoCase(line, "<gwt:subject>")) {
            std::string title = valueLine(answer);
            cutText(title, kTitleLimit);
            (void)record::setText(fields.Title, title);
        } else if (!inFlags && equalsNoCase(line, "<gwt:created>")) {
            created = valueLine(answer);
        } else if (!inFlags && equalsNoCase(line, "<gwt:modified>")) {
            modified = valueLine(answer);
        } else if (!inFlags && startsWithNoCase(line, "<gwt:viewName")) {
            const std::string view = valueLine(answer);
            reminderNote = startsWithNoCase(view, "Personal Reminder") || startsWithNoCase(view, "Reminder");
        } else if (equalsNoCase(line, "<gwt:message>")) {
            // Only the first message element is read as the item's text; a later one must not
            // replace it.
            if (!firstPartRead) {
                firstPartRead = true;
                ReadMessageTextPart(state, record, answer, id);
            }
        } else if (equalsNoCase(line, "<gwt:place>")) {
            std::string place = valueLine(answer);
            cutText(place, kTitleLimit);
            (void)record::setText(fields.Location, place);
        } else if (equalsNoCase(line, "<gwt:allDayEvent>")) {
            const std::string value = valueLine(answer);
            if (startsWithNoCase(value, "1") || equalsNoCase(value, "true")) {
                fields.AllDay = 1;
                fields.ApptType = 2;
            }
        } else if (startsWithNoCase(line, "<gwt:alarm")) {
            const bool enabled = findNoCase(line, "enabled=\"1") != std::string::npos ||
                                 findNoCase(line, "enabled=\"true") != std::string::npos;
            const std::string seconds = valueLine(answer);
            if (enabled) {
                fields.ReminderSet = 1;
                // Seconds become whole minutes, rounded toward zero: 900 gives 15 and 90 gives 1.
                fields.ReminderPeriod = clampedInt(answerNumber(seconds) / 60);
            }
        } else if (equalsNoCase(line, "<gwt:from>")) {
            const Person organizer = ParsePerson(state, answer, "from");
            (void)record::setText(fields.OrganizerName, organizer.name);
            (void)record::setText(fields.OrganizerAddress, organizer.address);
            state.reading.CurrentOrganizerEmail = organizer.address;
        } else if (equalsNoCase(line, "<gwt:recipient>")) {
            if (!ReadRecipient(state, record, answer))
                ++recipientsDropped;
        } else if (equalsNoCase(line, "<gwt:private>")) {
            if (startsWithNoCase(valueLine(answer), "1"))
                fields.Private = 1;
        } else if (equalsNoCase(line, "<gwt:acceptLevel>")) {
            // A level not listed here leaves BusyStatus unchanged.
            const std::string level = valueLine(answer);
            if (equalsNoCase(level, "Tentative"))
                fields.BusyStatus = 1;
            else if (equalsNoCase(level, "Busy"))
                fields.BusyStatus = 2;
            else if (equalsNoCase(level, "Free"))
                fields.BusyStatus = 0;
            else if (equalsNoCase(level, "OutOfOffice"))
                fields.BusyStatus = 3;
        } else if (equalsNoCase(line, "<gwt:category>")) {
            (void)appendCategoryName(state.categories, valueLine(answer), categories);
            (void)record::setText(fields.Categories, categories);
        } else if (equalsNoCase(line, "<gwt:rrule>")) {
            if (switches.recurrenceSeries) {
                readRecurrenceRule(answer, fields);
            } else {
                // Passes over the rule up to its end tag, so that lines inside it are not taken
                // for elements of the item. The end of the file stops the loop too.
                while (readAnswerLine(answer, kItemLineLimit, line) && !equalsNoCase(line, "</gwt:rrule>")) {
                }
            }
        } else if (equalsNoCase(line, "<gwt:recurrenceKey>")) {
            const std::string key = valueLine(answer);
            const long long number = answerNumber(key);
            // Zero means "no series" further down. A key that is not a number, is negative or
            // exceeds 4,294,967,295 becomes zero rather than being cut to 32 bits, where it could
            // match another series. SeriesKey keeps the text in either case.
            recurrenceKey = number > 0 && number <= 0xFFFFFFFFLL ? static_cast<std::uint32_t>(number) : 0;
            (void)record::setText(fields.SeriesKey, key);
        } else if (equalsNoCase(line, "<gwt:standard>")) {
            if (readAnswerLine(answer, kItemLineLimit, line) && equalsNoCase(line, "<gwt:name>")) {
                std::string name = valueLine(answer);
                const std::size_t end = name.find("</");
                if (end != std::string::npos)
                    name.resize(end);
                cutText(name, kTimeZoneNameLimit);
                (void)record::setText(fields.TimeZoneName, name);
            }
        } else if (equalsNoCase(line, "<gwt:iCalId>")) {
            std::string uid = valueLine(answer);
            cutText(uid, kUidLimit);
            (void)record::setText(fields.UID, uid);
        } else if (equalsNoCase(line, "<gwt:startDate>") || equalsNoCase(line, "<gwt:endDate>")) {
            const bool start = equalsNoCase(line, "<gwt:startDate>");
            FILETIME date = start ? fields.StartDate : fields.EndDate;
            bool onlyDate = false;
            // The date is stored only when it parses, so an unreadable value leaves the earlier
            // one in place.
            if (ParseGwsDate(valueLine(answer), date, &onlyDate)) {
                if (start)
                    fields.StartDate = date;
                else
                    fields.EndDate = date;
                dateOnly = onlyDate;
            }
        } else if (equalsNoCase(line, "<gwt:startDay>")) {
            (void)ParseGwsDate(valueLine(answer), allDayStart);
        } else if (equalsNoCase(line, "<gwt:endDay>")) {
            (void)ParseGwsDate(valueLine(answer), allDayEnd);
        } else if (equalsNoCase(line, "<gwt:begins>")) {
            (void)ParseGwsDate(valueLine(answer), begins);
        } else if (equalsNoCase(line, "<gwt:attachment>") && !attachmentsFull) {
            // A full record ends the reading of attachments but keeps the item. A failed
            // attachment is just noted here, and the item is given up after the scan.
            const AttachmentResult read = ReadAttachment(state, record, answer, id);
            if (read == AttachmentResult::RecordFull)
                attachmentsFull = true;
            else if (read == AttachmentResult::Failed)
                attachmentFailed = true;
        } else if (equalsNoCase(line, "<gwt:priority>")) {
            const std::string priority = valueLine(answer);
            if (equalsNoCase(priority, "High"))
                fields.Importance = 2;
            else if (equalsNoCase(priority, "Low"))
                fields.Importance = 0;
            else if (equalsNoCase(priority, "Standard"))
                fields.Importance = 1;
        }
    }
    std::fclose(answer);

    // Tested before the other results because the scan stopped at the due date, so the rest of the
    // answer was not read.
    if (task)
        return AppointmentResult::Task;
    if (!itemSeen) {
        com_Log("QP Warning: calendar item %s: the answer holds no item", itemId.c_str());
        return AppointmentResult::Unreadable;
    }
    if (attachmentFailed)
        return AppointmentResult::AttachmentFailed;
    if (recipientsDropped > 0)
        com_Log("QP Warning: calendar item %s (%s): %d attendees beyond the record's limit were left out", id.c_str(),
                std::string(record::text(fields.Title)).c_str(), recipientsDropped);
    completeYearlyRule(fields);

    // The start must be settled before the end, which copies it: an item with nothing but
    // <gwt:begins> starts and ends at that time.
    if (isNull(fields.StartDate))
        fields.StartDate = begins;
    if (isNull(fields.EndDate))
        fields.EndDate = fields.StartDate;
    // Sets AllDay before the test below, so date-only items also take their startDay and endDay
    // values.
    if (dateOnly) {
        fields.AllDay = 1;
        fields.ApptType = 2;
    }
    if (fields.AllDay != 0) {
        if (!isNull(allDayStart))
            fields.StartDate = allDayStart;
        if (!isNull(allDayEnd))
            fields.EndDate = allDayEnd;
    }
    const std::string organizerAddress(record::text(fields.OrganizerAddress));
    // An empty identity must not be compared, since it would equal the empty organizer of an item
    // that names none.
    if (!switches.OrganizerIdentity.empty() &&
        (equalsNoCase(switches.OrganizerIdentity, organizerAddress) ||
         equalsNoCase(switches.OrganizerIdentity, record::text(fields.OrganizerName))))
        fields.IsOrganizer = 1;
    // Without this test an empty organizer address would mark the recipients that have no address
    // as organizers.
    if (!organizerAddress.empty())
        for (int i = 0; i < fields.RecipientCount; ++i)
            if (record.Recipients[i] && equalsNoCase(record::text(record.Recipients[i]->Address), organizerAddress))
                record.Recipients[i]->Type = RecipOrganizer;
    textFromHtml(state, record);
    // Comes after the all-day dates, so being a reminder does not by itself replace the start and
    // end, and after the scan, so an acceptLevel cannot override the free status.
    if (reminderNote) {
        fields.AllDay = 1;
        fields.BusyStatus = 0;
    }
    // With savedSeries set, the item is returned as Ready even if it has a key, so it is not
    // stored in its series a second time.
    if (!switches.recurrenceSeries || savedSeries || recurrenceKey == 0)
        return AppointmentResult::Ready;

    // An instance of a series: held back for the series step.
    fields.RecurType = 0;
    // Compares the two texts as they were read: an instance counts as changed on its own when they
    // differ. If both are missing they are equal, and it is no breakout.
    const bool breakout = created != modified;
    const SeriesSave saved = saveSeriesInstance(state.reading.series, state.session.workDir, recurrenceKey, id,
                                                fields.Occurrences, breakout);
    // An instance that cannot be stored is returned as Ready instead of being lost. RecurType is
    // already 0, so it goes out as a single appointment; a full series table is handled the same
    // way.
    if (saved == SeriesSave::FileFailed) {
        com_Log("QP Warning: cannot write the series file %s; the instance %s (%s) is written alone",
                seriesFilePath(state.session.workDir, recurrenceKey).c_str(), id.c_str(),
                std::string(record::text(fields.Title)).c_str());
        return AppointmentResult::Ready;
    }
    if (saved == SeriesSave::TableFull) {
        com_Log("QP Warning: more than %d recurring series in the folder; the instance %s (%s) of series %u is "
                "written alone",
                static_cast<int>(SeriesTable::kMaxEntries), id.c_str(), std::string(record::text(fields.Title)).c_str(),
                recurrenceKey);
        return AppointmentResult::Ready;
    }
    com_Log("Instance: subject=%s, MsgId=%s, rkey=%u, createdDate=%s, modifiedDate=%s, isBreakout=%d",
            std::string(record::text(fields.Title)).c_str(), id.c_str(), recurrenceKey, created.c_str(),
            modified.c_str(), breakout ? 1 : 0);
    return AppointmentResult::SavedInstance;
}

} // namespace qp::gws
