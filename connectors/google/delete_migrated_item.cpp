// Deletion of migrated items.
#include "connectors/google/delete_migrated_item.h"

#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/rest_transport.h"
#include "qp/com_log.h"

namespace qp::google {

// Turns a folder class and its ids into one REST address, sends a DELETE through the shared
// transport and judges the outcome by the status left there.
int DeleteMigratedItem(GoogleState &state, const std::string &itemId, const std::string &containerId, int folderClass) {
    std::string url;
    switch (folderClass) {
    case 0:
        url = state.transport.hosts.url(GoogleHost::Apis, "gmail/v1/users/me/messages/" + urlEscaped(itemId));
        break;
    // The resource name stays unescaped because its slash, as in "people/c12", is part of the
    // path.
    case 1: url = state.transport.hosts.url(GoogleHost::People, "v1/" + itemId + ":deleteContact"); break;
    case 2:
        url = state.transport.hosts.url(GoogleHost::Apis, "calendar/v3/calendars/" + urlEscaped(containerId) +
                                                              "/events/" + urlEscaped(itemId) + "?sendUpdates=none");
        break;
    case 3:
        url = state.transport.hosts.url(GoogleHost::Tasks,
                                        "tasks/v1/lists/" + urlEscaped(containerId) + "/tasks/" + urlEscaped(itemId));
        break;
    default: return 0;
    }
    // Blanks the previous answer's text, which a DELETE answered without a body might otherwise
    // leave standing.
    if (!state.transport.gPage.empty())
        state.transport.gPage[0] = '\0';
    (void)DoRequest(state, url, "", "DELETE");
    // A 204 gives 1; a status of 0 counts as a failure.
    if (state.transport.gResponse > 0 && state.transport.gResponse < 300)
        return 1;
    com_Log("QP Info: unable to delete item, http error %d", state.transport.gResponse);
    return 0;
}

} // namespace qp::google
