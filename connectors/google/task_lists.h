// The account's task lists, as the task reader's count and conversion both
// read them: every page of "users/@me/lists", 100 lists a page (the Tasks
// API gives 20 a page unless asked for more, so a single page would leave
// the lists past the 20th out).
#pragma once

#include <string>
#include <vector>

#include "connectors/google/google_state.h"

namespace qp::google {

inline constexpr int kTaskPageSize = 100;
// The count of a list's tasks asks Google for their ids and the paging
// member only (a partial response), not the tasks whole.
inline constexpr const char *kTaskCountFields = "&fields=items(id),nextPageToken";

struct TaskListEntry {
    std::string id, title;
};

// The lists in Google's order. False when a page was not answered with a
// 200 ("QP Info: cannot access task lists" and Google's error lines are
// logged); `lists` then holds those of the pages before it. With
// `debugName` (under /CALDEBUG) each page is printed to the debug folder
// as "<debugName>.js", "<debugName>1.js"...
bool readTaskLists(GoogleState &state, std::vector<TaskListEntry> &lists, const std::string &debugName);

// The query suffix of one page: "&maxResults=100", `extra`, and from the
// second page on "&pageToken=" with the escaped token.
std::string taskPageQuery(const std::string &extra, const std::string &pageToken);

// "<log folder>debug/<account>/<name>".
std::string taskDebugPath(const GoogleState &state, const std::string &name);

} // namespace qp::google
