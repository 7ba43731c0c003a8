// Field conditions and the facts of the item under test.
#include "connectors/trf/search_fields.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/ascii.h"
#include "connectors/trf/search_filter.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "qp/com_time.h"

namespace qp::trf {

namespace {

// Buffer sizes of com_NextPart's texts.
constexpr std::size_t PartNameBuffer = 512, PartPathBuffer = 256, CharsetBuffer = 32, ContentIdBuffer = 256;

// A decimal integer at the start of a value (leading blanks and a sign
// taken, as atoi reads it); 0 when there is none.
long long decimalValue(std::string_view text) {
    // strtoll needs a terminated string, which a view does not promise, hence the copy. Reading
    // stops at the first character that is no digit, so "12/25/24" gives 12, which valueDate
    // relies on.
    std::string value(text.substr(0, 32));
    errno = 0;
    long long number = std::strtoll(value.c_str(), nullptr, 10);
    // A number too large for 64 bits becomes the nearest limit, so comparisons with it keep their
    // direction.
    return errno == ERANGE ? (number < 0 ? LLONG_MIN : LLONG_MAX) : number;
}

bool holdsText(std::string_view text, std::string_view value, bool caseSensitive) {
    return caseSensitive ? text.find(value) != std::string_view::npos
                         : findNoCase(text, value) != std::string_view::npos;
}

bool sameText(std::string_view text, std::string_view value, bool caseSensitive) {
    return caseSensitive ? text == value : equalsNoCase(text, value);
}

// "contains" (or "includes") and "excludes" on the texts of a field that
// may have several (recipients): contains holds when one holds the value,
// excludes when none does.
bool textCondition(std::string_view op, const std::vector<std::string> &texts, std::string_view value,
                   bool caseSensitive) {
    // With no texts at all nothing is found, so an item without cc recipients fails "contains" and
    // meets "excludes".
    const bool found = std::any_of(texts.begin(), texts.end(),
                                   [&](const std::string &text) { return holdsText(text, value, caseSensitive); });
    if (equalsNoCase(op, "contains") || equalsNoCase(op, "includes"))
        return found;
    if (equalsNoCase(op, "excludes"))
        return !found;
    // An unknown operator makes the condition fail; it is not reported as an error.
    return false;
}

// Subject and FolderName also compare whole texts with "=" and "<>".
bool wholeTextCondition(std::string_view op, const std::string &text, std::string_view value, bool caseSensitive) {
    if (op == "=")
        return sameText(text, value, caseSensitive);
    if (op == "<>")
        return !sameText(text, value, caseSensitive);
    // The remaining operators treat the single text as a list of one.
    return textCondition(op, {text}, value, caseSensitive);
}

// Collects the recipients of one type as "Name;Address", one text each, so that a value can match
// the name or the address.
std::vector<std::string> recipientTexts(const MessageRecord &record, int type) {
    std::vector<std::string> texts;
    // The count comes from the record and is held to the slots the array has; empty slots are
    // skipped below.
    const int count = std::clamp<int>(qp::record::get(record.Fields.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (recipient && recipient->Type == type)
            texts.push_back(std::string(qp::record::text(recipient->Name)) + ";" +
                            std::string(qp::record::text(recipient->Address)));
    }
    return texts;
}

// The date a MsgDate value names ("month/day/year"; a two-digit year below
// 80 is 20xx, from 80 on 19xx), at the item's own UTC hour and minute.
std::optional<std::uint64_t> valueDate(std::string_view value, const SYSTEMTIME &item) {
    // Takes month, day and year in turn, cutting the value behind each slash. "3/15/24" gives 3,
    // 15 and 24, and the year becomes 2024. An empty part reads as 0, so "3//24" has day 0 and is
    // refused by the range test.
    long long parts[3] = {0, 0, 0};
    std::size_t given = 0;
    for (long long &part : parts) {
        part = decimalValue(value);
        ++given;
        std::size_t slash = value.find('/');
        if (slash == std::string_view::npos)
            break;
        value.remove_prefix(slash + 1);
    }
    if (given < 3) // a missing day or year: no date
        return std::nullopt;
    long long year = parts[2];
    if (year >= 0 && year < 80)
        year += 2000;
    else if (year >= 80 && year < 100)
        year += 1900;
    // The years are those that both SYSTEMTIME and FILETIME can express. Month lengths are not
    // looked at here: 2/30 passes on to the conversion, whose failure also means no date.
    if (parts[0] < 1 || parts[0] > 12 || parts[1] < 1 || parts[1] > 31 || year < 1601 || year > 30827)
        return std::nullopt;
    SYSTEMTIME date{};
    date.wYear = static_cast<std::uint16_t>(year);
    date.wMonth = static_cast<std::uint16_t>(parts[0]);
    date.wDay = static_cast<std::uint16_t>(parts[1]);
    date.wHour = item.wHour;
    date.wMinute = item.wMinute;
    FILETIME ticks{};
    if (!platform::systemTimeToFileTime(date, &ticks))
        return std::nullopt;
    return platform::toTicks(ticks);
}

// Tells a value that names no date (BadDate) from a comparison that does not hold (Fails). The
// item's own date is converted first because valueDate borrows its hour and minute, so an item
// whose date does not convert fails before the value is read.
Condition dateCondition(std::string_view op, std::string_view value, std::uint64_t messageDate) {
    SYSTEMTIME item{};
    if (!platform::fileTimeToSystemTime(platform::fromTicks(messageDate), &item))
        return Condition::Fails;
    auto date = valueDate(value, item);
    if (!date)
        return Condition::BadDate;
    // front() on an empty view is undefined, so a missing operator has to end here.
    if (op.empty())
        return Condition::Fails;
    bool holds = false;
    switch (op.front()) {
    // The value date carries the item's hour and minute: "=" is the same
    // minute, so an item's seconds do not keep it from its own date.
    case '=': holds = messageDate / platform::kTicksPerMinute == *date / platform::kTicksPerMinute; break;
    case '>': holds = messageDate > *date; break;
    case '<': holds = messageDate < *date; break;
    default: break;
    }
    return holds ? Condition::Holds : Condition::Fails;
}

// Whole days from the item's date to today at 12:00 on the local clock
// (taken as UTC), truncated towards zero.
long long ageInDays(std::uint64_t messageDate) {
    FILETIME now = platform::clock().now(), local{};
    com_FileTimeToLocalFileTime(&now, &local);
    const std::uint64_t localTicks = platform::toTicks(local);
    // Taking off the remainder of the day gives midnight, and half a day more gives noon. With
    // today the 10th, an item of the 9th at 11:00 is 25 hours back and one day old; at 13:00 it is
    // 23 hours back and counts as 0 days.
    const std::uint64_t noon = localTicks - localTicks % platform::kTicksPerDay + platform::kTicksPerDay / 2;
    // Both sides are made signed before subtracting, since an item dated after today's noon gives
    // a negative difference, which would wrap around in unsigned arithmetic.
    const long long difference = static_cast<long long>(noon) - static_cast<long long>(messageDate);
    return difference / static_cast<long long>(platform::kTicksPerDay);
}

} // namespace

// Compares `number` with `a`; `b` counts for "between" alone, which includes both ends, so 5 and
// 10 both lie between 5 and 10. With `a` above `b` no number does. A missing or unknown operator
// gives false.
bool compareNumber(std::string_view op, long long number, long long a, long long b) {
    if (op.empty())
        return false;
    if (op.front() == '=')
        return number == a;
    if (op.front() == '>')
        return number > a;
    if (op == "<>")
        return number != a;
    if (op == "<")
        return number < a;
    if (equalsNoCase(op, "between"))
        return a <= number && number <= b;
    return false;
}

// Gathers once what the field conditions of an item ask for, so that testFieldCondition can test
// line after line without walking the recipients' counts or the parts again.
ItemFacts itemFacts(MessageRecord &record, const std::string &workDir) {
    ItemFacts facts;
    facts.messageDate = qp::record::ticks(record.Fields.MessageDate);
    int size = 0, attachments = 0;
    com_CalcMdatSize(&record, &size, &attachments);
    facts.size = size;
    facts.attachments = attachments;
    // This is the record's count as it stands, whereas the To and cc counts below come from the
    // slots that really hold a recipient of that type.
    facts.recipients = record.Fields.RecipientCount;
    const int count = std::clamp<int>(qp::record::get(record.Fields.RecipientCount), 0, RecordRecipientSlots);
    for (int i = 0; i < count; ++i)
        if (const RecipientRecord *recipient = record.Recipients[i]) {
            facts.toRecipients += recipient->Type == RecipTo ? 1 : 0;
            facts.ccRecipients += recipient->Type == RecipCc ? 1 : 0;
        }

    com_MDATLinear(nullptr, workDir.c_str(), 1);
    // The returned length bounds the part numbers given to com_NextPart, so the listing has to
    // come before the loop.
    const int length = com_MDATLinear(&record, workDir.c_str(), 0);
    for (int i = 0; i < length; ++i) {
        // The buffers are declared inside the loop and zeroed for each part, so no text of the
        // part before can show up in this one.
        char name[PartNameBuffer] = {}, path[PartPathBuffer] = {}, charset[CharsetBuffer] = {},
             contentId[ContentIdBuffer] = {};
        LinearPart part;
        int partSize = 0;
        com_NextPart(i, name, path, &part.kind, &partSize, charset, contentId, nullptr, nullptr);
        part.name = name;
        part.path = path;
        // Names are joined with a ";" behind each, as in "a.doc;b.pdf;". This must happen before
        // the part is moved into the list, which may leave its name empty.
        facts.attachmentList += part.name + ";";
        facts.parts.push_back(std::move(part));
    }
    return facts;
}

// Splits the line into field, operator and value, then picks the comparison by the field's name,
// in any letter case. Numbers go through compareNumber, texts through textCondition or
// wholeTextCondition, and dates through dateCondition, the one branch that can answer BadDate.
Condition testFieldCondition(std::string_view line, const ItemFacts &facts, const MessageRecord &record,
                             const std::string &folderName, bool caseSensitive) {
    using qp::record::text;
    const auto words = filterWords(line);
    if (words.empty())
        return Condition::Fails;
    const std::string_view field = line.substr(words[0].begin, words[0].end - words[0].begin);
    const std::string_view op =
        words.size() > 1 ? line.substr(words[1].begin, words[1].end - words[1].begin) : std::string_view();
    const std::string_view value = fromWord(line, words, 2), value2 = fromWord(line, words, 3);
    auto numeric = [&](long long number) {
        // Both values are parsed whatever the operator is; compareNumber ignores the second unless
        // it is "between". Only the integer at the start of each value counts, so text behind it
        // does no harm.
        return compareNumber(op, number, decimalValue(value), decimalValue(value2)) ? Condition::Holds
                                                                                    : Condition::Fails;
    };
    auto textual = [&](bool holds) { return holds ? Condition::Holds : Condition::Fails; };

    if (equalsNoCase(field, "MsgDate"))
        return dateCondition(op, value, facts.messageDate);
    if (equalsNoCase(field, "MsgAge"))
        return numeric(ageInDays(facts.messageDate));
    // The size is compared in whole thousands, cut off and never below 1: 2500 counts as 2, and
    // 400 as 1 instead of 0.
    if (equalsNoCase(field, "MsgSize"))
        return numeric(std::max<long long>(facts.size / 1000, 1));
    if (equalsNoCase(field, "AttachNumber"))
        return numeric(facts.attachments);
    if (equalsNoCase(field, "DlistNumber"))
        return numeric(facts.recipients);
    if (equalsNoCase(field, "ToNumber"))
        return numeric(facts.toRecipients);
    if (equalsNoCase(field, "ccNumber"))
        return numeric(facts.ccRecipients);
    // All attachment names form one text here, so "excludes" holds only when the value occurs
    // nowhere in the joined list.
    if (equalsNoCase(field, "AttachList"))
        return textual(textCondition(op, {facts.attachmentList}, value, caseSensitive));
    // The sender has the same "Name;Address" form as a recipient, so one value can match either
    // half.
    if (equalsNoCase(field, "Sender"))
        return textual(textCondition(
            op, {std::string(text(record.Fields.SenderName)) + ";" + std::string(text(record.Fields.SenderAddress))},
            value, caseSensitive));
    if (equalsNoCase(field, "Subject"))
        return textual(wholeTextCondition(op, std::string(text(record.Fields.Subject)), value, caseSensitive));
    // The folder's name comes from the caller, not from the record.
    if (equalsNoCase(field, "FolderName"))
        return textual(wholeTextCondition(op, folderName, value, caseSensitive));
    // Each recipient is searched as a text of its own, so a match cannot run from one recipient
    // into the next.
    if (equalsNoCase(field, "To"))
        return textual(textCondition(op, recipientTexts(record, RecipTo), value, caseSensitive));
    if (equalsNoCase(field, "cc"))
        return textual(textCondition(op, recipientTexts(record, RecipCc), value, caseSensitive));
    // A field name not listed above fails the condition, whatever its operator, "excludes" and
    // "<>" included.
    return Condition::Fails;
}

} // namespace qp::trf
