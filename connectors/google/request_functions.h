// The request functions of the Admin SDK, Calendar, People and Tasks
// interfaces: each builds its URL on its host, GETs it with DoGet and
// tells whether the answer is a 200. The answer is in the page.
//
// `extra` (a paging or query suffix such as "&pageToken=<token>", or
// empty) is appended to the URL as it stands; since no access token
// travels in the URL any more, a suffix that begins with "&" on a URL
// without a query begins the query instead.
#pragma once

#include <string>
#include <string_view>

#include "connectors/google/google_state.h"

namespace qp::google {

// "admin/directory/v1/customer/<path>" on the Admin SDK host; logs
// "debug: Starting AdminRequest" at every call.
int AdminRequest(GoogleState &state, std::string_view path, std::string_view extra);
// "calendar/v3/<path>" on the Google APIs host.
int CalendarRequest(GoogleState &state, std::string_view path, std::string_view extra);
// "v1/<path>" on the People API host.
int PeopleRequest(GoogleState &state, std::string_view path, std::string_view extra);
// The GET a PeopleRequest of the same path and suffix will make, sent now
// (SendGetAhead): that request then takes its answer.
void PeopleRequestAhead(GoogleState &state, std::string_view path, std::string_view extra);
// "tasks/v1/<path>" on the Google APIs host.
int TasksRequest(GoogleState &state, std::string_view path, std::string_view extra);

// `url` with `extra` appended as described above.
std::string withQuerySuffix(std::string url, std::string_view extra);

} // namespace qp::google
