// The calendar reader: "<Event" ... "</Event>" entries of Calendar.mrk,
// with their attendees, attachments and series (kept as a rule under
// /D127, else expanded into single entries) and the changed instances of
// a series.
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/imap/calendar_recipient.h"
#include "connectors/imap/worldclient_items.h"
#include "connectors/imap/worldclient_recurrence.h"
#include "connectors/imap/worldclient_xml.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"

namespace qp::imap {
namespace {

// Reads a calendar file line by line and turns each event into one or more records.
// ReadWorldClientCalendar opens the file and runs a CalendarReader, whose line() recognizes a tag
// at the start of each line and puts its value into the record, the series or the changed
// instance, depending on which element is open. Nothing is written before "</Event>": endEvent
// then completes the record and has it written as a single entry, as an entry with its rule, or as
// expanded occurrences. Dates and series data live in the reader between lines and are reset after
// each event.
constexpr std::size_t kTitleLimit = 250;
constexpr std::size_t kShortLimit = 63;
constexpr std::size_t kCategoriesLimit = 1000;
// Changed instances a record takes.
constexpr int kMaxChangedInstances = 511;

// A line shorter than the tag simply compares unequal. Case and leading blanks matter, which is
// why read() strips the tabs first.
bool begins(std::string_view line, std::string_view tag) { return line.substr(0, tag.size()) == tag; }

// "a, b,c" as "a;b;c".
std::string categoriesText(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') {
            out += ';';
            // Only one blank after a comma is dropped: "a,  b" becomes "a; b".
            if (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A changed instance of the series being read.
struct ChangedInstance {
    FILETIME date{0, 0}; // the instance's day (from the quoted date)
    // Zero until the instance's own lines supply them.
    FILETIME start{0, 0}, end{0, 0};
    std::string subject;
};

// One reader serves one file. It does not own the FILE, which must stay open until read() has
// returned.
class CalendarReader {
public:
    CalendarReader(const WorldClientRequest &request, std::FILE *file) : items_(request, "Calendar"), file_(file) {}

    int read() {
        std::string whole;
        // Ends at the end of the file, when items_ says so, or when line() returns false, which
        // only "</Event>" can cause. An event cut off before its end tag is therefore not written.
        while (!items_.ended && readWorldClientLine(file_, whole)) {
            items_.noteEncoding(whole);
            if (!line(withoutLeadingTabs(whole)))
                break;
        }
        return items_.itemsOut;
    }

private:
    ItemFields &fields() { return items_.record().Fields; }

    void readDate(std::string_view line, FILETIME &date) { (void)ReadXmlDateTime(items_.text(line, 64, file_), date); }

    // Handles one line whose leading tabs are gone. The first matching tag wins, and a line
    // matching none is skipped without a message.
    bool line(std::string_view line) {
        if (begins(line, "<Event ID")) {
            eventLine(line);
        } else if (begins(line, "</Event>")) {
            return endEvent();
        } else if (begins(line, "<Recurrence")) {
            recurrenceLine(line);
        } else if (begins(line, "</Recurrence")) {
            // Only the context closes here; series_ keeps its values, because endEvent needs them
            // to choose between a single entry and a series.
            inRecurrence_ = false;
        } else if (inRecurrence_ && begins(line, "<Changed Occurrence")) {
            // Started afresh so that a changed instance without its own subject or times does not
            // inherit those of the one before.
            changed_ = ChangedInstance{};
            inChanged_ = true;
            const std::size_t quote = line.find('"');
            if (quote != std::string_view::npos) {
                std::string_view date = line.substr(quote + 1);
                // Cuts at the closing quote; if there is none, the rest of the line is tried as
                // the date.
                date = date.substr(0, date.find('"'));
                // The day alone counts; a date without a time is taken at midnight.
                if (!ReadXmlDateTime(date, changed_.date))
                    (void)ReadXmlDateTime(std::string(date) + " 00:00", changed_.date);
            }
        } else if (inChanged_ && begins(line, "</Changed")) {
            inChanged_ = false;
            addChangedInstance();
        } else if (begins(line, "<Start>")) {
            // The innermost open element takes the date. The changed instance is asked first
            // because inRecurrence_ is normally still true while one is being read.
            readDate(line, inChanged_ ? changed_.start : inRecurrence_ ? series_.start : startDate_);
        } else if (begins(line, "<End>")) {
            readDate(line, inChanged_ ? changed_.end : inRecurrence_ ? series_.end : endDate_);
        } else if (begins(line, "<Subject>")) {
            // Inside a recurrence but outside a changed instance the subject still goes to the
            // event's title.
            const std::string text = items_.text(line, kTitleLimit, file_);
            if (inChanged_)
                changed_.subject = text;
            else
                record::setText(fields().Title, text);
        } else if (begins(line, "<Email>")) {
            attendee(items_.text(line, kTitleLimit, file_));
        } else if (begins(line, "<Planner>")) {
            record::setText(fields().OrganizerName, items_.text(line, kShortLimit, file_));
        } else if (begins(line, "<Location>")) {
            record::setText(fields().Location, items_.text(line, kShortLimit, file_));
        } else if (begins(line, "<Categories>")) {
            record::setText(fields().Categories, categoriesText(items_.text(line, kCategoriesLimit, file_)));
        } else if (begins(line, "<Comment>")) {
            items_.notes = items_.text(line, kNoTextLimit, file_);
        } else if (begins(line, "<Filename>")) {
            std::string name = items_.text(line, kTitleLimit, file_);
            // The unescaping works in place on NUL-terminated text, so it runs on a copy.
            std::vector<char> buffer(name.begin(), name.end());
            buffer.push_back('\0');
            (void)com_Unescape(buffer.data());
            items_.attachmentName = buffer.data();
        } else if (begins(line, "<LocalFile>")) {
            items_.attachmentFile = items_.text(line, kTitleLimit, file_);
        } else if (begins(line, "</Attachment>")) {
            items_.endAttachment();
        }
        return true;
    }

    // Takes the attributes of the event's opening line. Each field is touched only when its
    // attribute is found, so a missing one leaves the record's value as it was.
    void eventLine(std::string_view line) {
        ItemFields &f = fields();
        if (line.find("AllDay=\"1") != std::string_view::npos)
            f.ApptType = 2;
        // Only a status of 0 is carried over; other numbers leave the field unchanged.
        if (findNoCase(line, "BusyStatus") != std::string_view::npos && attributeValue(line, "BusyStatus") == 0)
            f.BusyStatus = 0;
        if (findNoCase(line, "Priority") != std::string_view::npos)
            f.Priority = attributeValue(line, "Priority");
        // "Private" has 7 characters and =" adds 2, so the value's first character is 9 places
        // after the match. The bound check covers a line that ends earlier.
        if (const std::size_t at = findNoCase(line, "Private");
            at != std::string_view::npos && at + 9 < line.size() && line[at + 9] == '1')
            f.Private = 1;
        // The presence of the attribute alone switches the reminder on, even with a value of 0.
        if (findNoCase(line, "ReminderMin") != std::string_view::npos) {
            f.ReminderSet = 1;
            f.ReminderPeriod = attributeValue(line, "ReminderMin");
        }
    }

    void recurrenceLine(std::string_view line) {
        inRecurrence_ = true;
        // The blank in front matters: "SubType" contains "Type" as well and could otherwise be
        // taken for it.
        series_.type = quotedAttributeNumber(line, " Type");
        series_.subType = quotedAttributeNumber(line, "SubType");
        series_.instance = quotedAttributeNumber(line, "Instance");
        series_.interval = quotedAttributeNumber(line, "Interval");
        bool found = false;
        const int weekMask = quotedAttributeNumber(line, "WeekMask", &found);
        if (found)
            series_.weekMask = weekMask;
        // Asked second so that it wins over WeekMask, a name that is also part of this longer one.
        // When neither is found, weekMask keeps its earlier value.
        const int dayOfWeekMask = quotedAttributeNumber(line, "DayOfWeekMask", &found);
        if (found)
            series_.weekMask = dayOfWeekMask;
        series_.dayOfMonth = quotedAttributeNumber(line, "DayOfMonth");
        series_.monthOfYear = quotedAttributeNumber(line, "MonthOfYear");
        series_.occurrences = quotedAttributeNumber(line, "Occurrences");
    }

    // The one text serves as both name and address, in two separate buffers.
    void attendee(std::string text) {
        std::string address = text;
        (void)AddCalendarRecipient(&items_.record(), text.data(), address.data(), 0, 1, RecipTo);
        // An all-day entry must keep its 2, since writeSingle tells by it how to treat the dates.
        // This works because the "<Event ID" line comes before the attendees.
        if (fields().ApptType != 2)
            fields().ApptType = 3;
    }

    void addChangedInstance() {
        MessageRecord &record = items_.record();
        const int count = record.Fields.BreakoutCount;
        // A change beyond the limit, or one for which no breakout could be allocated, is dropped
        // without a message; the event itself goes on.
        if (count >= kMaxChangedInstances || com_AllocBreakout(&record) == 0)
            return;
        BreakoutRecord &breakout = *record.Breakouts[count];
        breakout.Deleted = 0;
        FILETIME start = changed_.start, end = changed_.end;
        (void)com_OffsetFileTime(&start);
        (void)com_OffsetFileTime(&end);
        breakout.Start = start;
        breakout.End = end;
        // The day of the instance at the series' time of day.
        const std::uint64_t day = platform::toTicks(changed_.date) / platform::kTicksPerDay * platform::kTicksPerDay;
        // A series without its own start falls back on the event's start.
        const std::uint64_t seriesStart =
            platform::toTicks(series_.start) != 0 ? platform::toTicks(series_.start) : platform::toTicks(startDate_);
        // Day and time are joined first and offset together, as the instance's new start and end
        // are offset above.
        FILETIME original = platform::fromTicks(day + seriesStart % platform::kTicksPerDay);
        (void)com_OffsetFileTime(&original);
        breakout.OriginalDate = original;
        record::setText(breakout.Subject, changed_.subject);
        // Raised last, so the count covers only breakouts that are completely filled in.
        record.Fields.BreakoutCount = count + 1;
    }

    // Keeps the series' rule in the record (/D127).
    void keepRule() {
        ItemFields &f = fields();
        switch (series_.type) {
        case 1:
            f.RecurType = RecurDaily;
            if (series_.subType == 1)
                f.DaysOfWeek = 62;
            break;
        case 2:
            f.RecurType = RecurWeekly;
            f.DaysOfWeek = series_.weekMask;
            break;
        case 3:
            // A day of the month decides for the rule by date; without one, the instance number
            // and the weekday mask describe the day.
            if (series_.dayOfMonth != 0) {
                f.RecurType = RecurMonthlyOnDate;
                f.Day = series_.dayOfMonth;
            } else {
                f.RecurType = RecurMonthlyOnWeekday;
                f.Index = series_.instance;
                f.DaysOfWeek = series_.weekMask;
            }
            break;
        case 4:
            f.RecurType = RecurYearlyOnDate;
            f.Month = series_.monthOfYear;
            f.Day = series_.dayOfMonth;
            break;
        default: break;
        }
        f.Interval = series_.interval;
        // Filled in even when a count bounds the series. EndType below tells which limit applies,
        // and a count takes precedence over an end date.
        f.UntilDate = series_.end;
        // A series the file bounds by a count keeps the count; one with
        // neither a count nor an end date has no end (an end date of zero
        // would end it before its first instance).
        if (series_.occurrences > 0) {
            f.EndType = RecurEndAfterCount;
            f.Occurrences = series_.occurrences;
        } else {
            f.EndType = platform::toTicks(series_.end) != 0 ? RecurEndAtDate : RecurNoEnd;
        }
    }

    // Completes the event and returns whether reading should go on. The order matters: fields,
    // notes and addresses are set before the duplicate test, and the attachments are prepared only
    // after it, so a duplicate costs no attachment work.
    bool endEvent() {
        MessageRecord &record = items_.record();
        ItemFields &f = fields();
        f.StartDate = startDate_;
        f.EndDate = endDate_;
        items_.storeNotes();
        f.ObjectType = ObjectCalendar;
        (void)com_AddressTranslate(&record);
        // Type 0 means that the event has no series; with d127 set a series is written once, with
        // its rule, instead of being expanded.
        const bool expanded = series_.type != 0 && !items_.request().state.settings.d127;
        int reason = StatusWritten;
        // An expanded series is tested and recorded occurrence by
        // occurrence, so a run that stopped inside it goes on from there.
        if (!expanded && items_.isDuplicate()) {
            items_.clearRecord();
            reason = StatusDuplicate;
        } else if (!items_.prepareAttachments()) {
            reason = StatusNotWritten;
        } else if (expanded) {
            reason = expandSeries();
        } else {
            if (series_.type != 0)
                keepRule();
            reason = writeSingle();
        }
        const bool goOn = items_.report(reason);
        // Reset for every outcome. Otherwise a following event without dates would take over
        // these, and a single one would be treated as a series. changed_ needs no reset, as its
        // opening line starts it afresh.
        startDate_ = endDate_ = FILETIME{0, 0};
        series_ = WorldClientSeries{};
        inRecurrence_ = inChanged_ = false;
        return goOn;
    }

    // Writes the record as one entry, with or without a rule. The dates of an all-day entry do not
    // go through com_OffsetFileTime; those of other entries do.
    int writeSingle() {
        ItemFields &f = fields();
        if (f.ApptType == 2) {
            // An all-day entry ending at 23:59 ends at the next midnight.
            SYSTEMTIME end{};
            // Hour and minute must match exactly: an end at 23:59 moves to 00:00 of the next day,
            // one at 00:00 or 18:00 stays.
            if (platform::fileTimeToSystemTime(f.EndDate, &end) && end.wHour == 23 && end.wMinute == 59) {
                FILETIME moved = f.EndDate;
                (void)com_OffsetFileTimeVal(&moved, 1);
                f.EndDate = moved;
            }
        } else {
            FILETIME start = f.StartDate, end = f.EndDate;
            (void)com_OffsetFileTime(&start);
            (void)com_OffsetFileTime(&end);
            f.StartDate = start;
            f.EndDate = end;
        }
        // Taken after the adjustment above, so the range check sees the start that would be
        // written.
        const FILETIME start = f.StartDate;
        if (com_Check_MaxCalDate(&start) == 0) {
            items_.clearRecord();
            return StatusOutOfDateRange;
        }
        // An entry without categories gets the source file's name as its category.
        if (f.Categories[0] == '\0')
            record::setText(f.Categories, items_.fileName());
        return items_.write();
    }

    int expandSeries() {
        const ImapState &state = items_.request().state;
        // A series without a start (a damaged entry) has no place on the
        // calendar to expand from.
        if (platform::toTicks(fields().StartDate) == 0) {
            com_Log("QP Warning: calendar entry %s of %s not written: its series has no start", fields().Title,
                    items_.request().path.c_str());
            return StatusNotWritten;
        }
        // The target points to the reader's own record, which serves as the pattern for the
        // occurrences, so it must not be cleared before the expansion returns.
        ExpansionTarget target;
        target.record = &items_.record();
        target.writeMsg = items_.request().writeMsg;
        target.workDir = items_.request().workDir;
        target.categories = items_.fileName();
        target.folder = items_.folder();
        target.horizonDays = state.settings.d41;
        target.upcomingOnly = state.logon.gCheckValue;
        const ExpansionOutcome outcome = ExpandWorldClientRecurrence(series_, target);
        // Counted before the outcome is judged: with 3 written and 1 refused, itemsOut grows by 3
        // although the event is reported as not written.
        items_.itemsOut += outcome.written;
        if (outcome.refused > 0)
            return StatusNotWritten;
        // With nothing written, 2 duplicates make the event a duplicate, while none at all means
        // that no occurrence fell into the range. A single written occurrence is enough for
        // StatusWritten, however many duplicates there were.
        if (outcome.written == 0)
            return outcome.duplicates > 0 ? StatusDuplicate : StatusOutOfDateRange;
        return StatusWritten;
    }

    WorldClientItems items_;
    std::FILE *file_;
    FILETIME startDate_{0, 0}, endDate_{0, 0};
    WorldClientSeries series_;
    // inChanged_ is set only while inRecurrence_ is, so a changed instance always belongs to a
    // series.
    bool inRecurrence_ = false, inChanged_ = false;
    ChangedInstance changed_;
};

} // namespace

int ReadWorldClientCalendar(const WorldClientRequest &request, int &itemsOut) {
    // Set first, so the caller also finds 0 when the file cannot be opened.
    itemsOut = 0;
    FileHandle file = openFile(request.path, "rb");
    if (!file) {
        com_Log("QP Warning: cannot open the WorldClient calendar %s", request.path.c_str());
        return 1;
    }
    // The handle is declared before the reader and therefore outlives it. Items that could not be
    // written do not change the return value of 0; only a file that cannot be opened gives 1.
    CalendarReader reader(request, file.get());
    itemsOut = reader.read();
    return 0;
}

} // namespace qp::imap
