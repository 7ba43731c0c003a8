// The WorkMail task reader.
#include "connectors/amz/task_item_reader.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "connectors/amz/item_attachments.h"
#include "connectors/amz/item_text.h"
#include "connectors/ews/element_value.h"
#include "qp/com_record.h"

namespace qp::amz {
namespace {

constexpr std::size_t kValueLimit = 250;
// The task's type of entry.
constexpr int kTaskApptType = 5;

struct RepeatRow {
    const char *element;
    const char *basis;
};
// In the order they are looked for: the first found names the basis.
constexpr RepeatRow kRepeats[] = {
    {"YearlyRegeneration", "yearly"},         {"MonthlyRegeneration", "monthly"},
    {"WeeklyRegeneration", "weekly"},         {"DailyRecurrence", "daily"},
    {"DailyRegeneration", "daily"},           {"AbsoluteMonthlyRecurrence", "monthly"},
    {"RelativeMonthlyRecurrence", "monthly"}, {"AbsoluteYearlyRecurrence", "yearly"},
    {"RelativeYearlyRecurrence", "yearly"},   {"WeeklyRecurrence", "weekly"},
};

std::string valueOf(std::string_view text, std::string_view name) {
    std::string value;
    (void)GetXmlValue(text, name, value, kValueLimit);
    return value;
}

void readDate(std::string_view text, std::string_view name, FILETIME *field) {
    FILETIME date{};
    if (ParseXmlDateTime(valueOf(text, name), date))
        std::memcpy(static_cast<void *>(field), &date, sizeof date);
}

// The note that ends a recurring task's body, or "" when the task does not
// repeat or names no pattern.
std::string recurrenceNote(std::string_view text) {
    if (!equalsNoCase(valueOf(text, "IsRecurring"), "true"))
        return "";
    for (const RepeatRow &row : kRepeats)
        if (text.find(row.element) != std::string_view::npos)
            return std::string("\nPLEASE NOTE: This task was originally recurring, but this conversion is not "
                               "supported.\nThis task repeats on a ") +
                   row.basis + " basis.\n";
    return "";
}

} // namespace

TaskItemRead ReadTaskItem(AmzState &state, const std::string &path, MessageRecord &record, const std::string &workDir) {
    TaskItemRead read;
    std::string text;
    if (!LoadItemText(path, text))
        return read;
    read.result = 1;
    // The fields of the task itself: a recurring task's Recurrence comes
    // before them and holds a StartDate of its own (a date with a zone,
    // which the date-time parser would read wrong).
    const std::string note = recurrenceNote(text);
    ews::RemoveXmlElement(text, "Recurrence");
    ItemFields &f = record.Fields;
    (void)record::setText(f.Title, valueOf(text, "Subject"));
    readDate(text, "StartDate", &f.StartDate);
    readDate(text, "CompleteDate", &f.CompletedDate);
    readDate(text, "DueDate", &f.EndDate);
    readDate(text, "ReminderDueBy", &f.ReminderTime);
    f.PercentComplete = std::atoi(valueOf(text, "PercentComplete").c_str());
    if (equalsNoCase(valueOf(text, "Sensitivity"), "Private"))
        f.Private = 1;
    const std::string importance = valueOf(text, "Importance");
    f.Priority = equalsNoCase(importance, "Low") ? 0 : equalsNoCase(importance, "High") ? 2 : 1;
    if (equalsNoCase(valueOf(text, "ReminderIsSet"), "true")) {
        f.ReminderSet = 1;
        f.ReminderPeriod = std::atoi(valueOf(text, "ReminderMinutesBeforeStart").c_str());
    }
    // The note goes after the body whatever the body's length: the body
    // part is a file, with room for both.
    std::string body;
    (void)GetXmlValue(text, "Body BodyType=\"Text\"", body, kItemBodyLimit);
    body += note;
    WriteItemBody(record, body, workDir);
    (void)ReadCategories(text, record);
    read.attachmentFailed = GetFirstAttachment(state, text, record, workDir).failed;
    f.ApptType = kTaskApptType;
    return read;
}

} // namespace qp::amz
