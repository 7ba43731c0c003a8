// Label references of the Gmail filter files.
#include "connectors/google/gmail_filter_labels.h"

#include <cstdio>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/kit/json_reading.h"
#include "qp/com_translate.h"

namespace qp::google {
namespace {

constexpr std::string_view kLabelPrefix = "Label_";
// Both modes cut the text to this length before the lookup, while texts without the prefix are
// returned whole.
constexpr std::size_t kReferenceLimit = 250;

// The folding replaces one character by one, so paths of different length can never match and are
// ruled out first. "Finance/Invoices" and "finance^invoices" come out equal.
bool samePath(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '/' ? '^' : lowerAscii(a[i]);
        const char y = b[i] == '/' ? '^' : lowerAscii(b[i]);
        if (x != y)
            return false;
    }
    return true;
}

// An action or member that is missing leaves nothing to walk, since cJSON takes null for both, so
// callers need not check.
void rewriteEntries(const GoogleState &state, cJSON *action, const char *member) {
    cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItem(action, member)) {
        if (!cJSON_IsString(entry))
            continue;
        const std::string rewritten = ReplaceLabelReference(state, entry->valuestring, 0);
        // cJSON_SetValuestring copies the text into the tree, so `rewritten` may go out of scope
        // afterwards.
        if (rewritten != entry->valuestring)
            cJSON_SetValuestring(entry, rewritten.c_str());
    }
}

} // namespace

std::string LabelNameFromId(const GoogleState &state, std::string_view labelId) {
    for (const GoogleFolder &folder : state.folders.gFolders) {
        if (!equalsNoCase(folder.GoogleId, labelId))
            continue;
        // Starts empty, so that a lookup that succeeds without giving a text still falls back to
        // the display path.
        char translated[QP_TRANSLATION_BUFFER] = "";
        if (com_TTLookup(folder.DisplayPath.c_str(), translated) && translated[0] != '\0')
            return translated;
        return folder.DisplayPath;
    }
    return {};
}

std::string LabelIdFromName(const GoogleState &state, std::string_view reference) {
    // A bare "Label_" names no path. Returning here keeps it from matching a folder whose display
    // path is empty, and keeps substr within its range.
    if (reference.size() <= kLabelPrefix.size())
        return {};
    const std::string_view path = reference.substr(kLabelPrefix.size());
    for (const GoogleFolder &folder : state.folders.gFolders)
        if (samePath(folder.DisplayPath, path))
            return folder.GoogleId;
    return {};
}

std::string ReplaceLabelReference(const GoogleState &state, std::string_view text, int mode) {
    if (!startsWithNoCase(text, kLabelPrefix))
        return std::string(text);
    const std::string_view reference = text.substr(0, kReferenceLimit);
    // The id is looked up with its prefix and the path gets the prefix anew: "Label_12" becomes
    // "Label_Finance^Invoices". An unknown id leaves a bare "Label_", which mode 1 later turns
    // into "".
    if (mode == 0)
        return std::string(kLabelPrefix) + LabelNameFromId(state, reference);
    return LabelIdFromName(state, reference);
}

bool writeWholeFile(const std::string &path, const std::string &temporary, std::string_view text) {
    FileHandle file = openFile(temporary, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // closeWritten stands first so that it runs even after a short write. The rename is reached
    // only when both the write and the close succeeded, so a partial text never replaces `path`.
    if (!closeWritten(file) || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// The tree itself is changed, not a copy, and before the write: the caller holds references
// instead of ids afterwards even when this returns false.
bool LabelIdsToNamesInFile(const GoogleState &state, cJSON *list, const std::string &path) {
    cJSON *filter = nullptr;
    cJSON_ArrayForEach(filter, cJSON_GetObjectItem(list, "filter")) {
        cJSON *action = cJSON_GetObjectItem(filter, "action");
        rewriteEntries(state, action, "addLabelIds");
        rewriteEntries(state, action, "removeLabelIds");
    }
    return writeWholeFile(path, state.logon.gWorkDir + "temprules.js", connector::formattedJsonText(list) + "\n");
}

} // namespace qp::google
