// The events list of a Zoho calendar, window by window.
#include "connectors/zoho/event_list.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "base/ascii.h"
#include "connectors/zoho/zoho_hosts.h"
#include "connectors/zoho/zoho_json.h"
#include "connectors/zoho/zoho_transport.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/settings.h"
#include "qp/com_checks.h"

namespace qp::zoho {

namespace {

// Turns a span of days into request windows and walks a calendar's events through them. Days are
// counted from 1970-01-01 throughout and become "yyyymmdd" text only when a window is built.
// jobEventListWindows settles the first and last day from the job or the settings,
// eventListWindows cuts the span, and listCalendarSeries sends one request per window and hands on
// each uid not yet seen. Each request leaves its status and answer in the shared ZohoState, so
// they must be used before the next one is sent.
constexpr long long kSecondsPerDay = 86'400;
constexpr int kDefaultYearsBack = 20;
constexpr int kDefaultYearsAhead = 5;
constexpr std::size_t kUidLimit = 250;

std::string dayText(long long day) {
    std::int64_t year = 0;
    unsigned month = 0, dayOfMonth = 0;
    platform::civilFromDays(day, year, month, dayOfMonth);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld%02u%02u", static_cast<long long>(year), month, dayOfMonth);
    return text;
}

long long dayOf(const FILETIME &time) {
    const std::int64_t seconds = platform::unixSecondsFromTicks(platform::toTicks(time));
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1
    // second gives -(86400 / 86400) = day -1, not day 0.
    return seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
}

int yearsSetting(const char *name, int fallback) {
    const std::string text = platform::settings().get(name, "");
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number from 0 to 200: "20x", an empty text or an overflowing value
    // gives the fallback. 0 is accepted and puts that end of the range on today.
    if (text.empty() || *end != '\0' || value < 0 || value > 200)
        return fallback;
    return static_cast<int>(value);
}

// The same day `years` years on (29 February becomes 28 February).
long long yearsOn(long long day, int years) {
    std::int64_t year = 0;
    unsigned month = 0, dayOfMonth = 0;
    platform::civilFromDays(day, year, month, dayOfMonth);
    year += years;
    // Without this, 2024-02-29 plus 5 years would ask for 29 February 2029, a day that does not
    // exist.
    if (month == 2 && dayOfMonth == 29 && !platform::isLeapYear(year))
        dayOfMonth = 28;
    return platform::daysFromCivil(year, month, dayOfMonth);
}

} // namespace

std::vector<EventListWindow> eventListWindows(long long firstDay, long long lastDay) {
    std::vector<EventListWindow> windows;
    // The end day is included, so the next window starts the day after it. Days 0 to 40 give
    // 19700101-19700131 and 19700201-19700210, the last one cut at lastDay.
    for (long long day = firstDay; day <= lastDay; day += kWindowDays)
        windows.push_back({dayText(day), dayText(std::min(day + kWindowDays - 1, lastDay))});
    return windows;
}

std::vector<EventListWindow> jobEventListWindows() {
    FILETIME start{0, 0}, end{0, 0};
    (void)com_GetDateRange(1, &start, &end);
    // Without a range the engine answers 1601-01-01 to 2100-01-01.
    const long long noStart = platform::daysFromCivil(1601, 1, 1);
    const long long noEnd = platform::daysFromCivil(2100, 1, 1);
    const long long today = platform::unixSecondsFromTicks(platform::clock().nowTicks()) / kSecondsPerDay;
    long long first = dayOf(start), last = dayOf(end);
    // Each end is replaced on its own: a job with only a start date keeps it and takes its end
    // from the setting. With the defaults of 20 and 5 years the span comes to about 295 windows,
    // so as many requests for each calendar.
    if (first <= noStart)
        first = yearsOn(today, -yearsSetting("ZohoCalendarYearsBack", kDefaultYearsBack));
    if (last >= noEnd)
        last = yearsOn(today, yearsSetting("ZohoCalendarYearsAhead", kDefaultYearsAhead));
    return eventListWindows(first, last);
}

std::string rangeQuery(const EventListWindow &window) {
    return "range=" + pathSegment("{\"start\":\"" + window.start + "\",\"end\":\"" + window.end + "\"}");
}

bool isLiveSeries(const cJSON *element, std::string &uid) {
    // Cleared first, so that a uid from the previous element cannot remain when this one is
    // refused early.
    uid.clear();
    if (!cJSON_IsObject(element))
        return false;
    std::string status;
    GetZohoString(status, "estatus", kUidLimit, element);
    if (equalsNoCase(status, "deleted") || isTrue(element, "isbrk"))
        return false;
    GetZohoString(uid, "uid", kUidLimit, element);
    // A uid is a line of the work list: one with a line end is no uid.
    return !uid.empty() && uid.find_first_of("\r\n") == std::string::npos;
}

EventListOutcome listCalendarSeries(ZohoState &state, const std::string &calendarUid,
                                    const std::vector<EventListWindow> &windows,
                                    const std::function<void(const std::string &)> &take) {
    EventListOutcome outcome;
    // Kept across all windows: a series that shows up in January and again in February reaches
    // take once.
    std::unordered_set<std::string> seen;
    const std::string base = "/api/v1/calendars/" + pathSegment(calendarUid) + "/events?";
    for (const EventListWindow &window : windows) {
        const std::string path = base + rangeQuery(window);
        // Set before the request so that an early return carries it; it is cleared only after the
        // last window has been read.
        outcome.request = "GET " + path;
        (void)ZohoGet(state, zohoUrl(ZohoHost::Calendar, path));
        // The verdict comes from the status left in the state. Uids from earlier windows have
        // already gone to take by now, so a failed outcome can follow a partial list, with series
        // telling how many.
        if (state.transport.httpStatus != 200) {
            outcome.result = EventListResult::NotRetrieved;
            outcome.status = state.transport.httpStatus;
            outcome.failedWindow = window;
            return outcome;
        }
        const JsonTree answer = parseAnswer(state);
        if (!answer) {
            outcome.result = EventListResult::Unreadable;
            outcome.failedWindow = window;
            return outcome;
        }
        if (state.switches.calDebug)
            dumpJson(state, answer.get(), "calendar" + std::to_string(state.debugCount++) + ".js", "calendar");
        const cJSON *events = cJSON_GetObjectItemCaseSensitive(answer.get(), "events");
        // Only a missing member counts as empty. An "events" of JSON null is still an item, so it
        // fails the array test below and is reported Unreadable.
        if (events == nullptr)
            continue; // an empty window
        if (!cJSON_IsArray(events)) {
            outcome.result = EventListResult::Unreadable;
            outcome.failedWindow = window;
            return outcome;
        }
        const cJSON *element = nullptr;
        std::string uid;
        cJSON_ArrayForEach(element, events) {
            // The uid is tested before it is entered in the set, so a deleted or changed instance
            // does not block a later live element with the same uid.
            if (isLiveSeries(element, uid) && seen.insert(uid).second) {
                take(uid);
                ++outcome.series;
            }
        }
    }
    outcome.request.clear();
    return outcome;
}

} // namespace qp::zoho
