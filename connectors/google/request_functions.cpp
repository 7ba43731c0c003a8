// The service request functions.
#include "connectors/google/request_functions.h"

#include "connectors/google/rest_transport.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Turns a path and a suffix into a full URL for one of the Google services and fetches it through
// the shared transport. The public functions differ in host and path prefix; the answer itself
// stays in the transport state for the caller to read, until a later request replaces it.
int requestOk(GoogleState &state, const std::string &url) {
    (void)DoGet(state, url);
    // DoGet's own result can be ignored: a failed transfer leaves gResponse at 0.
    return state.transport.gResponse == 200 ? 1 : 0;
}

std::string pathOf(std::string_view prefix, std::string_view path) { return std::string(prefix) + std::string(path); }

// Shared by PeopleRequest and PeopleRequestAhead, because an answer fetched ahead is taken only
// when both URLs are equal character for character.
std::string peopleUrl(GoogleState &state, std::string_view path, std::string_view extra) {
    return withQuerySuffix(state.transport.hosts.url(GoogleHost::People, pathOf("v1/", path)), extra);
}

} // namespace

std::string withQuerySuffix(std::string url, std::string_view extra) {
    // "&pageToken=x" after "v1/a" gives "v1/a?pageToken=x"; after "v1/a?b=1" it is appended
    // unchanged.
    if (!extra.empty() && extra.front() == '&' && url.find('?') == std::string::npos) {
        url += '?';
        extra.remove_prefix(1);
    }
    url += extra;
    return url;
}

int AdminRequest(GoogleState &state, std::string_view path, std::string_view extra) {
    com_Log("debug: Starting AdminRequest");
    return requestOk(
        state, withQuerySuffix(
                   state.transport.hosts.url(GoogleHost::Admin, pathOf("admin/directory/v1/customer/", path)), extra));
}

int CalendarRequest(GoogleState &state, std::string_view path, std::string_view extra) {
    return requestOk(state,
                     withQuerySuffix(state.transport.hosts.url(GoogleHost::Apis, pathOf("calendar/v3/", path)), extra));
}

int PeopleRequest(GoogleState &state, std::string_view path, std::string_view extra) {
    return requestOk(state, peopleUrl(state, path, extra));
}

void PeopleRequestAhead(GoogleState &state, std::string_view path, std::string_view extra) {
    SendGetAhead(state, peopleUrl(state, path, extra));
}

int TasksRequest(GoogleState &state, std::string_view path, std::string_view extra) {
    return requestOk(state,
                     withQuerySuffix(state.transport.hosts.url(GoogleHost::Apis, pathOf("tasks/v1/", path)), extra));
}

} // namespace qp::google
