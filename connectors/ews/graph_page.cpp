// Graph listing pages.
#include "connectors/ews/graph_page.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "qp/com_log.h"

namespace qp::ews {

// Yields a pointer into the tree `json` owns, so it is valid only while this page lives. A "value"
// that is present but no array counts as missing.
const cJSON *GraphPage::value() const {
    const cJSON *value = json ? cJSON_GetObjectItem(json.get(), "value") : nullptr;
    return cJSON_IsArray(value) ? value : nullptr;
}

// Looks at the body alone. A page that failed with another status has no tree and also reads as
// "not JSON", so callers test `status` first.
std::string GraphPage::unreadable() const {
    if (!json)
        return "not JSON";
    if (!value())
        return "no value array";
    return "";
}

std::string graphBase(const EwsState &state, const char *version) {
    return "https://" + state.logon.gGraphHost + "/" + version;
}

// `status` is 200 even when the text does not parse; a null `json` tells that case apart.
GraphPage parseGraphPage(std::string_view text) {
    GraphPage page;
    page.status = 200;
    page.json.reset(cJSON_ParseWithLength(text.data(), text.size()));
    if (page.json)
        GetJsonMemberString(page.nextLink, "@odata.nextLink", kGetUrlLimit, page.json.get());
    return page;
}

GraphPage getGraphPage(EwsState &state, const std::string &url) {
    (void)DoGetGraph(state, url, "", false);
    TransportState &t = state.transport;
    if (t.gHTTPResponse != 200 || t.gPageData.empty()) {
        GraphPage page;
        page.status = t.gHTTPResponse;
        return page;
    }
    // The smaller of the two lengths keeps the view inside the buffer.
    return parseGraphPage(std::string_view(t.gPageData.data(), std::min(t.pageLength, t.gPageData.size())));
}

bool followableNextLink(const EwsState &state, const std::string &link, const std::string &what) {
    // The closing slash belongs to the comparison: without it, a longer host name that merely
    // begins with `gGraphHost` would match too.
    const std::string base = "https://" + state.logon.gGraphHost + "/";
    if (!state.logon.gGraphHost.empty() && link.size() > base.size() && startsWithNoCase(link, base))
        return true;
    com_Log("QP Warning: the next page of %s names another host (%.60s), the rest of the listing is left out",
            what.c_str(), link.c_str());
    return false;
}

void printGraphPage(EwsState &state, const GraphPage &page, const std::string &stem) {
    if (!page.json)
        return;
    std::string folder = state.logon.gLogDir + "debug/";
    if (!state.settings.gDebugSubfolder.empty())
        folder += state.settings.gDebugSubfolder + "/";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // The counter moves on before the file is opened, so the first copy of a stem gets 0 and a
    // failed open still uses up its number.
    const std::string path = folder + stem + std::to_string(state.logon.graphDebugCopies[stem]++) + ".js";
    if (char *text = cJSON_Print(page.json.get())) {
        if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
            std::fputs(text, file);
            std::fclose(file);
            com_Log("QP Info: printed %s", path.c_str());
        }
        cJSON_free(text);
    }
}

} // namespace qp::ews
