/*
 * Builds the folder list that is handed to the runner, each folder with its item count and class.
 * GetFolderNames drives the work: server answers or file lines go through ParseListLine, which
 * filters each folder, normalises its name and appends an entry to state.folders.FolderList. The
 * list is then sorted, counted by TakeFolderInventory and merged with the state files. That order
 * matters, since the incremental file copies InventoryState over the item count and a folder
 * number is a position in the sorted list. ParseListLine also stores the delimiter it meets in the
 * settings, where later steps read it.
 */
#include "connectors/imap/folder_list.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "base/text_lines.h"
#include "connectors/imap/folder_inventory.h"
#include "connectors/imap/transport.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::imap {
namespace {

constexpr std::size_t kSharedNameLimit = 249;
constexpr std::size_t kSharedNameCount = 500;
constexpr std::size_t kListFileLineLimit = 499;

bool containsNoCase(std::string_view text, std::string_view what) {
    return findNoCase(text, what) != std::string_view::npos;
}

void replaceAll(std::string &text, std::string_view what, std::string_view with) {
    // The search resumes behind the inserted text, so a replacement that contains `what` is not
    // replaced again: "a\b" becomes "a\\b" and the loop ends. `what` must not be empty, or the
    // search would match at every step.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The text with its surrounding quotes removed (the engine's rule).
std::string withoutQuotes(const std::string &text) {
    // com_Remove_Quotes edits a NUL-terminated buffer in place, hence the writable copy. The
    // result ends at the first NUL.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    (void)com_Remove_Quotes(buffer.data());
    return std::string(buffer.data());
}

// An IMAP quoted string of `text`: "\" before '"' and "\".
std::string quoted(std::string_view text) {
    // For example a"b becomes "a\"b". ParseListLine takes the backslashes out again, so a literal
    // name comes through its unescaping unchanged.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Removes blanks at both ends and those directly before a "^"; blanks after a "^" stay. A name of
// blanks only becomes empty.
void trimBlanks(std::string &name) {
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos) {
        name.clear();
        return;
    }
    // The tail goes first, so that `first` still points at the right character when the front is
    // erased.
    name.erase(name.find_last_not_of(' ') + 1);
    name.erase(0, first);
    // Each search starts one character back, so a run of blanks goes one by one: "a  ^b" becomes
    // "a ^b" and then "a^b".
    for (std::size_t at = name.find(" ^"); at != std::string::npos; at = name.find(" ^", at > 0 ? at - 1 : 0))
        name.erase(at, 1);
}

// Gives 1 for contacts, 2 for calendar, 3 for tasks and 0 for other folders. The tests run one
// after another and a later match wins, so a CommuniGate line holding both "Calendar" and "Tasks"
// gives 3. CommuniGate and Scalix are matched in the whole LIST line with regard to case,
// GroupWise at the start of the normalised name without it.
int folderClass(const ImapSettings &s, std::string_view line, std::string_view name) {
    int type = 0;
    if (s.gCommuniGate) {
        const std::string contacts = s.gContactsFolder.empty() ? "Contacts" : s.gContactsFolder;
        const std::string calendar = s.gCalendarFolder.empty() ? "Calendar" : s.gCalendarFolder;
        const std::string tasks = s.gTasksFolder.empty() ? "Tasks" : s.gTasksFolder;
        if (line.find(contacts) != std::string_view::npos)
            type = 1;
        if (line.find(calendar) != std::string_view::npos)
            type = 2;
        if (line.find(tasks) != std::string_view::npos)
            type = 3;
    }
    if (s.gGroupWiseImap) {
        if (startsWithNoCase(name, "Calendar"))
            type = 2;
        if (startsWithNoCase(name, "Tasklist"))
            type = 3;
    }
    if (s.gScalix) {
        if (line.find("FolderClass=IPF.Contact") != std::string_view::npos)
            type = 1;
        if (line.find("FolderClass=IPF.Appointment") != std::string_view::npos)
            type = 2;
        if (line.find("FolderClass=IPF.Task") != std::string_view::npos)
            type = 3;
    }
    return type;
}

bool isSharedFolder(const FolderState &folders, std::string_view name) {
    for (const std::string &shared : folders.sharedFolders) {
        // An empty entry would be a prefix of every name and so hide all folders.
        if (shared.empty())
            continue;
        // Matches at the top level or directly below any "^". A prefix is enough: the entry "Team"
        // also covers "Team^Plans" and "Teamwork".
        if (startsWithNoCase(name, shared) || containsNoCase(name, "^" + shared))
            return true;
    }
    return false;
}

// The names kept are the lines between the first one, which is skipped, and "Folders:", up to
// kSharedNameCount. The old names are cleared before the open, so a file that does not open leaves
// no folder marked as shared.
void readSharedFolderFile(ImapState &state) {
    FolderState &folders = state.folders;
    folders.sharedFolders.clear();
    std::ifstream file(state.settings.gSharedFolderPath, std::ios::binary);
    if (!file)
        return;
    std::string line;
    bool first = true;
    while (folders.sharedFolders.size() < kSharedNameCount && readLine(file, line, kSharedNameLimit)) {
        if (first) {
            first = false;
            continue;
        }
        if (line == "Folders:")
            break;
        folders.sharedFolders.push_back(line);
    }
}

// Sends the LIST command and parses its answer. False when no answer came
// even after a reconnection.
bool listFromServer(ImapState &state) {
    const ImapSettings &s = state.settings;
    const std::string word = s.d239 ? "LSUB" : "LIST";
    std::string command;
    // The job's own pattern comes first, then the user's branch of the namespace, then everything.
    // With namespace "Users/", user "ann" and delimiter "/", the pattern is "Users/ann/%".
    if (!s.gImapList.empty())
        command = "abcd " + word + " \"\" \"" + s.gImapList + "\"";
    else if (!s.gNamespace.empty())
        command = "abcd " + word + " \"\" \"" + s.gNamespace + state.saved.gSavedUser + s.gDelimiter + "%\"";
    else
        command = "abcd " + word + " \"\" *";
    bool reconnected = false;
    (void)SendCommand(state, command);
    std::string line;
    for (;;) {
        if (ReadResponseLine(state, line) < 0) {
            // One reconnection is allowed for the whole answer; a second failed read gives up.
            if (reconnected) {
                com_Log("QP Error: couuld not obtain IMAP folder list");
                return false;
            }
            reconnected = true;
            if (Reconnect(state) != 0) {
                com_Log("QP Error: unable to reconnect");
                return false;
            }
            // The command is sent afresh and its answer starts from the beginning, so entries of
            // the broken answer must go or they would be listed twice.
            state.folders.FolderList.clear();
            (void)SendCommand(state, command);
            continue;
        }
        // The tagged line ends the answer whatever its status, so a NO or
        // BAD does not leave the list waiting for the receive deadline.
        if (line.find("abcd OK ") != std::string::npos || startsWithNoCase(line, "abcd "))
            break;
        (void)ParseListLine(state, line);
    }
    return true;
}

// The UserFolderListFile of /LISTDIR. False when it does not open.
bool listFromFile(ImapState &state) {
    // The two parts are joined as they stand, so the setting has to end with its path separator.
    const std::string path = state.settings.gListDir + state.saved.gSavedUser;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        com_Log("QP Warning: could not find folder list %s", path.c_str());
        return false;
    }
    std::string line;
    // Each line is wrapped as a LIST answer, so file folders pass the same filters and name rules
    // as server folders. With delimiter "/", the line Sales becomes * LIST (\UnMarked) "/" Sales.
    while (readLine(file, line, kListFileLineLimit)) {
        if (line.empty())
            continue;
        (void)ParseListLine(state, "* LIST (\\UnMarked) \"" + state.settings.gDelimiter + "\" " + line);
    }
    return true;
}

// Reads a state file's lines "<name> TAB <number>[ TAB <number>]" and
// hands each matched entry and its numbers to `take`.
template <typename Take>
int readStateFile(ImapState &state, const std::string &path, Take take) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return 0;
    int matched = 0;
    std::string line;
    while (readLine(file, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string name = line.substr(0, tab);
        char *end = nullptr;
        const char *numbers = line.c_str() + tab + 1;
        const long long number = std::strtoll(numbers, &end, 10);
        unsigned long second = 0;
        // A line without a second number hands 0 to `take`.
        if (*end == '\t')
            second = std::strtoul(end + 1, nullptr, 10);
        for (FolderEntry &entry : state.folders.FolderList) {
            // The comparison is exact and uses the server's own spelling, quotes included. Only
            // the first entry of that name is updated; a later line for the same folder overwrites
            // the earlier one.
            if (entry.MailboxName == name) {
                take(entry, number, second);
                ++matched;
                break;
            }
        }
    }
    return matched;
}

} // namespace

// Walks the name once and copies what is not encoded. For example "Entw&APw-rfe" becomes
// "Entwürfe".
void DecodeFolderNameUtf7(std::string &name) {
    std::string out;
    std::size_t at = 0;
    while (at < name.size()) {
        if (name[at] != '&') {
            out += name[at++];
            continue;
        }
        if (at + 1 < name.size() && name[at + 1] == '-') {
            out += '&';
            at += 2;
            continue;
        }
        std::size_t end = at + 1;
        while (end < name.size() && name[end] != '-' && name[end] != ' ')
            ++end;
        // The run is not closed, so only the "&" is copied and the scan goes on with the character
        // behind it.
        if (end >= name.size() || name[end] != '-') {
            out += name[at++];
            continue;
        }
        // The run is decoded in place and may grow: three UTF-16 units take 8 encoded characters
        // but up to 9 bytes of UTF-8. The buffer therefore has at least kFolderTextLimit bytes and
        // a terminator, however short the run is.
        std::vector<char> run(std::max<std::size_t>(end - at - 1, kFolderTextLimit) + 1, '\0');
        std::copy(name.begin() + static_cast<std::ptrdiff_t>(at + 1), name.begin() + static_cast<std::ptrdiff_t>(end),
                  run.begin());
        (void)decode_modified_ut7(run.data());
        out += run.data();
        at = end + 1;
    }
    name = cutUtf8(out, kFolderTextLimit);
}

void EscapeLotusBackslashes(const ImapSettings &settings, std::string &name) {
    if (!settings.gLotusLive || settings.gDelimiter != "\\")
        return;
    replaceAll(name, "\\", "\\\\");
    // Doubling can push the name past the field's limit, so it is cut again.
    name = cutUtf8(name, kFolderTextLimit);
}

// SlashPath is compared because "/" sorts below digits and letters, which puts "A/x" before "A1";
// with "^" it would come after.
int CompareFolderEntries(const FolderEntry &a, const FolderEntry &b) { return compareNoCase(a.SlashPath, b.SlashPath); }

int ParseListLine(ImapState &state, std::string_view line) {
    ImapSettings &s = state.settings;
    if (!s.d200 && containsNoCase(line, "\\NoSelect"))
        return 0;
    // The /D64 text is looked for in the whole line, flags and delimiter included. "!Trash" drops
    // the lines that hold "Trash", while "Sales" keeps only the lines that hold "Sales".
    if (!s.d64.empty()) {
        if (s.d64[0] == '!') {
            if (containsNoCase(line, std::string_view(s.d64).substr(1)))
                return 0;
        } else if (!containsNoCase(line, s.d64)) {
            return 0;
        }
    }

    std::string name;
    // A NIL delimiter leaves gDelimiter as an earlier line or the settings had it.
    if (const std::size_t nil = line.find("NIL "); nil != std::string_view::npos) {
        name = std::string(line.substr(std::min(line.size(), nil + 4)));
    } else {
        const std::size_t open = line.find('"');
        if (open == std::string_view::npos)
            return 0;
        // An escaped character is stepped over as a pair, so the delimiter "\\" ends at its real
        // closing quote. The step can pass the end of the line, hence the test with >=.
        std::size_t close = open + 1;
        while (close < line.size() && line[close] != '"')
            close += line[close] == '\\' ? 2 : 1;
        if (close >= line.size())
            return 0;
        std::string delimiter(line.substr(open + 1, close - open - 1));
        if (delimiter == "\\\\")
            delimiter = "\\";
        s.gDelimiter = cutUtf8(delimiter, kDelimiterSize - 1);
        // Skips the closing quote and the blank behind it; the min keeps substr in range when the
        // line ends there.
        name = std::string(line.substr(std::min(line.size(), close + 2)));
    }

    // A literal: the name is the next line, kept as a quoted string.
    if (!name.empty() && name[0] == '{') {
        std::string literal;
        if (ReadResponseLine(state, literal) < 0)
            return 0;
        name = quoted(literal);
    }
    // The server's spelling is kept for MailboxName, which the state files are matched against.
    // All the changes below work on a copy.
    const std::string mailboxName = name;

    std::string working;
    // Takes out the escapes: "\" followed by a character leaves just that character, and a single
    // "\" at the very end stays.
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (name[at] == '\\' && at + 1 < name.size())
            ++at;
        working += name[at];
    }
    // Surrounding quotes go; a quote the name held (escaped) stays.
    if (working.size() >= 2 && mailboxName.front() == '"' && mailboxName.back() == '"')
        working = working.substr(1, working.size() - 2);
    else
        working = withoutQuotes(working);
    if (!s.d176 && !working.empty() && working[0] == '.')
        return 0;
    // "^" is the list's own level separator, so one that belongs to the name has to go before the
    // delimiter is turned into "^". With delimiter "/", "a^b/c" becomes "a<b^c".
    std::replace(working.begin(), working.end(), '^', '<');

    // The name is still in its encoded form here. The German text lacks its first letter, which
    // arrives encoded, as in "&ANY-ffentliche Ordner".
    if (!s.d151 && (containsNoCase(working, "Public Folders") || containsNoCase(working, "ffentliche Ordner") ||
                    containsNoCase(working, "Dossiers publics"))) {
        com_Log("skipping folder %s (use /D151 to allow)", working.c_str());
        return 0;
    }
    // Gmail names keep their "/", and the three views are compared in that form.
    if (!s.gGmail) {
        if (!s.gDelimiter.empty())
            replaceAll(working, s.gDelimiter, "^");
    } else if (!s.showViews && (equalsNoCase(working, "[Gmail]/All Mail") || equalsNoCase(working, "[Gmail]/Starred") ||
                                equalsNoCase(working, "[Gmail]/Important"))) {
        return 0;
    }
    // Decoding comes after the delimiter was replaced, so a character that only decodes to the
    // delimiter does not split the name. The shared-folder test needs the decoded name with its
    // "^".
    DecodeFolderNameUtf7(working);
    if (isSharedFolder(state.folders, working)) {
        com_Log("Skipping shared Zimbra folder %s", working.c_str());
        return 0;
    }
    // Here 1 comes without a new entry, so a caller cannot take it as proof that back() is the
    // folder just named.
    if (s.gZimbra && equalsNoCase(working, "contacts"))
        return 1;
    if (state.folders.FolderList.size() >= kMaxFolders)
        return 0;
    // Only the inbox itself is renamed; a subfolder such as "INBOX^Old" keeps its path.
    if (equalsNoCase(working, "inbox") && !equalsNoCase(s.gGroupName, "root"))
        working = "IMAP Inbox";
    const int type = folderClass(s, line, working);
    // The prefix goes after the class was chosen, so folderClass sees the full name. An empty
    // gInboxName matches and removes nothing.
    if (s.d237 && working.compare(0, s.gInboxName.size(), s.gInboxName) == 0)
        working.erase(0, s.gInboxName.size());
    trimBlanks(working);

    FolderEntry entry;
    entry.FolderPath = cutUtf8(working, kFolderTextLimit);
    entry.SlashPath = entry.FolderPath;
    std::replace(entry.SlashPath.begin(), entry.SlashPath.end(), '^', '/');
    entry.MailboxName = mailboxName;
    entry.FolderType = type;
    state.folders.FolderList.push_back(std::move(entry));
    return 1;
}

int readIncrementalUidFile(ImapState &state, const std::string &path) {
    return readStateFile(state, path, [](FolderEntry &entry, long long number, unsigned long validity) {
        entry.LastUid = static_cast<std::uint32_t>(number);
        entry.LastUidValidity = static_cast<std::uint32_t>(validity);
        // The item count is replaced by what InventoryState holds at this moment, so this has to
        // run after the inventory and before the counts are reported.
        entry.ItemCount = entry.InventoryState;
    });
}

// Leaves ItemCount alone and ignores a second number on the line.
int readRecoveryFile(ImapState &state, const std::string &path) {
    return readStateFile(state, path, [](FolderEntry &entry, long long number, unsigned long) {
        entry.RecoveryCount = static_cast<int>(number);
    });
}

int GetFolderNames(ImapState &state, FolderNameCallback report) {
    ImapSettings &s = state.settings;
    FolderState &folders = state.folders;
    const bool builtByLogon = state.logon.gFileSource;
    if (!builtByLogon) {
        folders.FolderList.clear();
        if (s.gLocalDebug) {
            (void)ParseListLine(state, "* LIST (\\HasNoChildren) \"/\" \"Debug\"");
        } else {
            if (!s.gSharedFolderPath.empty())
                readSharedFolderFile(state);
            // A list file that cannot be opened falls back to the server. If that gives no answer
            // either, the call ends with 0 and reports nothing.
            const bool fromFile = !s.gListDir.empty() && listFromFile(state);
            if (!fromFile && !listFromServer(state))
                return 0;
            // LSUB answers leave INBOX out on many servers; where it was
            // listed, the added one would convert it twice.
            if (s.d239 && ParseListLine(state, "* LIST (\\NoInferiors) NIL INBOX") == 1 &&
                folders.FolderList.size() > 1) {
                const FolderEntry &added = folders.FolderList.back();
                // The added entry is left out of the range, since it would match itself.
                // Normalised paths are compared, so INBOX with and without quotes count as the
                // same folder.
                const bool listed = std::any_of(
                    folders.FolderList.begin(), folders.FolderList.end() - 1,
                    [&](const FolderEntry &entry) { return equalsNoCase(entry.FolderPath, added.FolderPath); });
                if (listed)
                    folders.FolderList.pop_back();
            }
        }
    }
    // Runs for a list built by the logon too. Entries with equal paths keep the order in which
    // they were listed.
    std::stable_sort(folders.FolderList.begin(), folders.FolderList.end(),
                     [](const FolderEntry &a, const FolderEntry &b) { return CompareFolderEntries(a, b) < 0; });
    // /D238 takes the inventory even when the job asks for none.
    if (!builtByLogon && (!s.noInventory || s.d238)) {
        const int inventory = TakeFolderInventory(state);
        if (inventory < 0) {
            com_Log("QP Error: unable to get message counts");
            return 4;
        }
        if (inventory == 1) {
            com_Log("QP Error: failing logon due to some folders having %lu+ messages",
                    static_cast<unsigned long>(kFolderMessageLimit));
            return 4;
        }
        folders.selectCounter = 0;
    }
    // The file is read by the argument of the log call, so taking out the log line would also drop
    // the merge. The same holds for the recovery file below.
    if (!s.gSyncStatePath.empty() && !s.qpGui)
        com_Log("%d folders read from incremental migration file", readIncrementalUidFile(state, s.gSyncStatePath));
    if (!s.gRecoveryPath.empty())
        com_Log("%d folder counts read from recovery file", readRecoveryFile(state, s.gRecoveryPath));
    for (const FolderEntry &entry : folders.FolderList) {
        // An inbox of 120 items is reported as "IMAP Inbox {QP:120:FCLASS:0}". The callback gets a
        // writable buffer that lives only for the duration of the call.
        std::string text = entry.FolderPath + " {QP:" + std::to_string(entry.ItemCount) +
                           ":FCLASS:" + std::to_string(entry.FolderType) + "}";
        if (report)
            report(text.data());
    }
    return 0;
}

std::string GetTrueFolder(const ImapState &state, int folderNumber) {
    const auto &list = state.folders.FolderList;
    // The number is the zero-based position in the sorted list. The sign is tested first, because
    // a negative number cast to size_t would turn into a huge one.
    if (folderNumber < 0 || static_cast<std::size_t>(folderNumber) >= list.size())
        return {};
    return list[static_cast<std::size_t>(folderNumber)].FolderPath;
}

} // namespace qp::imap
