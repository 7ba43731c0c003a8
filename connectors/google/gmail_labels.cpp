// The Gmail label list of a logon.
#include "connectors/google/gmail_labels.h"

#include <curl/curl.h>

#include <memory>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/logon_failure.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Gives null when the page is not JSON, so callers test the tree before they reach into it. The
// tree is freed with its owner, and nodes taken from it must not be kept longer.
JsonTree parsePage(const GoogleState &state) { return JsonTree(cJSON_Parse(pageText(state).data()), cJSON_Delete); }

// Texts read whole: the list keeps std::strings and cuts names itself.
constexpr std::size_t kWhole = 1 << 20;

// The result of GetJsonString is dropped: callers recognise a missing text by the empty string.
std::string jsonText(const cJSON *node, std::string_view name) {
    std::string out;
    (void)GetJsonString(out, name, kWhole, node);
    return out;
}

using NameSet = std::unordered_set<std::string>;

// The Names of the list in lower case (ASCII).
NameSet lowerNamesOf(const FolderList &list) {
    NameSet names;
    for (const GoogleFolder &folder : list.gFolders)
        names.insert(lowerAscii(folder.Name));
    return names;
}

// A slash becomes "^" only where the text before it is itself a label in the list. With the labels
// "Finance" and "Finance/Invoices", "Finance/Invoices/Old" becomes "Finance^Invoices^Old"; without
// "Finance/Invoices" it becomes "Finance^Invoices/Old", the last slash being part of a name. The
// prefixes are taken from `lower`, which keeps its slashes, and not from `path`, where earlier
// ones may be replaced already.
std::string pathOfLabel(const NameSet &lowerNames, std::string_view name) {
    std::string path(name);
    const std::string lower = lowerAscii(name);
    for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1))
        if (lowerNames.count(lower.substr(0, slash)) != 0)
            path[slash] = '^';
    return path;
}

struct Label {
    std::string id, name, type;
};

void debugCopy(GoogleState &state, const cJSON *tree, const std::string &file) {
    if (state.switches.gMailDebug && tree)
        PrintJsonToFile(tree, state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + file);
}

// The callback is optional. It gets a writable local copy of the text, and what it puts into the
// three numbers is not used.
void keepAlive(const GoogleState &state) {
    if (!state.logon.gKeepAlive)
        return;
    int out1 = 0, out2 = 0, stop = 0;
    char text[] = "keepalive";
    (void)state.logon.gKeepAlive(nullptr, text, 0, &out1, &out2, &stop);
}

// `why` explains the case in which the status is 200 but the content is wrong, where the number
// alone would tell nothing.
int failLabelList(GoogleState &state, const std::string &why) {
    const int status = state.transport.gResponse;
    const std::string text = "QP Error: cannot obtain gmail labels list, http response " + std::to_string(status) + why;
    com_Log("%s", text.c_str());
    if (status == 403)
        com_Log("You may need to log off Google and re-login with the correct email address. Use /D241 to force "
                "re-authentication.");
    LogGoogleErrors(state);
    return failLogon(LogonNoConnection, kLabelListError, status, text, false);
}

// The label list, read whole before any folder is added. False (with the
// failure logged) when the answer is not a list of labels.
bool readLabelList(GoogleState &state, std::vector<Label> &labels, int &result) {
    const std::string url = googleUrl(GoogleHost::Apis, "gmail/v1/users/" + urlEscaped(state.logon.gUser) + "/labels");
    if (state.switches.gDebug)
        com_Log("debug: get labels: %s", url.c_str());
    (void)DoGet(state, url);
    if (state.transport.gResponse != 200) {
        result = failLabelList(state, "");
        return false;
    }
    JsonTree tree = parsePage(state);
    const cJSON *list = tree ? cJSON_GetObjectItemCaseSensitive(tree.get(), "labels") : nullptr;
    // cJSON_IsArray is false for null, so this one test covers an answer that is not JSON, one
    // without "labels" and one where it is something else.
    if (!cJSON_IsArray(list)) {
        result = failLabelList(state, " (the answer is not a label list)");
        return false;
    }
    debugCopy(state, tree.get(), "labels.js");
    const cJSON *element = nullptr;
    cJSON_ArrayForEach(element, list) {
        Label label{jsonText(element, "id"), jsonText(element, "name"), jsonText(element, "type")};
        // The id is what readLabelData later asks Gmail with, so a label without one could not be
        // looked up.
        if (label.id.empty()) {
            com_Log("QP Warning: a Gmail label without an id was skipped (name \"%s\")", label.name.c_str());
            continue;
        }
        labels.push_back(std::move(label));
    }
    return true;
}

// Each label's name and message count; stops at the first label that is
// not answered.
void readLabelData(GoogleState &state, std::size_t first) {
    FolderList &list = state.folders;
    if (state.switches.gDebug)
        com_Log("debug: getting label data, nfolder=%d", static_cast<int>(list.nfolder()));
    // Taken once, after the labels have been added, so a parent is found even when Gmail lists it
    // after its child. It also spares rebuilding the set for each label.
    const NameSet names = lowerNamesOf(list);
    for (std::size_t index = first; index < list.gFolders.size(); ++index) {
        (void)renewTokenIfDue(state, "1");
        const std::string url =
            googleUrl(GoogleHost::Apis, "gmail/v1/users/me/labels/" + urlEscaped(list.gFolders[index].GoogleId));
        (void)DoGet(state, url);
        // Any status but 200 is turned into a null tree, so that the test below handles a failed
        // request and an unusable answer alike.
        JsonTree tree = state.transport.gResponse == 200 ? parsePage(state) : JsonTree(nullptr, cJSON_Delete);
        if (!cJSON_IsObject(tree.get())) {
            com_Log("QP Warning: cannot obtain gmail label data, http response %d%s", state.transport.gResponse,
                    state.transport.gResponse == 200 ? " (the answer is not a label)" : "");
            LogGoogleErrors(state);
            // The labels not reached keep the count of 0 they were added with, and the logon goes
            // on: ListGmailLabels does not learn of the stop.
            return;
        }
        debugCopy(state, tree.get(), "labeldata" + std::to_string(index) + ".js");
        GoogleFolder &folder = list.gFolders[index];
        std::string name = folderNameOf(jsonText(tree.get(), "name"));
        // An answer without a usable name falls back to the name from the label list.
        if (name.empty())
            name = folder.Name;
        folder.ItemCount = static_cast<int>(GetJsonInt("messagesTotal", tree.get()));
        folder.DisplayPath = pathOfLabel(names, name);
        keepAlive(state);
    }
}

// The count is the number of messages in a single answer. Without a message array no folder is
// added, in contrast to countUnlabeled, which adds its folder even with a count of 0.
void countSnoozed(GoogleState &state) {
    if (state.switches.gDebug)
        com_Log("debug: getting snoozed label count");
    (void)DoGet(state, googleUrl(GoogleHost::Apis,
                                 "gmail/v1/users/me/messages?maxResults=1000&q=" + state.logon.gSnoozedQuery));
    if (state.transport.gResponse != 200) {
        com_Log("QP Info: unable to obtain snoozed list, http response=%d", state.transport.gResponse);
        LogGoogleErrors(state);
        return;
    }
    JsonTree tree = parsePage(state);
    const cJSON *messages = tree ? cJSON_GetObjectItemCaseSensitive(tree.get(), "messages") : nullptr;
    if (!cJSON_IsArray(messages)) {
        com_Log("No snoozed mail");
        return;
    }
    (void)AddFolder(state.folders, "Snoozed Mail", "snoozed", "", cJSON_GetArraySize(messages), 0);
}

// Adds up the pages of the message list: pages of 500, 500 and 120 messages give 1120. A failure
// on the way ends the loop but keeps what was counted, and the folder is added with that number.
void countUnlabeled(GoogleState &state) {
    if (state.switches.gDebug)
        com_Log("debug: getting unlabeled message count");
    // The query goes into the URL as it stands, so it must already be escaped, while the page
    // token is escaped below.
    const std::string base = "gmail/v1/users/me/messages?maxResults=500&q=" + state.logon.gUnlabeledQuery;
    std::string pageToken;
    int count = 0;
    for (;;) {
        // Built from `base` each time, so that a request carries only the latest token and not
        // those of earlier pages.
        const std::string path = pageToken.empty() ? base : base + "&pageToken=" + urlEscaped(pageToken);
        (void)DoGet(state, googleUrl(GoogleHost::Apis, path));
        if (state.transport.gResponse != 200) {
            com_Log("QP Info: cannot obtain unlabeled list, http response %d", state.transport.gResponse);
            LogGoogleErrors(state);
            break;
        }
        JsonTree tree = parsePage(state);
        if (!tree)
            break;
        // The counter belongs to the logon and rises with each parsed page, even when debugging is
        // off and debugCopy writes nothing.
        debugCopy(state, tree.get(), "unlabeledlist" + std::to_string(++state.logon.gDebugCount) + ".js");
        const cJSON *messages = cJSON_GetObjectItemCaseSensitive(tree.get(), "messages");
        if (!cJSON_IsArray(messages))
            break;
        count += cJSON_GetArraySize(messages);
        std::string next;
        (void)GetJsonString(next, "nextPageToken", 1024, tree.get());
        // Gmail leaves the token out on the last page, which is the regular end of the loop.
        if (next.empty())
            break;
        pageToken = next;
    }
    (void)AddFolder(state.folders, "Unlabeled Mail", "unlabeled", "", count, 0);
}

} // namespace

// Escapes everything but letters, digits and "-", ".", "_", "~": "Label_12" stays as it is, while
// "@" becomes "%40" and "/" becomes "%2F", so a value cannot break up the URL path it is put into.
std::string urlEscaped(std::string_view text) {
    char *escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        throw std::bad_alloc();
    std::string result = escaped;
    // The text was allocated by libcurl and must be released by it, after the copy has been made.
    curl_free(escaped);
    return result;
}

// Only the type "system" is filtered, so a label with an empty or unknown type is kept. "UNREAD"
// of type "system" is dropped unless `showViews` is set. The ids are compared in exact case.
bool keepsLabel(std::string_view id, std::string_view type, bool showViews) {
    if (type != "system" || showViews)
        return true;
    for (const char *kept : {"INBOX", "SENT", "TRASH", "SPAM", "DRAFT"})
        if (id == kept)
            return true;
    return false;
}

// Builds the name set anew on each call, which suits a single name; readLabelData shares one set
// over its whole loop.
std::string labelDisplayPath(const FolderList &list, std::string_view name) {
    return pathOfLabel(lowerNamesOf(list), name);
}

int ListGmailLabels(GoogleState &state) {
    std::vector<Label> labels;
    int result = 0;
    if (!readLabelList(state, labels, result))
        return result;
    // Marks where this call's labels begin, so it must be taken before the first AddFolder.
    // Folders already in the list are not requested as labels.
    const std::size_t first = state.folders.nfolder();
    for (const Label &label : labels) {
        if (!keepsLabel(label.id, label.type, state.switches.gShowViews)) {
            if (state.switches.gDebug)
                com_Log("debug: skipping system folder %s", label.id.c_str());
            continue;
        }
        (void)AddFolder(state.folders, label.name, label.id, "", 0, 0);
    }
    // Has to run before the two counts below: they add folders with the made-up ids "snoozed" and
    // "unlabeled", which this loop would otherwise request from Gmail as labels.
    readLabelData(state, first);
    countSnoozed(state);
    countUnlabeled(state);
    if (state.switches.gDebug)
        for (const GoogleFolder &folder : state.folders.gFolders)
            com_Log("debug: Gmail folder=%s, label=%s, type=%d, count=%d", folder.DisplayPath.c_str(),
                    folder.GoogleId.c_str(), folder.FolderClass, folder.ItemCount);
    return 0;
}

} // namespace qp::google
