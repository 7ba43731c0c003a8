// The occurrences of a recurring Graph event.
#include "connectors/ews/graph_event_instances.h"

#include <algorithm>
#include <cstdio>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/xml_dates.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::ews {
namespace {

// Adds the changed and cancelled occurrences of a series to the record as breakouts.
// ReadGraphEventExceptions first pages through the instances within a window of dates and keeps
// those marked as exceptions, then reads the event itself for its cancelled occurrences. Both
// kinds go through addBreakout and share the room the record has for them. The second request is
// made only after the first listing succeeded, and `read` becomes true only at the very end.
constexpr std::size_t kTextLimit = 250;
constexpr std::size_t kCancelledLimit = 500;
constexpr std::uint64_t kTicksPerDay = 864'000'000'000ULL;
constexpr int kWindowYears = 5;

std::string dayText(std::int64_t year, unsigned month, unsigned day) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld-%02u-%02uT00:00:00.0000000", static_cast<long long>(year), month, day);
    return text;
}

bool instanceTime(const cJSON *instance, const char *name, FILETIME &out) {
    std::string text;
    GetJsonMemberString(text, "dateTime", kTextLimit, cJSON_GetObjectItemCaseSensitive(instance, name));
    // A missing text and one that is no date give the same false. The caller insists on a start
    // but accepts an instance without a readable end.
    return !text.empty() && ParseXmlDate(text, out, false) == 1;
}

// Appends a breakout; false when the record holds no more.
bool addBreakout(MessageRecord &record, int deleted, FILETIME original, FILETIME start, FILETIME end) {
    if (com_AllocBreakout(&record) != 1)
        return false;
    // The new slot sits at BreakoutCount, so the count is raised only after the slot has been
    // filled.
    BreakoutRecord &breakout = *record.Breakouts[record.Fields.BreakoutCount];
    breakout.Deleted = deleted;
    breakout.OriginalDate = original;
    breakout.Start = start;
    breakout.End = end;
    ++record.Fields.BreakoutCount;
    return true;
}

} // namespace

InstanceWindow instanceWindow(FILETIME seriesStart, std::uint64_t nowTicks) {
    InstanceWindow window;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    // Dividing the ticks by a day's ticks gives whole days since 1601-01-01. Adding that date's
    // own day number puts them on the scale civilFromDays reads.
    platform::civilFromDays(static_cast<std::int64_t>(record::ticks(seriesStart) / kTicksPerDay) +
                                platform::daysFromCivil(1601, 1, 1),
                            year, month, day);
    window.from = dayText(year, month, day);
    platform::civilFromDays(static_cast<std::int64_t>(nowTicks / kTicksPerDay) + platform::daysFromCivil(1601, 1, 1),
                            year, month, day);
    year += kWindowYears;
    // The day is limited to the length of the target month: five years after 2024-02-29 there is
    // no 29 February, so the window ends on 2029-02-28.
    window.to = dayText(year, month, std::min(day, platform::daysInMonth(year, month)));
    return window;
}

int listGraphInstances(EwsState &state, const std::string &eventId, const InstanceWindow &window, const char *select,
                       const char *debugStem, const std::function<void(const cJSON *)> &each) {
    // The instances request needs both ends of the window. The query is built for the first page
    // only; later pages are read from the link each answer carries.
    std::string next = RequestUrl(graphBase(state, "v1.0"))
                           .path("/users")
                           .segment(state.logon.gGraphUser)
                           .path("/events")
                           .segment(eventId)
                           .path("/instances")
                           .query("$top", "1000")
                           .query("startDateTime", window.from)
                           .query("endDateTime", window.to)
                           .query("$select", select)
                           .text();
    while (!next.empty()) {
        GraphPage page = getGraphPage(state, next);
        // `each` may already have run for earlier pages, so a caller that gets an error status
        // keeps what those pages added.
        if (page.status != 200)
            return page.status;
        if (state.settings.calDebug || state.settings.dataDebug)
            printGraphPage(state, page, debugStem);
        // A page that arrived but cannot be read gives 0, so that it is not taken for a complete
        // list.
        if (!page.unreadable().empty())
            return 0;
        const cJSON *instance = nullptr;
        cJSON_ArrayForEach(instance, page.value()) each(instance);
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, "the occurrences of an event"))
            break;
    }
    return 200;
}

bool cancelledOccurrenceDate(const std::string &text, FILETIME seriesStart, FILETIME &out) {
    // The date is what follows the last dot: a text ending in ".2024-03-05" names 5 March 2024.
    // The parts before it are not looked at.
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos)
        return false;
    int year = 0, month = 0, day = 0;
    char extra = 0;
    // `extra` catches anything after the day. "2024-03-05" fills three values and passes, while
    // "2024-03-05x" fills four and is refused.
    if (std::sscanf(text.c_str() + dot + 1, "%4d-%2d-%2d%c", &year, &month, &day, &extra) != 3)
        return false;
    if (year < 2000 || year > 2200 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<int>(platform::daysInMonth(year, static_cast<unsigned>(month))))
        return false;
    // The text carries only a day, so the time of day is taken from the series' start: with a
    // start at 09:30 the result is 2024-03-05 09:30.
    const std::uint64_t timeOfDay = record::ticks(seriesStart) % kTicksPerDay;
    const std::int64_t days = platform::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                              platform::daysFromCivil(1601, 1, 1);
    out = record::fileTime(static_cast<std::uint64_t>(days) * kTicksPerDay + timeOfDay);
    return true;
}

EventExceptions ReadGraphEventExceptions(EwsState &state, MessageRecord &record, const std::string &eventId,
                                         std::uint64_t nowTicks) {
    EventExceptions found;
    if (record.Fields.RecurType == 0)
        return found;
    const InstanceWindow window = instanceWindow(record.Fields.StartDate, nowTicks);
    const int listed = listGraphInstances(state, eventId, window, "*", "instances", [&](const cJSON *instance) {
        std::string type;
        GetJsonMemberString(type, "type", kTextLimit, instance);
        if (type.empty()) {
            ++found.untyped;
            return;
        }
        if (!equalsNoCase(type, "exception"))
            return;
        std::string original;
        GetJsonMemberString(original, "originalStart", kTextLimit, instance);
        FILETIME originalDate{}, start{}, end{};
        // Without the original start nobody could tell which occurrence was changed, and without
        // the new start there is nothing to change it to. Such an instance is counted with the
        // untyped ones.
        if (original.empty() || !ParseXmlDate(original, originalDate, false) ||
            !instanceTime(instance, "start", start)) {
            ++found.untyped;
            return;
        }
        (void)instanceTime(instance, "end", end);
        if (addBreakout(record, 0, originalDate, start, end))
            ++found.changed;
        else
            ++found.dropped;
    });
    // The cancelled occurrences are not asked for after a failed listing. Changes already added
    // stay in the record, and `read` stays false to show that the result is incomplete.
    if (listed != 200) {
        com_Log("QP Warning: unable to retrieve instances, http error %d", listed);
        return found;
    }
    const std::string url = RequestUrl(graphBase(state, "v1.0"))
                                .path("/users")
                                .segment(state.logon.gGraphUser)
                                .path("/events")
                                .segment(eventId)
                                .query("$select", "*")
                                .text();
    GraphPage series = getGraphPage(state, url);
    if (series.status != 200 || !series.parsed()) {
        com_Log("QP Warning: unable to retrieve deleted instances, http error %d", series.status);
        return found;
    }
    if (state.settings.calDebug || state.settings.dataDebug)
        printGraphPage(state, series, "deleted");
    const cJSON *text = nullptr;
    cJSON_ArrayForEach(text, cJSON_GetObjectItemCaseSensitive(series.json.get(), "cancelledOccurrences")) {
        if (!cJSON_IsString(text) || !text->valuestring)
            continue;
        FILETIME original{};
        // An entry whose end is not a plausible date is skipped without being counted.
        if (!cancelledOccurrenceDate(cutUtf8(text->valuestring, kCancelledLimit), record.Fields.StartDate, original))
            continue;
        // A cancelled occurrence has only its original date; the new start and end stay null.
        if (addBreakout(record, 1, original, FILETIME{}, FILETIME{}))
            ++found.cancelled;
        else
            ++found.dropped;
    }
    found.read = true;
    return found;
}

} // namespace qp::ews
