// The live series of a Zoho calendar: the events list asked for in windows
// of at most 31 days (the longest "range" Zoho's calendar interface takes;
// it refuses a list without one) across the job's calendar date range, or,
// when the job has none, from ZohoCalendarYearsBack years before the job
// date to ZohoCalendarYearsAhead years after it (settings, 20 and 5 by
// default). Each series is given once, by its uid, however many windows
// show it; deleted instances and changed instances (breakouts) are not
// series.
#pragma once

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <vector>

#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

// The most days one window spans, its first and last day included.
inline constexpr int kWindowDays = 31;

struct EventListWindow {
    std::string start, end; // "yyyymmdd", both days included
};

// The windows from day `firstDay` to day `lastDay` (days since 1970-01-01,
// both included): back to back, each at most kWindowDays long. None when
// the first day is after the last.
std::vector<EventListWindow> eventListWindows(long long firstDay, long long lastDay);
// The windows of this job (com_GetDateRange for calendars, the settings,
// the platform clock).
std::vector<EventListWindow> jobEventListWindows();

// The "range" query of a window, escaped: range={"start":..,"end":..}.
std::string rangeQuery(const EventListWindow &window);

// Whether an element of "events" is a series of its own: "estatus" is not
// "deleted" (any case), "isbrk" is not true and its "uid" is not empty.
bool isLiveSeries(const cJSON *element, std::string &uid);

enum class EventListResult {
    Listed,       // every window read
    NotRetrieved, // a window answered with another status than 200
    Unreadable,   // a window's answer was no JSON object, or "events" no array
};

struct EventListOutcome {
    EventListResult result = EventListResult::Listed;
    int status = 0;               // of the failed window
    EventListWindow failedWindow; // the window that failed
    std::string request;          // "GET <path>" of the window that failed
    int series = 0;               // uids handed on
};

// Lists the calendar `calendarUid` through `windows`: `take` receives each
// live series' uid once, in the order first met. Under /CALDEBUG each
// window's answer is dumped as "calendar%d.js". Stops at the first window
// that fails.
EventListOutcome listCalendarSeries(ZohoState &state, const std::string &calendarUid,
                                    const std::vector<EventListWindow> &windows,
                                    const std::function<void(const std::string &)> &take);

} // namespace qp::zoho
