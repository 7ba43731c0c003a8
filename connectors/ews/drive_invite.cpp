// ShareDriveItem.
#include "connectors/ews/drive_invite.h"

#include <filesystem>
#include <system_error>

#include "connectors/ews/graph_json.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/graph_url.h"
#include "connectors/ews/http_transport.h"
#include "qp/com_log.h"

namespace qp::ews {

// Invites recipients of a record to one drive item with a single Graph request. ShareDriveItem
// picks the addresses whose Status matches the wanted role, inviteBody turns them into JSON with
// one role for all, and DoPostGraph sends it. The outcome is read from the shared transport state
// right after the call, so no other request may come between. Readers and writers need separate
// calls.
std::string inviteBody(const std::vector<std::string> &addresses, bool sendInvitation, bool write) {
    CjsonPointer body(cJSON_CreateObject());
    cJSON *recipients = body ? cJSON_AddArrayToObject(body.get(), "recipients") : nullptr;
    if (!recipients)
        return "";
    for (const std::string &address : addresses) {
        cJSON *recipient = cJSON_CreateObject();
        // The recipient is attached before it is filled: from then on the body owns it, and an
        // early return frees both.
        if (!recipient || !cJSON_AddItemToArray(recipients, recipient) ||
            !cJSON_AddStringToObject(recipient, "email", address.c_str()))
            return "";
    }
    const char *role = write ? "write" : "read";
    cJSON *roles = cJSON_CreateStringArray(&role, 1);
    if (!cJSON_AddStringToObject(body.get(), "message", "") || !cJSON_AddBoolToObject(body.get(), "requireSignIn", 1) ||
        !cJSON_AddBoolToObject(body.get(), "sendInvitation", sendInvitation ? 1 : 0) || !roles ||
        !cJSON_AddItemToObject(body.get(), "roles", roles))
        return "";
    return jsonText(body.get());
}

void ShareDriveItem(EwsState &state, MessageRecord *record, const std::string &itemId, int write) {
    if (!record || !state.settings.d319b || itemId.empty())
        return;
    // Any nonzero `write` becomes 1, since Status is compared for equality.
    const int wanted = write ? 1 : 0;
    std::vector<std::string> addresses;
    const int count = record->Fields.RecipientCount;
    // The count is bounded by the slots of the array as well, so a larger RecipientCount does not
    // read past its end.
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *recipient = record->Recipients[i];
        if (!recipient || recipient->Status != wanted)
            continue;
        const std::string address(record::text(recipient->Address));
        if (address.find('@') != std::string::npos)
            addresses.push_back(address);
    }
    if (addresses.empty())
        return;
    RequestUrl url(graphBase(state, "v1.0"));
    url.path("/users").segment(state.settings.gUPN).path("/drive/items").segment(itemId).path("/invite");
    const std::string response = state.logon.gWorkDir + "invite_res.js";
    (void)DoPostGraph(state, url.text(), inviteBody(addresses, state.settings.d319c, write != 0), response, "");
    if (state.transport.gHTTPResponse != 200)
        com_Log("Unable to create permissions, error %d", state.transport.gHTTPResponse);
    // The answer's content is not used. The error code form keeps a missing file from throwing.
    std::error_code ignored;
    std::filesystem::remove(response, ignored);
}

} // namespace qp::ews
