// One page of a Graph listing, the way the folder and drive discoveries
// read it: fetched into the page buffer with DoGetGraph, parsed with cJSON,
// its "value" array and its "@odata.nextLink" taken out. A next link is
// only followed to the Graph host the logon chose, so a link that names
// another host never receives the bearer token.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "connectors/kit/json_reading.h"

namespace qp::ews {

using CjsonPointer = connector::JsonPointer;

struct GraphPage {
    int status = 0;       // gHTTPResponse of the GET
    CjsonPointer json;    // the parsed answer; null when it is not JSON
    std::string nextLink; // "@odata.nextLink", "" on the last page

    bool parsed() const { return json != nullptr; }
    // The answer's "value" array; null when it has none.
    const cJSON *value() const;
    // Why a page of status 200 cannot be read ("" when it can): "not JSON"
    // or "no value array".
    std::string unreadable() const;
};

// "https://<gGraphHost>/<version>" ("v1.0" or "beta").
std::string graphBase(const EwsState &state, const char *version);

// A page answered with status 200: `text` parsed, its next link (at most
// 2,047 bytes) taken out.
GraphPage parseGraphPage(std::string_view text);

// GETs `url` into the page buffer and parses the answer of status 200.
GraphPage getGraphPage(EwsState &state, const std::string &url);

// True when `link` (a next link) leads to the Graph host the logon chose;
// otherwise logs a "QP Warning:" naming `what` and the link's start.
bool followableNextLink(const EwsState &state, const std::string &link, const std::string &what);

// Under the debug switches: writes the page formatted to the debug folder
// (the log folder's "debug/", the /DATADEBUG sub-folder) as
// "<stem><number>.js", the number running per stem, and logs
// "QP Info: printed <path>".
void printGraphPage(EwsState &state, const GraphPage &page, const std::string &stem);

} // namespace qp::ews
