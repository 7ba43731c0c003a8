// WriteOccurrenceChanges.
#include "connectors/amz/occurrence_changes.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "connectors/amz/item_text.h"
#include "connectors/amz/soap_request.h"
#include "connectors/ews/ews_recurrence_writer.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/item_bundle.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_recur.h"

namespace qp::amz {

namespace {

// Breakouts named in the warning about those not applied.
constexpr int kNamedBreakouts = 10;
// The longest line of an answer the walk reads.
constexpr std::size_t kLineLimit = 250;

// Any of these texts, anywhere in a line of the answer, ends the walk. The order matters:
// readBatch compares with the first entry, which is the normal end (an index past the last
// occurrence) and leaves endReason empty, while the other two are reported as the reason.
const char *const kWalkEnds[] = {"ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange", "ErrorInvalidIdEmpty",
                                 "ErrorInternalServerError"};

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Whole seconds, the fraction cut off, so that an original start and a fetched start match even
// when only one of them carries fractions.
std::uint64_t seconds(const FILETIME &date) { return platform::toTicks(date) / platform::kTicksPerSecond; }

// The quoted value after `key` in `line`, "" when absent.
std::string attribute(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos)
        return "";
    const std::size_t from = at + key.size();
    const std::size_t to = line.find('"', from);
    // A value without its closing quote counts as absent, so a cut line never yields half an id.
    return to == std::string_view::npos ? "" : std::string(line.substr(from, to - from));
}

// Reads the next line of `file`, at most kLineLimit characters kept, the
// line end removed. False at the end of the file.
bool readLine(std::FILE *file, std::string &line) {
    line.clear();
    int c;
    // Tells an empty line (true, with empty text) from the end of the file; a last line without a
    // line feed is still delivered.
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // Characters past the limit are read and dropped, not left for the next call, so the
        // following call starts at a real line start.
        if (c != '\r' && line.size() < kLineLimit)
            line.push_back(static_cast<char>(c));
    }
    return any;
}

// The start of an occurrence in its line: "2024-05-01T09:30:00Z" alone, or
// inside "<t:Start>...</t:Start>".
bool startOf(std::string_view line, FILETIME &start) {
    constexpr std::string_view kTag = "<t:Start>";
    if (line.substr(0, kTag.size()) == kTag)
        line.remove_prefix(kTag.size());
    // Cuts at the next tag if there is one; without a "<" find gives npos and the whole line is
    // parsed.
    return ParseXmlDateTime(line.substr(0, line.find('<')), start) == 1;
}

// com_ExpandRecur wants a callback; occurrenceBatchSize needs only the count, so this one does
// nothing.
int noInstance(MessageRecord *, char *, char *, int) { return 0; }

std::string dateTimeText(const FILETIME &date) { return ews::ewsUtcTime(date); }

// Carried through all batches of one series: the change texts grow from batch to batch and are
// sent only after the walk. `applied` runs parallel to record.Breakouts and has
// RecordBreakoutSlots entries, so any slot index is valid in it.
struct Walk {
    const MessageRecord &record;
    std::vector<bool> applied; // per breakout
    std::string deletes, mods;
    OccurrenceChanges result;
    std::string endReason; // why the walk ended early, "" when it ran out
};

// Applies the breakouts whose original start is `start` to the occurrence
// `id`/`changeKey`; one change at most per occurrence.
void applyTo(Walk &walk, const FILETIME &start, const std::string &id, const std::string &changeKey) {
    const int count = walk.record.Fields.BreakoutCount;
    for (int i = 0; i < count && i < RecordBreakoutSlots; ++i) {
        const BreakoutRecord *b = walk.record.Breakouts[i];
        // Skips empty slots, breakouts already used by an earlier occurrence, and those that
        // belong to another start.
        if (!b || walk.applied[i] || seconds(b->OriginalDate) != seconds(start))
            continue;
        // Applied means collected for a request, not accepted by the server. A refusal is reported
        // by sendChanges and does not count in `left`.
        walk.applied[i] = true;
        const std::string itemId =
            "<t:ItemId Id=\"" + ews::xmlText(id) + "\" ChangeKey=\"" + ews::xmlText(changeKey) + "\" />\n";
        if (b->Deleted == 1) {
            walk.deletes += itemId;
            ++walk.result.deleted;
        } else {
            // Only the start and the end are changed. Each field needs a SetItemField of its own,
            // holding a CalendarItem with just that property.
            walk.mods += "<t:ItemChange>\n" + itemId +
                         "<t:Updates>\n"
                         "<t:SetItemField>\n<t:FieldURI FieldURI=\"calendar:Start\" />\n<t:CalendarItem>\n"
                         "<t:Start>" +
                         dateTimeText(b->Start) +
                         "</t:Start>\n</t:CalendarItem>\n</t:SetItemField>\n"
                         "<t:SetItemField>\n<t:FieldURI FieldURI=\"calendar:End\" />\n<t:CalendarItem>\n"
                         "<t:End>" +
                         dateTimeText(b->End) +
                         "</t:End>\n</t:CalendarItem>\n</t:SetItemField>\n"
                         "</t:Updates>\n</t:ItemChange>\n";
            ++walk.result.moved;
        }
        // Leaving here keeps the change to one per occurrence. If two breakouts share an original
        // start, the second stays unapplied and, unless another occurrence starts in the same
        // second, is named in the final warning.
        return;
    }
}

// Reads one GetItem answer. False when the walk ends here.
bool readBatch(Walk &walk, const std::string &answerPath, std::uint64_t horizonTicks) {
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        walk.endReason = "the occurrence answer cannot be read";
        return false;
    }
    bool goOn = true;
    std::string line;
    while (goOn && readLine(answer, line)) {
        for (const char *end : kWalkEnds)
            if (line.find(end) != std::string::npos) {
                // Occurrences read before this line keep their changes. With a batch of 5 on a
                // series of 3, the first three are applied and the answer for the fourth ends the
                // walk without a reason.
                if (std::string_view(end) != kWalkEnds[0])
                    walk.endReason = std::string("the server answered ") + end;
                goOn = false;
            }
        // Relies on the answer having the tag at the very start of a line; an indented ItemId
        // would be passed over.
        if (!goOn || line.rfind("<t:ItemId ", 0) != 0)
            continue;
        const std::string changeKey = attribute(line, "ChangeKey=\"");
        const std::string id = attribute(line, "Id=\"");
        // An ItemId that is not closed on its own line is followed by one more line, which is
        // skipped here. The end of the file only ends this batch, since goOn stays true.
        if (line.find("/>") == std::string::npos && !readLine(answer, line))
            break;
        FILETIME start{};
        // The first line after the id is passed over and the second must hold the start. Both are
        // read before the id is tested, so an item without an id still uses up its lines.
        if (!readLine(answer, line) || !readLine(answer, line) || id.empty() || !startOf(line, start))
            continue;
        // Ends the whole walk, not just this batch: instance indexes run forward in time, so later
        // ones would lie past the horizon too. endReason stays empty.
        if (platform::toTicks(start) > horizonTicks) {
            goOn = false;
            break;
        }
        applyTo(walk, start, id, changeKey);
    }
    std::fclose(answer);
    return goOn;
}

// The original starts of the breakouts not applied, the first
// kNamedBreakouts of them by date.
std::string originalDates(const Walk &walk, int &left) {
    std::string dates;
    left = 0;
    const int count = walk.record.Fields.BreakoutCount;
    for (int i = 0; i < count && i < RecordBreakoutSlots; ++i)
        if (walk.record.Breakouts[i] && !walk.applied[i] && ++left <= kNamedBreakouts)
            dates += (dates.empty() ? "" : ", ") + dateTimeText(walk.record.Breakouts[i]->OriginalDate);
    if (left > kNamedBreakouts)
        dates += " and " + std::to_string(left - kNamedBreakouts) + " more";
    return dates;
}

// Sends one collected change request; logs `warning` when it fails.
void sendChanges(AmzState &state, const char *operation, const char *attributes, const std::string &bodyPath,
                 const std::string &body, const std::string &workDir, const char *warning) {
    std::FILE *file = std::fopen(bodyPath.c_str(), "wb");
    const bool written = file && std::fputs(body.c_str(), file) >= 0;
    if (file && std::fclose(file) != 0)
        removeFile(bodyPath);
    const std::string answer = workDir + "occurrences-out.xml";
    // The body travels as the file bodyPath, so the inline body argument is empty.
    if (!written || SoapRequest(state, operation, attributes, "", answer, bodyPath, "") != 1) {
        com_Log("%s", warning);
    } else {
        // The answer has a code for each item; the first that is not NoError is logged and the
        // others are passed over, so a request gives one warning at most.
        for (const std::string &code : ews::GetEwsResponseCodes(answer))
            if (code != "NoError") {
                com_Log("%s, response code %s", warning, code.c_str());
                break;
            }
    }
    removeFile(answer);
    removeFile(bodyPath);
}

} // namespace

// May return 0 or less, when a numbered series carries no count or the expansion finds nothing;
// the caller must replace such a value.
int occurrenceBatchSize(const MessageRecord &record, const std::string &workDir) {
    const ItemFields &f = record.Fields;
    if (f.EndType == RecurEndAfterCount)
        return f.Occurrences;
    if (f.EndType != RecurEndAtDate)
        return kOccurrenceBatch;
    if (f.Occurrences > 0)
        return f.Occurrences;
    // The engine counts the series' instances on a copy of its fields
    // alone (the expansion leaves the record single).
    auto copy = std::make_unique<MessageRecord>();
    // With the counts at zero the copy claims no parts, recipients, breakouts or forwards, none of
    // which it holds, and the caller's const record stays untouched.
    copy->Fields = f;
    copy->Fields.PartCount = 0;
    copy->Fields.RecipientCount = 0;
    copy->Fields.BreakoutCount = 0;
    copy->Fields.ForwardCount = 0;
    int count = 0;
    const FILETIME start = f.StartDate;
    const std::uint64_t local = platform::toTicks(ews::machineLocalDate(start));
    // Tick day 0 is 1601-01-01, a Monday, so adding 1 makes Sunday 0. For 2024-05-01 the day
    // number is 154618, and 154619 % 7 = 3, Wednesday. The local date is used because near
    // midnight the UTC day can differ.
    const int weekday = static_cast<int>((local / platform::kTicksPerDay + 1) % 7);
    (void)com_ExpandRecur(copy.get(), &noInstance, 0, &count, weekday, workDir.c_str());
    return count;
}

// Walks first and changes afterwards, so every fetch sees the series as it was created. The walk
// ends at the first of: an index out of range, a start past the horizon, a failure, the single
// batch of a numbered series, or every breakout applied.
OccurrenceChanges WriteOccurrenceChanges(AmzState &state, const MessageRecord &record, const std::string &workDir,
                                         const std::string &itemId) {
    const ItemFields &f = record.Fields;
    Walk walk{record, std::vector<bool>(RecordBreakoutSlots, false), "", "", {}, ""};
    const int recurType = f.RecurType;
    const std::uint64_t minutes =
        recurType == RecurYearlyOnDate || recurType == RecurYearlyOnWeekday     ? kYearlyHorizonMinutes
        : recurType == RecurMonthlyOnDate || recurType == RecurMonthlyOnWeekday ? kMonthlyHorizonMinutes
                                                                                : kOtherHorizonMinutes;
    // Counted from now, not from the start of the series, so a series that began long ago is
    // walked through its past occurrences as well.
    const std::uint64_t horizon = platform::clock().nowTicks() + minutes * platform::kTicksPerMinute;
    int batch = occurrenceBatchSize(record, workDir);
    // A numbered series is fetched in one batch; a count that gives no
    // occurrence is fetched as a series without end.
    const bool oneBatch = f.EndType == RecurEndAfterCount && batch > 0;
    // Must follow the oneBatch test: a numbered series with a count of 0 would otherwise stop
    // after its first five occurrences.
    if (batch < 1)
        batch = kOccurrenceBatch;
    const std::string requestPath = workDir + "getitem-in.xml", answerPath = workDir + "getitem-out.xml";
    // Instance indexes start at 1; with a batch of 5 the requests ask for 1 to 5, then 6 to 10.
    for (int index = 1;; index += batch) {
        std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n<t:AdditionalProperties>\n"
                           "<t:FieldURI FieldURI=\"calendar:Start\" />\n</t:AdditionalProperties>\n</ItemShape>\n"
                           "<ItemIds>\n";
        const std::string master = ews::xmlText(itemId);
        for (int i = 0; i < batch; ++i)
            body += "<t:OccurrenceItemId RecurringMasterId=\"" + master + "\" InstanceIndex=\"" +
                    std::to_string(index + i) + "\" />\n";
        body += "</ItemIds>\n";
        std::FILE *request = std::fopen(requestPath.c_str(), "wb");
        const bool written = request && std::fputs(body.c_str(), request) >= 0;
        // Buffered text may reach the disk only on closing, so a failed close is a failed write
        // and the request is not sent.
        if (request && std::fclose(request) != 0) {
            walk.endReason = "the occurrence request cannot be written";
            break;
        }
        if (!written) {
            walk.endReason = "the occurrence request cannot be written";
            break;
        }
        ++walk.result.fetches;
        const int sent = SoapRequest(state, "GetItem", "", "", answerPath, requestPath, "");
        // The answer is read only after a successful request; any other result makes goOn false
        // and so ends the loop.
        const bool goOn = sent == 1 && readBatch(walk, answerPath, horizon);
        if (sent != 1)
            walk.endReason = "GetItem failed, http error " + std::to_string(state.transport.gHTTPResponse);
        removeFile(requestPath);
        removeFile(answerPath);
        if (!goOn || oneBatch)
            break;
        bool everyApplied = true;
        // Empty slots count as done, so a series without breakouts stops after one batch.
        for (int i = 0; i < f.BreakoutCount && i < RecordBreakoutSlots; ++i)
            everyApplied = everyApplied && (!record.Breakouts[i] || walk.applied[i]);
        if (everyApplied)
            break;
    }
    if (!walk.deletes.empty())
        sendChanges(state, "DeleteItem", "DeleteType=\"HardDelete\" SendMeetingCancellations=\"SendToNone\"",
                    workDir + "deletes.xml", "<ItemIds>\n" + walk.deletes + "</ItemIds>\n", workDir,
                    "QP Warning: cannot delete calendar instances");
    // AlwaysOverwrite lets the update through even when a change key gathered during the walk is
    // no longer current.
    if (!walk.mods.empty())
        sendChanges(state, "UpdateItem",
                    "ConflictResolution=\"AlwaysOverwrite\" MessageDisposition=\"SaveOnly\" "
                    "SendMeetingInvitationsOrCancellations=\"SendToNone\"",
                    workDir + "mods.xml", "<ItemChanges>\n" + walk.mods + "</ItemChanges>\n", workDir,
                    "QP Warning: cannot update calendar instances");
    // Also fills walk.result.left, so it has to run before the test below.
    const std::string left = originalDates(walk, walk.result.left);
    if (walk.result.left > 0)
        com_Log("QP Warning: series (%s): %d exception(s) not applied (%s), original starts %s",
                ews::xmlText(record::text(f.Title)).c_str(), walk.result.left,
                walk.endReason.empty() ? "no occurrence starts then, or it lies past the horizon"
                                       : walk.endReason.c_str(),
                left.c_str());
    return walk.result;
}

} // namespace qp::amz
