// Reading [FolderMap] and mapping folder names.
#include "runner/folder_map.h"

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "runner/control_file_reader.h"
#include "runner/folder_list.h"
#include "runner/folder_pattern.h"
#include "runner/runner_log.h"

namespace qp::runner {

namespace {

// The row's two names from a [FolderMap] line; false when the line has
// neither a tab nor a ";".
bool splitRow(const std::string &line, std::string &oldName, std::string &newName) {
    // A tab wins even when a ";" stands before it, so an old name may hold a ";": "A;B<TAB>C"
    // gives "A;B" and "C".
    std::size_t separator = line.find('\t');
    if (separator == std::string::npos)
        separator = line.find(';');
    if (separator == std::string::npos)
        return false;
    oldName = line.substr(0, separator);
    // Only blanks are skipped here, not tabs: in "Old<TAB><TAB>x" the start lands on the second
    // tab, which also ends the name, so the new name is empty.
    std::size_t start = line.find_first_not_of(' ', separator + 1);
    // Nothing but blanks after the separator still makes a row, with an empty new name.
    if (start == std::string::npos) {
        newName.clear();
        return true;
    }
    std::size_t end = line.find('\t', start);
    newName = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

// A row of the two names; false when either does not fit its field.
bool makeRow(const std::string &oldName, const std::string &newName, FolderMapRow &row) {
    row = FolderMapRow{};
    return copyToBuffer(row.OldFolder, oldName) && copyToBuffer(row.NewFolder, newName);
}

} // namespace

// Rows are appended and nothing here empties the map, so a second call on the same state adds to
// the rows of the first, and the row limit counts both.
void ReadFolderMap(RunnerState &state) {
    verbosePrint(state, "Reading folder map\n");
    JobFileReader reader;
    // Returning here also passes over the /ULMEX rows at the end, so those are added only when the
    // file has the header.
    if (!reader.open(state.settings.jobFilePath) || !reader.findLine("[FolderMap]"))
        return;
    RunnerLog(state, "Folder Map:");
    std::vector<FolderMapRow> &map = state.folderLists.map;
    std::size_t rows = 0;
    std::size_t ignored = 0;
    std::string line, oldName, newName;
    for (;;) {
        // The end of the file leaves the loop, not the function: rows read so far stay, and the
        // warnings and /ULMEX rows below still follow.
        if (fgets_terminate(reader, line, kOtherLineLimit, &state.job) == LineRead::End) {
            RunnerLog(state, "Premature end to job file");
            break;
        }
        // No other header ends the section; one without a tab or ";" is dropped by splitRow like
        // any other line.
        if (line == "[TranslationTable]")
            break;
        if (!splitRow(line, oldName, newName))
            continue;
        // Counts each line with a separator, also those later ignored or skipped, because the
        // runaway test below is about the file's size and not the map's.
        ++rows;
        // Reading goes on past the limit so that one warning can give the full number: 1003 good
        // rows read into an empty map leave 3 ignored.
        if (map.size() >= kMaxFolderMapRows) {
            ++ignored;
            continue;
        }
        // Conversion comes before makeRow, so the length test applies to the converted name, which
        // is shorter by one byte for each "//".
        SlashToCaret(oldName);
        SlashToCaret(newName);
        FolderMapRow row;
        if (!makeRow(oldName, newName, row)) {
            // A cut name would map folders the row never named.
            RunnerLog(state, "QP Warning: folder map row skipped, a name is longer than %zu characters: %s",
                      sizeof row.OldFolder - 1, line.c_str());
            continue;
        }
        map.push_back(row);
        RunnerLog(state, "    oldfolder=%s, newfolder=%s", row.OldFolder, row.NewFolder);
    }
    if (ignored)
        RunnerLog(state, "QP Warning: [FolderMap] holds more than %zu rows; %zu further rows ignored",
                  kMaxFolderMapRows, ignored);
    if (rows > kRunawayLineCount)
        state.runawayMark = true;

    // These rows go in last, and MapFolderName takes the first match, so a row for Inbox in the
    // file wins over them. They are not held to the row limit, so the map can reach 1002 rows.
    if (state.switches.ulmex) {
        for (auto [from, to] : {std::pair{"Inbox", "$Inbox"}, std::pair{"Sent Items", "$Sent"}}) {
            FolderMapRow row;
            (void)makeRow(from, to, row);
            map.push_back(row);
            RunnerLog(state, "oldfolder=%s, newfolder=%s", from, to);
        }
    }
}

// Rows are tried in file order and the first match ends the search, so a specific row must stand
// above a wildcard row that covers the same folder.
int MapFolderName(const RunnerState &state, const std::string &source, std::string &target) {
    std::size_t firstLevelEnd = source.find('^');
    std::string inner = firstLevelEnd == std::string::npos ? std::string() : source.substr(firstLevelEnd + 1);
    RunnerLog(state, "attempted folder match for: infolder=%s, outfolder=%s, modified infolder=%s", source.c_str(),
              target.c_str(), inner.c_str());

    for (const FolderMapRow &row : state.folderLists.map) {
        std::string_view oldName = record::text(row.OldFolder);
        std::string_view newName = record::text(row.NewFolder);
        std::string result;
        bool matched = false;
        if (equalsNoCase(source, oldName)) {
            result = newName;
            matched = true;
        } else if (oldName.find('^') == std::string_view::npos && !inner.empty() && equalsNoCase(inner, oldName)) {
            result = newName;
            matched = true;
        } else if (!oldName.empty() && oldName.back() == '*') {
            // A lone "*" leaves an empty prefix, and then the whole source path becomes the rest.
            std::string_view prefix = oldName.substr(0, oldName.size() - 1);
            // The added "^" lets the prefix "Projects^" match the folder "Projects" itself.
            std::string withCaret = source.empty() || source.back() != '^' ? source + "^" : source;
            if (startsWithNoCase(source, prefix) ||
                (!prefix.empty() && prefix.back() == '^' && startsWithNoCase(withCaret, prefix))) {
                // When the folder matched only through the added "^", the prefix is longer than
                // the source ("Projects^" has 9 characters, "Projects" 8), and substr would throw
                // without this size test.
                std::string rest = source.size() > prefix.size() ? source.substr(prefix.size()) : std::string();
                result = newName;
                // A new name without a final "^" gathers all matching folders into one:
                // "Projects^*" to "Old" maps Projects^A^B to Old.
                if (!newName.empty() && newName.back() == '^') {
                    // Avoids a doubled "^": with "Proj*" to "New^", the source Proj^A leaves "^A",
                    // and the result is New^A.
                    if (!rest.empty() && rest.front() == '^')
                        rest.erase(0, 1);
                    result += rest;
                }
                matched = true;
            }
        }
        if (!matched)
            continue;
        if (!result.empty() && result.front() == '^')
            result.erase(0, 1);
        // Tested for empty again because a result of just "^" has already lost its only character
        // above.
        if (!result.empty() && result.back() == '^')
            result.pop_back();
        // The result may be empty when the row's new name is, so the return value, not the text,
        // tells whether a row matched.
        target = result;
        RunnerLog(state, "match found with %s", target.c_str());
        return 1;
    }
    RunnerLog(state, "no match found");
    return 0;
}

} // namespace qp::runner
