// The target label of a mail folder.
#include "connectors/google/target_label.h"

#include <cjson/cJSON.h>

#include <memory>

#include "base/ascii.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
using JsonText = std::unique_ptr<char, decltype(&cJSON_free)>;

// One row of the table that targetLabelNames searches: a folder path as the mail source names it,
// and the name to look up instead.
struct SystemFolder {
    const char *source;
    const char *label;
};
// The rows are matched in any case against the whole lookup name, group folder included, so
// "drafts" gives "DRAFT" while "Team^Drafts" stays an ordinary label.
constexpr SystemFolder kSystemFolders[] = {
    {"Unlabeled Mail", "Migrated Unlabeled Mail"},
    {"Drafts", "DRAFT"},
    {"Trash", "TRASH"},
    {"Sent Mail", "SENT"},
    {"Sent Items", "SENT"},
    {"Spam", "SPAM"},
    {"Junk", "SPAM"},
};

// The id of the first folder whose path is `name` in any case; empty when none.
std::string listedLabelId(const GoogleState &state, const std::string &name, bool logComparisons) {
    // Walks the list in order, so with two paths that differ only in case the earlier one wins. A
    // caller cannot tell an entry with an empty id from no entry at all.
    for (const GoogleFolder &folder : state.folders.gFolders) {
        if (logComparisons)
            com_Log("debug: comparing %s with %s", folder.DisplayPath.c_str(), name.c_str());
        if (equalsNoCase(folder.DisplayPath, name))
            return folder.GoogleId;
    }
    return {};
}

// The label creation body: the name as it stands (cJSON escapes quotes,
// backslashes and control characters), shown in both lists.
std::string labelBody(const std::string &name) {
    // The tree owns the strings added to it and is freed on every way out, the throws included.
    JsonTree body(cJSON_CreateObject(), cJSON_Delete);
    if (!body)
        throw std::bad_alloc();
    cJSON_AddStringToObject(body.get(), "name", name.c_str());
    cJSON_AddStringToObject(body.get(), "messageListVisibility", "show");
    cJSON_AddStringToObject(body.get(), "labelListVisibility", "labelShow");
    // cJSON_PrintUnformatted allocates the text, which must go back through cJSON_free; the return
    // below copies it into a string before that happens.
    JsonText text(cJSON_PrintUnformatted(body.get()), cJSON_free);
    if (!text)
        throw std::bad_alloc();
    return text.get();
}

std::string labelsUrl() { return googleUrl(GoogleHost::Apis, "gmail/v1/users/me/labels"); }

// One creation request; the status is in gResponse.
void postLabel(GoogleState &state, const std::string &name) {
    (void)DoRequest(state, labelsUrl(), labelBody(name), "");
}

// The "id" of the answer in the page, added to the folder list.
std::string keepCreatedLabel(GoogleState &state, const std::string &name) {
    // A body that is not JSON gives a null tree, and without an id nothing is added to the folder
    // list.
    JsonTree answer(cJSON_Parse(pageText(state).data()), cJSON_Delete);
    std::string id;
    (void)GetJsonString(id, "id", 250, answer.get());
    // Later folders of the same run look here first, so a label made once need not be created
    // again for them.
    if (!id.empty())
        (void)AddFolder(state.folders, name, id, "", 0, 0);
    return id;
}

// An existing label of that name: from the folder list (labels made
// earlier in this run), else from Gmail's own label list, which the logon
// may not have read (/NOINVENTORY, /D350).
std::string existingLabelId(GoogleState &state, const std::string &name) {
    // The list in memory is tried first because it costs no request; only a miss goes on to Gmail.
    std::string id = listedLabelId(state, name, false);
    if (!id.empty())
        return id;
    (void)DoGet(state, labelsUrl());
    if (state.transport.gResponse != 200)
        return {};
    JsonTree list(cJSON_Parse(pageText(state).data()), cJSON_Delete);
    // An unparsable answer or one without "labels" leaves this null, which cJSON_ArrayForEach
    // treats as an empty array.
    const cJSON *labels = list ? cJSON_GetObjectItemCaseSensitive(list.get(), "labels") : nullptr;
    const cJSON *label = nullptr;
    cJSON_ArrayForEach(label, labels) {
        std::string labelName;
        (void)GetJsonString(labelName, "name", 250, label);
        if (equalsNoCase(labelName, name)) {
            (void)GetJsonString(id, "id", 250, label);
            // The label found is added to the folder list too, so the next look-up of this name is
            // answered without a request.
            if (!id.empty())
                (void)AddFolder(state.folders, labelName, id, "", 0, 0);
            return id;
        }
    }
    return {};
}

void createLabel(GoogleState &state, const std::string &creationName) {
    const GoogleSwitches &s = state.switches;
    std::string &labelId = state.writer.gLabelId;
    std::string name;
    // Runs before the name is split at "^", so every "/" in the finished label separates two
    // levels: "Q1/Q2^Mails" becomes "Q1-Q2/Mails", two levels and not three.
    for (char c : creationName)
        name += c == '*' || c == '/' || c == '\\' ? '-' : c;
    // The parent levels, each once; an existing one (409) is passed over.
    std::string label;
    std::size_t at = 0;
    // Each round adds one level to label and posts it. "A^B^C" posts "A" and then "A/B"; at then
    // stands behind the last caret, and "C" is left for the request after the loop. A name without
    // "^" posts no parent.
    for (std::size_t caret = name.find('^'); caret != std::string::npos; caret = name.find('^', at)) {
        label += (label.empty() ? "" : "/") + name.substr(at, caret - at);
        at = caret + 1;
        postLabel(state, label);
        if (state.transport.gResponse == 200) {
            const std::string id = keepCreatedLabel(state, label);
            if (!id.empty())
                labelId = id;
        }
    }
    label += (label.empty() ? "" : "/") + name.substr(at);
    // The whole name: one renewal after a 401, one " (migrated)" after a 400.
    enum { None, First, Second } retry = None;
    // The retry state only moves forward, which bounds the loop at three requests: a 401 (None to
    // First), a 400 (to Second), then whatever comes. After the 400 retry a 401 is no longer
    // renewed, since that needs None.
    for (;;) {
        postLabel(state, label);
        const int status = state.transport.gResponse;
        if (status == 401 && retry == None) {
            com_Log("QP Info: folder %s failed with http error 401, re-authenticating", label.c_str());
            (void)Authenticate(state);
            // The token was requested just now, so the next planned renewal is counted from this
            // moment.
            state.logon.gNextRenewal = nowUnixSeconds() + state.logon.gRenewInterval;
            retry = First;
            continue;
        }
        // Tests for Second and not for None, so that a name refused after a token renewal still
        // gets its one renamed attempt.
        if (status == 400 && retry != Second) {
            com_Log("QP Info: folder %s failed, adding (migrated) (2)", label.c_str());
            label += " (migrated)";
            retry = Second;
            continue;
        }
        break;
    }
    const int status = state.transport.gResponse;
    if (status == 409) {
        if (s.gDebug)
            com_Log("debug: folder [%s] already exists", label.c_str());
        // The conflict answer is not read for an id, so the label is searched by name; label may
        // already end in " (migrated)" here, and that is the name to find.
        labelId = existingLabelId(state, label);
    } else if (status == 200) {
        labelId = keepCreatedLabel(state, label);
    } else {
        com_Log("QP Error: cannot create label %s (2), http response=%d", label.c_str(), status);
        LogGoogleErrors(state);
    }
}

} // namespace

void CollapseBlanks(std::string &text) {
    std::string out;
    out.reserve(text.size());
    // A blank is dropped only when the last character kept is a blank: "a   b" gives "a b", and a
    // leading run shrinks to one blank. Tabs and other white space pass unchanged.
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    text = std::move(out);
}

LabelNames targetLabelNames(const GoogleSwitches &switches, const std::string &folderName,
                            const std::string &groupFolder) {
    LabelNames names{folderName, folderName};
    CollapseBlanks(names.lookup);
    CollapseBlanks(names.creation);
    bool rooted = false;
    // "root^" is five characters, hence substr(5): "Root^Projects" becomes "Projects". The rooted
    // flag then keeps the group folder from being put in front below.
    if (startsWithNoCase(names.lookup, "root^")) {
        names.lookup = names.creation = folderName.substr(5);
        rooted = true;
    }
    // Needs the caret, so only an "Archive" with levels below it is renamed: "Archive^2020"
    // becomes "Archive-Migrated^2020", and a folder that is just "Archive" keeps its name.
    if (startsWithNoCase(names.lookup, "archive^")) {
        names.lookup = names.creation = "Archive-Migrated^" + names.lookup.substr(8);
        com_Log("QP Info: top level folder 'Archive' not allowed - changing to 'Archive-Migrated'");
    }
    // A group folder called "root" in any case counts as none. With group "Team", folder "Inbox"
    // becomes "Team^Inbox".
    if (!groupFolder.empty() && !equalsNoCase(groupFolder, "root") && !rooted)
        names.lookup = names.creation = groupFolder + "^" + folderName;
    if (switches.gDebug)
        com_Log("debug: InitWrite for folder %s", names.lookup.c_str());
    // Comes last, so the table sees the name with its prefixes settled. Only the lookup name is
    // replaced; the creation name stays the folder's own.
    for (const SystemFolder &system : kSystemFolders) {
        if (equalsNoCase(names.lookup, system.source)) {
            names.lookup = system.label;
            if (switches.gDebug && std::string_view(system.source) == "Unlabeled Mail")
                com_Log("debug: changed target folder to %s", names.lookup.c_str());
            break;
        }
    }
    return names;
}

void prepareTargetLabel(GoogleState &state, const std::string &folderName, const std::string &groupFolder) {
    const GoogleSwitches &s = state.switches;
    LabelNames names = targetLabelNames(s, folderName, groupFolder);
    std::string &labelId = state.writer.gLabelId;
    // This assignment also clears the id left by the previous folder when nothing is found, so the
    // checks below never see a stale one.
    labelId = listedLabelId(state, names.lookup, s.gDebug);
    // Must follow the look-up, which uses the "^" form; from here on the lookup name serves the
    // debug lines only.
    for (char &c : names.lookup)
        if (c == '^')
            c = '/';
    if (!labelId.empty()) {
        if (s.gDebug)
            com_Log("debug: found existing labelId %s for label %s", labelId.c_str(), names.lookup.c_str());
        return;
    }
    if (s.gDebug)
        com_Log("debug: Creating new Gmail label: %s", names.lookup.c_str());
    createLabel(state, names.creation);
    if (labelId.empty())
        com_Log("QP Info: unable to create or use existing folder");
}

} // namespace qp::google
