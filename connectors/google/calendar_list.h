// The calendar folders of a logon: the account's calendars that the job
// takes (or, for a resource-calendar logon, the Workspace's resource
// calendars) as folders of class 2, each with the number of its events.
// The folder's key (GoogleId) is the calendar's summary, or the resource's
// address; the calendar reader finds the calendar again by it.
#pragma once

#include <string_view>

#include "connectors/google/google_state.h"

namespace qp::google {

// Google's domain of secondary calendar ids ("...@group.calendar.google.com").
inline constexpr std::string_view kCalendarIdDomain = "calendar.google.com";
// Events asked for per page when counting.
inline constexpr int kEventCountPage = 200;
// Resource calendars asked for per page (the Admin SDK's largest page).
inline constexpr int kResourcePage = 500;
// Retries of a calendar list page answered 400, 2 seconds apart.
inline constexpr int kCalendarListRetries = 3;

// Walks the calendar list page by page and adds one folder per calendar the
// job takes: with /D247B every calendar; with /D247 only the primary one;
// with /D247C also every owned calendar; otherwise the primary calendar and
// the owned secondary calendars. The primary calendar is named
// gCalendarFolderName ("Calendar") unless /D272 is set or a calendar of that
// name was already taken. A calendar CountOneCal finds not owned is left
// out, as is a list entry without summary, id or time zone (a "QP Info:"
// line names it). Returns the number of folders added; 0 after a list
// failure (folders added before it stay).
int CountGoogleCalendars(GoogleState &state);

// Adds the Workspace's resource calendars (Admin SDK, page by page) as
// folders named by their resourceName with their address as key; with
// gCalResourceEmail only the resource of that address, keyed by it. Every
// resource is counted. Returns the number of folders added.
int CountGoogleResources(GoogleState &state);

// The number of events of a calendar: its single events and series (the
// changed and cancelled instances of a series are not counted; under /D179,
// which lists every instance of a series as an event, every listed instance
// counts). 0 when counting is not wanted (/NOINVENTORY, or the target side
// without /UNDO); -1 when the calendar's access-control list shows the
// account does not own it (not tested under /D247B or for resource
// calendars).
int CountOneCal(GoogleState &state, std::string_view calendarId);

// Makes CountGoogleCalendars and CountGoogleResources the folder list's
// producers of calendar folders.
void installCalendarListHooks(GoogleState &state);

} // namespace qp::google
