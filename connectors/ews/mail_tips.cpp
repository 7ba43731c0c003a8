// Mail tips.
#include "connectors/ews/mail_tips.h"

#include <cjson/cJSON.h>

#include <fstream>
#include <iterator>

#include "connectors/ews/http_transport.h"
#include "connectors/ews/token_requests.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {
// Bytes read from mailtips.js. A longer answer is cut here, no longer parses as JSON and so ends
// in the default size.
constexpr std::size_t kAnswerLimit = 250'000;
}

std::string mailTipsUrl(const std::string &graphHost, const std::string &upn) {
    return "https://" + graphHost + "/v1.0/users/" + percentEscaped(upn) + "/getMailTips";
}

std::string mailTipsBody(const std::string &upn) {
    cJSON *root = cJSON_CreateObject();
    cJSON *addresses = cJSON_AddArrayToObject(root, "EmailAddresses");
    cJSON_AddItemToArray(addresses, cJSON_CreateString(upn.c_str()));
    cJSON_AddStringToObject(root, "MailTipsOptions", "maxMessageSize");
    char *printed = cJSON_PrintUnformatted(root);
    // cJSON_PrintUnformatted returns null when it runs out of memory; the body is then empty, as a
    // string must not be built from null. The printed text is its own allocation, freed apart from
    // the tree.
    std::string body = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(root);
    return body;
}

std::int64_t maxMessageSizeOf(const std::string &json) {
    std::int64_t size = 0;
    if (cJSON *root = cJSON_Parse(json.c_str())) {
        // cJSON's getters accept null and return null, so a failed parse aside, a missing "value",
        // an empty array or a missing field all reach the number test as null.
        const cJSON *first = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "value"), 0);
        const cJSON *value = cJSON_GetObjectItemCaseSensitive(first, "maxMessageSize");
        // The upper bound lies below 2^53, so whole numbers are exact and the cast cannot
        // overflow. A fraction such as 0.5 passes but becomes 0, which the return turns into the
        // default.
        if (cJSON_IsNumber(value) && value->valuedouble > 0 && value->valuedouble < 9e15)
            size = static_cast<std::int64_t>(value->valuedouble);
        cJSON_Delete(root);
    }
    return size > 0 ? size : kDefaultMaxMessageSize;
}

void retrieveMailTips(EwsState &state) {
    com_Log("Attempting to retrieve mail tips");
    const std::string upn = state.settings.gUPN;
    const std::string answer = state.logon.gWorkDir + "mailtips.js";
    (void)DoPostGraph(state, mailTipsUrl(state.logon.gGraphHost, upn), mailTipsBody(upn), answer, "");
    if (state.transport.gHTTPResponse != 200) {
        com_Log("QP Info: unable to retrieve mail tips, http error %d", state.transport.gHTTPResponse);
        return;
    }
    std::ifstream in(answer, std::ios::binary);
    std::string json;
    json.resize(kAnswerLimit);
    in.read(json.data(), static_cast<std::streamsize>(kAnswerLimit));
    json.resize(static_cast<std::size_t>(in.gcount()));
    const std::int64_t size = maxMessageSizeOf(json);
    const int current = com_GetGlobal(15, nullptr);
    if (current != 0) {
        com_Log("Maximum message size is %ld bytes (from /MAXMSGSIZE)", static_cast<long>(current));
        return;
    }
    // The slot takes an int: an answer of 3,000,000,000 is set as 2,147,483,647.
    const int limited = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    (void)com_SetGlobal(15, limited, nullptr);
    com_Log("Using Microsoft default maximum message size of %ld bytes", static_cast<long>(limited));
}

} // namespace qp::ews
