// Reading [FolderConvert] and [FolderExclude].
#include "runner/folder_list.h"

#include <array>
#include <string>

#include "runner/control_file_reader.h"
#include "runner/runner_log.h"

namespace qp::runner {

namespace {

// The class a marker line starts, or -1 when the line is no marker.
int classMarker(const std::string &line) {
    if (line == "[ContactConvert]")
        return FolderClassContacts;
    if (line == "[CalendarConvert]")
        return FolderClassCalendar;
    if (line == "[TaskConvert]")
        return FolderClassTasks;
    // No marker leads back to mail, so mail entries have to stand before the first marker line.
    return -1;
}

// /D186: "Inbox (12)" becomes "Inbox": the name ends before the character
// in front of its last "(".
std::string withoutCountSuffix(const std::string &name) {
    std::size_t open = name.rfind('(');
    if (open == std::string::npos)
        return name;
    // A name that begins with its last "(" becomes empty; without the test for 0 the subtraction
    // would wrap round and keep the whole name. For "Inbox (12)" the "(" is at 6, so the first 5
    // characters stay.
    return name.substr(0, open == 0 ? 0 : open - 1);
}

void warnListFull(const RunnerState &state, const char *section, std::size_t limit, std::size_t ignored) {
    RunnerLog(state, "QP Warning: %s holds more than %zu entries; %zu further lines ignored", section, limit, ignored);
}

// [FolderConvert] up to [FolderExclude]. False when the file ends first.
bool readSelection(JobFileReader &reader, RunnerState &state) {
    FolderLists &lists = state.folderLists;
    int currentClass = FolderClassMail;
    std::size_t ignored = 0;
    std::string line;
    for (;;) {
        if (fgets_terminate(reader, line, kOtherLineLimit, &state.job) == LineRead::End)
            break;
        if (line == "[FolderExclude]") {
            if (ignored)
                warnListFull(state, "[FolderConvert]", kMaxFolderListEntries, ignored);
            return true;
        }
        if (int marker = classMarker(line); marker >= 0) {
            currentClass = marker;
            continue;
        }
        // A lone "*" carries no name and is skipped; "**" gives the entry "*".
        if (line.size() < 2 || line[0] != '*')
            continue;
        // Dropping these lines leaves the mail class without an entry, which is what lets
        // ReadFolderLists give it the include text instead.
        if (currentClass == FolderClassMail && !state.switches.includePrefix.empty())
            continue;
        if (lists.entries.size() >= kMaxFolderListEntries) {
            // Reading goes on past the limit, because the reader must still arrive at
            // [FolderExclude] for readExclusions to start in the right place.
            ++ignored;
            continue;
        }
        std::string name = line.substr(1);
        if (state.switches.d186)
            name = withoutCountSuffix(name);
        lists.entries.push_back({name, currentClass});
        RunnerLog(state, "    %s, class=%d", name.c_str(), currentClass);
    }
    if (ignored)
        warnListFull(state, "[FolderConvert]", kMaxFolderListEntries, ignored);
    return false;
}

// [FolderExclude] up to [FolderMap].
void readExclusions(JobFileReader &reader, RunnerState &state) {
    RunnerLog(state, "Folder exclusions:");
    FolderLists &lists = state.folderLists;
    std::size_t lines = 0;
    std::size_t ignored = 0;
    std::string line;
    for (;;) {
        if (fgets_terminate(reader, line, kOtherLineLimit, &state.job) == LineRead::End) {
            RunnerLog(state, "Premature end to job file");
            break;
        }
        if (line == "[FolderMap]")
            break;
        // Lines beyond the list's limit count too, as the runaway test looks at the length of the
        // section, not at what was kept. Exactly 200 lines do not set the mark; 201 do.
        ++lines;
        if (lists.exclusions.size() >= kMaxFolderExclusions) {
            ++ignored;
            continue;
        }
        lists.exclusions.push_back(line);
        RunnerLog(state, "    %s", line.c_str());
    }
    if (ignored)
        warnListFull(state, "[FolderExclude]", kMaxFolderExclusions, ignored);
    if (lines > kRunawayLineCount)
        state.runawayMark = true;
}

} // namespace

void ReadFolderLists(RunnerState &state) {
    verbosePrint(state, "Reading folder conversion settings\n");
    JobFileReader reader;
    if (!reader.open(state.settings.jobFilePath) || !reader.findLine("[FolderConvert]"))
        return;
    RunnerLog(state, "FolderConvert list:");
    if (!readSelection(reader, state))
        return;
    readExclusions(reader, state);

    FolderLists &lists = state.folderLists;
    // These come on top of the limit for lines from the file, so a full list of 1000 ends up with
    // 1003 exclusions.
    if (state.switches.ulmex)
        for (const char *name : {"Contacts", "Calendar", "Tasks"})
            lists.exclusions.emplace_back(name);

    // The classes present are noted before any default is added. The range test keeps a class
    // number outside the array from being used as an index.
    std::array<bool, kFolderClassCount> hasEntry{};
    for (const FolderListEntry &entry : lists.entries)
        if (entry.FolderClass >= 0 && entry.FolderClass < kFolderClassCount)
            hasEntry[entry.FolderClass] = true;
    for (int folderClass = 0; folderClass < kFolderClassCount; ++folderClass) {
        if (hasEntry[folderClass])
            continue;
        const std::string &include = state.switches.includePrefix;
        // With the include text "Work" the mail class gets "Work*", while the other classes
        // without entries still get "*". Defaults are added even when the list is full, and they
        // are not logged.
        bool included = folderClass == FolderClassMail && !include.empty();
        lists.entries.push_back({included ? include + "*" : "*", folderClass});
    }
}

} // namespace qp::runner
