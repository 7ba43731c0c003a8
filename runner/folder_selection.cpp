// The folder callback and the selected folders.
#include "runner/folder_selection.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/ascii.h"
#include "runner/folder_pattern.h"
#include "runner/runner_log.h"
#include "runner/runner_text.h"
#include "runner/status_reporting.h"

namespace qp::runner {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it lasts only as long as that text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A source folder as its folder text describes it.
struct FolderText {
    std::string path;
    int itemCount = 0;
    // Stays at mail when the text has no marker, or has one without "FCLASS:".
    int folderClass = FolderClassMail;
    bool tagged = false;
};

// "<path> {QP:<count>:FCLASS:<class>}". The whole text is read, however
// long: a cut text would lose the tag and with it the folder's class.
FolderText parseFolderText(std::string_view text) {
    FolderText folder;
    text = trimmed(text);
    std::size_t marker = text.find("{QP:");
    if (marker == std::string_view::npos) {
        folder.path = text;
        return folder;
    }
    folder.tagged = true;
    folder.path = trimmed(text.substr(0, marker));
    // The 4 is the length of "{QP:", and the 7 below that of "FCLASS:". "Inbox {QP:12:FCLASS:3}"
    // gives the path Inbox, count 12 and class 3.
    folder.itemCount = decimalValue(text.substr(marker + 4));
    // The search starts at the marker, so a path that itself contains "FCLASS:" does not set the
    // class.
    std::size_t classAt = findNoCase(text, "FCLASS:", marker);
    if (classAt != std::string_view::npos)
        folder.folderClass = decimalValue(text.substr(classAt + 7));
    return folder;
}

// Each entry is worked on as a copy, so the job's list keeps its original text for the next
// folder.
bool excluded(const RunnerState &state, const FolderText &folder) {
    for (const std::string &entry : state.folderLists.exclusions) {
        std::string pattern = entry;
        std::size_t classAt = findNoCase(pattern, "(fclass=");
        if (classAt != std::string::npos) {
            if (decimalValue(std::string_view(pattern).substr(classAt + 8)) != folder.folderClass)
                continue;
            // Moves the cut back over one blank before the mark, so that the blank does not become
            // part of the pattern.
            if (classAt > 0 && pattern[classAt - 1] == ' ')
                --classAt;
            pattern.resize(classAt);
        }
        SlashToCaret(pattern);
        if (FolderPatternMatch(pattern, folder.path))
            return true;
    }
    return false;
}

// Both path and count must agree, and letter case counts here, unlike in the pattern match.
bool alreadySelected(const FolderSelection &selection, const FolderText &folder) {
    return std::any_of(
        selection.SelectedFolderList.begin(), selection.SelectedFolderList.end(),
        [&](const SelectedFolder &s) { return s.Path == folder.path && s.ItemCount == folder.itemCount; });
}

// "Mailbox*<rest>" names a folder under a mailbox root whose name begins
// with "Mailbox" ("Mailbox - Ann Lee"): the entry becomes that root's name
// followed by the rest.
std::string entryForMailboxRoot(std::string name, const std::string &path) {
    if (startsWithNoCase(name, "Mailbox*") && startsWithNoCase(path, "Mailbox")) {
        // Without a separator the path is the root itself, and substr then takes all of it. For
        // the path "Mailbox - Sales^Inbox", the entry "Mailbox*^Inbox" becomes "Mailbox -
        // Sales^Inbox"; 8 is the length of "Mailbox*".
        std::size_t rootEnd = path.find_first_of("^/");
        name = path.substr(0, rootEnd) + name.substr(8);
    }
    return name;
}

// Whether a selection entry of the folder's class selects it.
bool selectedBy(const FolderSelection &selection, const FolderListEntry &entry, const FolderText &folder) {
    std::string name = entry.Name;
    // Must come before the mailbox root is put in: the root's name is taken from the engine's path
    // and must not be converted.
    SlashToCaret(name);
    name = entryForMailboxRoot(std::move(name), folder.path);
    // Only this branch looks for a repeat; a pattern entry goes straight to FolderPatternMatch.
    if (name == "*" || equalsNoCase(name, folder.path))
        return !alreadySelected(selection, folder);
    return FolderPatternMatch(name, folder.path);
}

} // namespace

void reportFolder(RunnerState &state, std::string_view text) {
    countStatusEvent(state);
    FolderSelection &selection = state.folderSelection;
    // Taken before any test, so folders that are filtered out use up numbers too: if the third
    // folder reported is the first one selected, its number is 2.
    int folderNumber = selection.folderCalls++;

    FolderText folder = parseFolderText(text);
    if (folder.tagged)
        RunnerLog(state, "testing source folder %s, message count=%d, folder class=%d", folder.path.c_str(),
                  folder.itemCount, folder.folderClass);
    // Comes before the inventory branch, so an inventory pass writes only folders of the running
    // class.
    if (folder.folderClass != selection.CurrentFolderClass)
        return;

    // Stands ahead of the exclusions, so the inventory also lists excluded folders. Nothing is
    // selected in this mode, even when no inventory file is open.
    if (state.settings.inventoryMode) {
        if (state.InventoryFile)
            std::fprintf(state.InventoryFile, "%d\t%s\t%d\n", folder.folderClass, folder.path.c_str(),
                         folder.itemCount);
        return;
    }
    // Tested before the selection entries, so an exclusion beats each of them, "*" included.
    if (excluded(state, folder)) {
        RunnerLog(state, "skipping due to exception list match");
        return;
    }
    for (const FolderListEntry &entry : state.folderLists.entries) {
        if (entry.FolderClass != folder.folderClass || !selectedBy(selection, entry, folder))
            continue;
        // Reached only once an entry has selected the folder, so the warning appears for each
        // folder that is really left out.
        if (selection.SelectedFolderList.size() >= kMaxSelectedFolders) {
            RunnerLog(state, "QP Warning: Too many folders!");
            return;
        }
        // One entry is enough: a folder that several entries select is
        // still converted once.
        selection.SelectedFolderList.push_back({folder.path, folderNumber, folder.itemCount});
        return;
    }
}

// A null text is handled as an empty one and still counts as a folder call, which keeps the
// numbering in step.
void FolderNameCallback(char *text) { reportFolder(runnerState(), text ? text : ""); }

void MoveAllDocumentsLast(RunnerState &state) {
    std::vector<SelectedFolder> &list = state.folderSelection.SelectedFolderList;
    auto found =
        std::find_if(list.begin(), list.end(), [](const SelectedFolder &s) { return s.Path == "All Documents"; });
    // Rotating by one place shifts the later folders forward in order; when the folder is already
    // last, nothing moves.
    if (found != list.end())
        std::rotate(found, found + 1, list.end());
}

} // namespace qp::runner
