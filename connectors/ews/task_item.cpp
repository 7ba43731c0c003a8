// ReadTaskItem: one EWS task as a task record.
#include "connectors/ews/task_item.h"

#include <cstdlib>

#include "base/ascii.h"
#include "connectors/ews/attachment_fetch.h"
#include "connectors/ews/attendee_lists.h"
#include "connectors/ews/delete_after_read.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/item_answer.h"
#include "connectors/ews/xml_dates.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"

namespace qp::ews {
namespace {

// Turns a GetItem answer, loaded whole as text, into the fields and parts of one task record.
// ReadTaskItem calls fillTask for the simple fields, then adds the body, categories and
// attachments, and in delete mode asks the server to delete the item at the end. Trouble is graded
// in TaskItemRead: result 0 for an unreadable answer, problem for a task that cannot be carried,
// and warnings for values left out while the task goes on.
constexpr std::size_t kValueLimit = 250;

std::string value(std::string_view text, std::string_view name, bool *found = nullptr) {
    std::string out;
    const int got = ReadElementValue(text, name, out, kValueLimit);
    if (found)
        *found = got != 0;
    return out;
}

// A date element into `field`; a value that is no date is named and left
// out.
void readDate(std::string_view text, const char *element, const char *name, FILETIME &field,
              std::vector<std::string> &warnings) {
    const std::string date = value(text, element);
    if (date.empty())
        return;
    // Parsed into a local first, so a value that fails to parse leaves the field as it was.
    FILETIME parsed{};
    if (ParseXmlDate(date, parsed, false))
        field = parsed;
    else
        warnings.push_back(std::string("its ") + name + " \"" + date + "\" is no date, left out");
}

struct StatusWord {
    const char *word;
    int entryType;
    int taskStatus;
};
// TaskStatus uses the numbering that statusText in the task writer turns back into words:
// "Completed" gives EntryType 2 and TaskStatus 3, "InProgress" gives 1 and 2.
constexpr StatusWord kStatusWords[] = {
    {"NotStarted", 0, 1}, {"Completed", 2, 3}, {"Deferred", 1, 5}, {"WaitingOnOthers", 1, 4}, {"InProgress", 1, 2}};

void fillTask(std::string_view text, MessageRecord &record, TaskItemRead &read) {
    ItemFields &f = record.Fields;
    (void)record::setText(f.Title, value(text, "Subject"));
    // The copies start from the record's own values, so writing them back after a missing or bad
    // date changes nothing.
    FILETIME start = f.StartDate, due = f.EndDate, completed = f.CompletedDate, reminder = f.ReminderTime;
    readDate(text, "StartDate", "start date", start, read.warnings);
    readDate(text, "DueDate", "due date", due, read.warnings);
    readDate(text, "CompleteDate", "completion date", completed, read.warnings);
    f.StartDate = start;
    f.EndDate = due;
    f.CompletedDate = completed;
    if (!value(text, "ReminderDueBy").empty()) {
        readDate(text, "ReminderDueBy", "reminder time", reminder, read.warnings);
        f.ReminderTime = reminder;
        f.ReminderSet = 1;
    }
    // atoi turns an absent element into 0 and stops at the first character that is no digit, so
    // "33.5" gives 33.
    f.PercentComplete = std::atoi(value(text, "PercentComplete").c_str());
    if (equalsNoCase(value(text, "Sensitivity"), "Private"))
        f.Private = 1;
    const std::string importance = value(text, "Importance");
    // A missing or unknown importance counts as normal, 1.
    f.Priority = equalsNoCase(importance, "Low") ? 0 : equalsNoCase(importance, "High") ? 2 : 1;
    if (equalsNoCase(value(text, "ReminderIsSet"), "true")) {
        f.ReminderSet = 1;
        f.ReminderPeriod = std::atoi(value(text, "ReminderMinutesBeforeStart").c_str());
    }
    const std::string status = value(text, "Status");
    // A status word outside the table leaves EntryType and TaskStatus as the caller's reset made
    // them.
    for (const StatusWord &word : kStatusWords)
        if (equalsNoCase(status, word.word)) {
            f.EntryType = word.entryType;
            f.TaskStatus = word.taskStatus;
        }
}

} // namespace

std::string taskPatternWord(std::string_view text) {
    static constexpr std::pair<const char *, const char *> kPatterns[] = {
        {"YearlyRegeneration", "yearly"},         {"MonthlyRegeneration", "monthly"},
        {"WeeklyRegeneration", "weekly"},         {"DailyRecurrence", "daily"},
        {"DailyRegeneration", "daily"},           {"AbsoluteMonthlyRecurrence", "monthly"},
        {"RelativeMonthlyRecurrence", "monthly"}, {"AbsoluteYearlyRecurrence", "yearly"},
        {"RelativeYearlyRecurrence", "yearly"},   {"WeeklyRecurrence", "weekly"}};
    for (const auto &[element, word] : kPatterns)
        if (text.find("<t:" + std::string(element)) != std::string_view::npos)
            return word;
    return "";
}

TaskItemRead ReadTaskItem(EwsState &state, const std::string &path, MessageRecord &record, const std::string &workDir) {
    TaskItemRead read;
    std::string text;
    // On this return the record has not been touched and result is still 0.
    if (!readItemAnswer(path, text))
        return read;
    read.result = 1;
    const EwsSettings &s = state.settings;
    const std::string id = s.deleteMsg ? firstItemIdOf(text) : std::string();
    fillTask(text, record, read);
    // Kept until the end, where the delete step looks for the migrated marker in it.
    std::string comment;
    (void)ReadExtendedProperty(text, "3004", comment);
    // The body, with the note of a recurring task after it.
    std::string body;
    (void)ReadElementValue(text, "Body BodyType=\"Text\"", body, kTaskBodyLimit + 1);
    // The read asked for one character more than the limit, so 16384 characters show that the body
    // is too long. It is then read again in full just to give its real length in the warning.
    if (body.size() > kTaskBodyLimit) {
        std::string whole;
        (void)ReadElementValue(text, "Body BodyType=\"Text\"", whole, text.size());
        std::size_t cut = kTaskBodyLimit;
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no
        // character is split. If a two-byte character sits at 16382 and 16383, the cut moves to
        // 16382 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
            --cut;
        body.resize(cut);
        read.warnings.push_back("its body of " + std::to_string(whole.size()) + " characters is cut to " +
                                std::to_string(cut));
    }
    // Added after the cut, so the note survives even with a body at the limit; the text may then
    // be longer than kTaskBodyLimit.
    if (equalsNoCase(value(text, "IsRecurring"), "true")) {
        const std::string word = taskPatternWord(text);
        if (!word.empty())
            body += "\nPLEASE NOTE: This task was originally recurring, but this conversion is not supported.\n"
                    "This task repeats on a " +
                    word + " basis.\n";
    }
    if (!body.empty()) {
        std::vector<char> notes(body.begin(), body.end());
        // com_WriteNotes gets a bare pointer without a length, so the text needs its own
        // terminator.
        notes.push_back('\0');
        (void)com_WriteNotes(&record, notes.data(), workDir.c_str());
    }
    (void)ReadCategories(text, record);
    if (FetchItemAttachments(state, text, record) != 0)
        read.problem = "an attachment could not be fetched";
    record.Fields.ApptType = 5;
    if (s.deleteMsg && !id.empty()) {
        const FILETIME start = record.Fields.StartDate;
        // The delete requires the date check to answer 1 and the marker to be in the comment
        // property; a task without the marker stays on the server.
        if (com_Check_MaxCalDate(&start) == 1 && carriesMigratedMarker(comment))
            read.deleted = deleteOwnItem(state, id, "AffectedTaskOccurrences=\"AllOccurrences\"", "task", workDir);
    }
    return read;
}

} // namespace qp::ews
