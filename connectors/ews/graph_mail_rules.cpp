// Inbox rules through Graph: read and logged.
#include "connectors/ews/graph_mail_rules.h"

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/ascii.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/graph_json.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/mail_rule_export.h"
#include "connectors/ews/mail_rule_request.h"
#include "connectors/ews/token_requests.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Fetches the inbox rules of a mailbox and logs their conditions and actions, and for a rule to be
// imported builds a JSON text that is logged too. ReadGraphRules sends one GET, parses the page
// the transport holds and gives each rule to logRule. ImportGraphRule sends no request: it checks
// whether the rule has sender conditions only and stops with a log line where it has not. With
// mailDebug set, both leave their JSON in the debug folder through this function, which creates
// the folder first and ignores a failure to do so.
void writeDebugFile(const EwsState &state, const std::string &name, std::string_view text) {
    std::error_code ignored;
    std::filesystem::create_directories(debugFolder(state), ignored);
    std::ofstream out(debugFolder(state) + name, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Joins the strings of an array with '^', so ["a", "b"] gives "a^b". Elements that are not strings
// are passed over, and a missing array gives "", which the caller takes as a condition that is not
// set.
std::string stringList(const cJSON *array) {
    std::string out;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (cJSON_IsString(item))
            out += (out.empty() ? "" : "^") + std::string(item->valuestring);
    }
    return out;
}

void logRule(const EwsState &state, const cJSON *rule) {
    const std::string name = connector::memberText(rule, "displayName");
    const cJSON *enabled = cJSON_GetObjectItemCaseSensitive(rule, "isEnabled");
    const cJSON *conditions = cJSON_GetObjectItemCaseSensitive(rule, "conditions");
    const cJSON *actions = cJSON_GetObjectItemCaseSensitive(rule, "actions");
    // Both objects are required, so a rule that has one without the other is logged by name only.
    // This also covers null, as cJSON_IsObject is false for it.
    if (!cJSON_IsObject(conditions) || !cJSON_IsObject(actions)) {
        com_Log("QP Info: no conditions or actions found for rule %s", name.c_str());
        return;
    }
    // A missing isEnabled is logged as false, since cJSON_IsTrue is false for null.
    com_Log("debug2: rule %s, isEnabled=%s", name.c_str(), cJSON_IsTrue(enabled) ? "true" : "false");
    for (const char *member : {"sensitivity", "importance"}) {
        const std::string value = connector::memberText(conditions, member);
        if (!value.empty())
            com_Log("debug2: condition %s: %s", member, value.c_str());
    }
    for (const char *member : {"bodyContains", "senderContains", "subjectContains"}) {
        const std::string value = stringList(cJSON_GetObjectItemCaseSensitive(conditions, member));
        if (!value.empty())
            com_Log("debug2: condition %s: %s", member, value.c_str());
    }
    // Each size is tested on its own, so a range with only one bound logs just that one. %.0f
    // prints the double cJSON holds as a whole number.
    if (const cJSON *range = cJSON_GetObjectItemCaseSensitive(conditions, "withinSizeRange"); cJSON_IsObject(range))
        for (const char *member : {"minimumSize", "maximumSize"})
            if (const cJSON *size = cJSON_GetObjectItemCaseSensitive(range, member); cJSON_IsNumber(size))
                com_Log("debug2: condition %s: %.0f", member, size->valuedouble);
    if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(actions, "delete")))
        com_Log("debug2: action delete");
    for (const char *member : {"moveToFolder", "copyToFolder"}) {
        const std::string id = connector::memberText(actions, member);
        // Graph gives the folder as an id; the log shows what ruleFolderPath finds for it in the
        // job's folders.
        if (!id.empty())
            com_Log("debug2: action %s: %s", member, ruleFolderPath(state.folders, id).c_str());
    }
}

} // namespace

void ReadGraphRules(EwsState &state) {
    EwsSettings &s = state.settings;
    // Cleared before the request, so both stay off whether the rules can be read or not.
    s.mailRules = s.mailRulesC = false;
    const std::string url = "https://" + state.logon.gGraphHost + "/v1.0/users/" +
                            percentEscaped(state.logon.gGraphUser) + "/mailFolders/inbox/messageRules";
    (void)DoGetGraph(state, url, "", false);
    const int status = state.transport.gHTTPResponse;
    // The result of the call is dropped and the status decides. 0 is tested apart because it would
    // pass as below 300.
    if (status >= 300 || status == 0) {
        com_Log("QP Warning: unable to retrieve message rules, error %d", status);
        return;
    }
    // A view into the transport's own buffer, not a copy: it has to be written out and parsed
    // before another request reuses the buffer.
    const std::string_view page(state.transport.gPageData.data(), state.transport.pageLength);
    if (s.mailDebug)
        writeDebugFile(state, "m365rules.js", page);
    const CjsonPointer answer = connector::parseJson(page);
    // `rules` points into the tree that `answer` owns, so `answer` must live until the loop below
    // is done.
    const cJSON *rules = answer ? cJSON_GetObjectItemCaseSensitive(answer.get(), "value") : nullptr;
    if (!cJSON_IsArray(rules)) {
        com_Log("QP Warning: unable to parse message rules");
        return;
    }
    const cJSON *rule = nullptr;
    cJSON_ArrayForEach(rule, rules) logRule(state, rule);
}

void ImportGraphRule(EwsState &state, const MailRule &rule, int number) {
    com_Log("debug2: add mail rule here: %s (isMail=%d, srcReceived=%d, srcSent=%d)", rule.name.c_str(),
            rule.isMail ? 1 : 0, rule.received, rule.sent);
    for (const MailRuleAction &action : rule.actions)
        com_Log("debug2: Action=%s, folderName=%s", action.verb.c_str(), action.argument.c_str());
    for (const MailRuleFilter &filter : rule.filters)
        com_Log("debug2: Condition Field=%s, Operation=%s, Value=%s", filter.field.c_str(), filter.operation.c_str(),
                filter.value.c_str());
    com_Log("Attempting to migrate rule '%s'", rule.name.c_str());
    // Tested after the rule's actions and filters are logged, so a rule that is turned away here
    // still shows in the log.
    if (!rule.isMail) {
        com_Log("QP Info: unable to migrate non-Mail rule");
        return;
    }
    CjsonPointer json(cJSON_CreateObject());
    if (!json)
        return;
    (void)addTextMember(json.get(), "displayName", rule.name);
    cJSON_AddBoolToObject(json.get(), "isEnabled", rule.enabled ? 1 : 0);
    cJSON_AddObjectToObject(json.get(), "conditions");
    cJSON_AddObjectToObject(json.get(), "actions");
    // Graph mode carries sender conditions only.
    int conditionCount = 0;
    std::string unused;
    std::vector<MailRuleFilter> fromFilters;
    // The field name is compared without regard to letter case, so "From" and "FROM" are taken
    // too. Filters on other fields are left out here and show up as a shortfall in the count
    // below.
    for (const MailRuleFilter &filter : rule.filters)
        if (equalsNoCase(filter.field, "from"))
            fromFilters.push_back(filter);
    MakeSpecificCondition(unused, "ContainsSenderStrings", fromFilters, conditionCount, state.settings.debug);
    // A rule is not carried over in part, as with a condition missing it would match more mail
    // than before. With two filters and a count of 1, 1 < 2 ends it here; a rule without filters
    // ends here as well, with a count of 0.
    if (conditionCount == 0 || conditionCount < static_cast<int>(rule.filters.size())) {
        com_Log("QP Info: no valid conditions found, or unsupported conditions for rule %s", rule.name.c_str());
        return;
    }
    const std::string text = jsonText(json.get());
    com_Log("debug2: conditionCount=%d, reqline: %s\n", conditionCount, text.c_str());
    if (state.settings.mailDebug) {
        // The number keeps the rules of one run apart: rule 3 goes to "rules-in3.js".
        const std::string name = "rules-in" + std::to_string(number) + ".js";
        writeDebugFile(state, name, text);
        com_Log("debug: copied rules input to %s", (debugFolder(state) + name).c_str());
    }
}

} // namespace qp::ews
