// The reader's folder list.
#include "connectors/qpnet/folder_discovery.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/kit/folder_tag.h"
#include "connectors/qpnet/message_separation.h"
#include "connectors/qpnet/mork_folder_name.h"
#include "platform/directory_search.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"

namespace qp::qpnet {

namespace {

// The profile's folder of local mail, below the profile directory.
constexpr const char *kLocalFoldersPath = "Mail/Local Folders/";
// Most bytes of a decoded folder name.
constexpr std::size_t kDecodedNameLimit = 1023;
// The extensions a generic mbox folder's name loses, tried in this order.
constexpr std::string_view kMailboxExtensions[] = {".mbx", ".mbox", ".msg", ".eml", ".mailbox"};
// Extensions of this length or longer count as "DAT" in a profile tree.
constexpr std::size_t kLongExtension = 11;

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// A file or directory name as one level of a folder path: "^" is the level
// separator, so one inside a name becomes "<".
std::string levelName(std::string name) {
    std::replace(name.begin(), name.end(), '^', '<');
    return name;
}

// The text after the last "." of a name ("" when it has none).
std::string_view extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool isDotEntry(const platform::DirectoryEntry &entry) { return entry.name == "." || entry.name == ".."; }

// Removes every occurrence of `what` (any case) from `text`.
void eraseNoCase(std::string &text, std::string_view what) {
    std::size_t at = 0;
    while ((at = findNoCase(text, what, at)) != std::string::npos)
        text.erase(at, what.size());
}

// Adds a mail folder unless the table is full (then the folder is named in
// a warning and not counted).
void addMailFolder(NetState &state, FolderEntry entry) {
    if (state.folders.size() < kMaxFolderEntries)
        entry.ItemCount = CountMessages(state, entry.Path);
    (void)state.folders.add(std::move(entry));
}

class Discovery {
public:
    Discovery(NetState &state, std::string root) : state_(state), root_(std::move(root)) {}

    // Mix mode: every directory below `directory` is a folder of message
    // files; the files of `directory` itself are not folders.
    void scanMix(const std::string &directory, const std::string &parentPath) {
        auto entries = platform::searchDirectory(directory, "*.*");
        if (!entries.ok())
            return;
        for (const platform::DirectoryEntry &entry : *entries) {
            if (!entry.isDirectory || isDotEntry(entry))
                continue;
            const std::string path = directory + entry.name;
            const std::string display = parentPath + levelName(DecodeFolderName(entry.name));
            scanMix(path + "/", display + "^");
            if (entry.name.front() == '.')
                continue;
            FolderEntry folder;
            folder.Path = path;
            folder.Name = folder.SortKey = display;
            if (state_.folders.size() < kMaxFolderEntries)
                folder.ItemCount = mixFolderCount(path + "/");
            (void)state_.folders.add(std::move(folder));
        }
    }

    // Generic mbox mode: every file below `directory` that passes the
    // filters and is an mbox file (it begins with "From ", or is empty: a
    // folder without messages) is a folder; directories are walked, not
    // folders. A mail client keeps other files beside its mbox files
    // (summaries, indexes, saved pages); each would read as one message
    // without a header, so they are skipped and counted, one line per
    // directory. A file that cannot be read stays a folder, so that its
    // conversion reports why.
    void scanGeneric(const std::string &directory, const std::string &parentPath) {
        auto entries = platform::searchDirectory(directory, "*.*");
        if (!entries.ok())
            return;
        const NetSwitches &switches = state_.switches;
        int notMbox = 0;
        for (const platform::DirectoryEntry &entry : *entries) {
            const std::string_view extension = extensionOf(entry.name);
            if (!entry.isDirectory) {
                if (switches.d342 && !extension.empty())
                    continue;
                std::string_view wanted = switches.folderExtension;
                if (!wanted.empty() && wanted.front() == '.')
                    wanted.remove_prefix(1);
                if (!wanted.empty() && !equalsNoCase(extension, wanted))
                    continue;
            }
            if (isDotEntry(entry) || equalsNoCase(entry.name, "table_of_contents"))
                continue;
            if (entry.isDirectory) {
                // A hidden directory (".git", a mix directory's own...) is
                // neither walked nor an mbox file.
                if (entry.name.front() != '.')
                    scanGeneric(directory + entry.name + "/",
                                parentPath + levelName(DecodeFolderName(entry.name)) + "^");
                continue;
            }
            if (entry.isSpecial || entry.isBrokenLink)
                continue;
            std::string name = levelName(DecodeFolderName(entry.name));
            if (switches.d157) {
                if (!startsWithNoCase(name, "inbox") || entry.size == 0)
                    continue;
                if (startsWithNoCase(name, "inbox."))
                    name.erase(0, 6);
                std::replace(name.begin(), name.end(), '.', '^');
            }
            if (isMboxFile(state_, directory + entry.name) == false) {
                ++notMbox;
                continue;
            }
            std::string display = parentPath + name;
            for (std::string_view cut : kMailboxExtensions)
                if (endsWithNoCase(display, cut)) {
                    display.resize(display.size() - cut.size());
                    break;
                }
            eraseNoCase(display, ".sbd");
            FolderEntry folder;
            folder.Path = directory + entry.name;
            folder.Name = folder.SortKey = display;
            addMailFolder(state_, std::move(folder));
        }
        if (notMbox > 0)
            com_Log("QP Info: %d file(s) in %s skipped: they do not begin with \"%s\", so they are not mbox files",
                    notMbox, directory.c_str(), mboxStart().c_str());
    }

    // `FindSubdirName`: the profile tree below `directory`, whose folders
    // sit under the folder path `parentPath` ("" at the top).
    void scanProfileTree(const std::string &directory, const std::string &parentPath) {
        const bool trace = state_.switches.tracePath;
        if (trace)
            com_Log("debug: scanning directory: %s, LastFolderPath=%s", directory.c_str(), parentPath.c_str());
        auto entries = platform::searchDirectory(directory, "*.*");
        if (!entries.ok())
            return;
        for (const platform::DirectoryEntry &entry : *entries) {
            if (isDotEntry(entry))
                continue;
            std::string extension = upperAscii(extensionOf(entry.name));
            if (extension.size() >= kLongExtension)
                extension = "DAT";
            if (trace)
                com_Log("debug: file=%s, extension=%s, attrib=%d", entry.name.c_str(), extension.c_str(),
                        entry.isDirectory ? 16 : 32);
            const std::string path = directory + entry.name;
            if (extension == "SBD") {
                if (trace)
                    com_Log("debug: starting FindSubdirName, sbdname=%s", entry.name.c_str());
                // The folder that owns the sub-folders is named by its summary.
                const std::string summary = path.substr(0, path.size() - 4) + ".msf";
                const std::string name = FindFoldername(summary, trace);
                if (trace)
                    com_Log("debug: finished FindSubdirName");
                scanProfileTree(path + "/", parentPath.empty() ? name : parentPath + "^" + name);
                continue;
            }
            if (extension == "IMH") {
                state_.SummaryStoreMode = true;
                extension = "SNM";
            }
            if (extension == "SNM" || extension == "MSF")
                addSummaryFolder(path, parentPath);
        }
    }

private:
    // The text an mbox file of this job begins with.
    std::string mboxStart() const { return state_.CustomDelimiter ? state_.MessageDelimiter() : "From "; }

    int mixFolderCount(const std::string &directory) {
        auto entries = platform::searchDirectory(directory, "*.*");
        if (!entries.ok())
            return 0;
        long long count = 0;
        for (const platform::DirectoryEntry &entry : *entries)
            if (!entry.isDirectory && !isMixIndexFile(entry.name))
                count += CountMessages(state_, directory + entry.name);
        return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
    }

    // The mail file a summary belongs to, when it exists.
    std::optional<std::string> dataFileOf(const std::string &summary) const {
        const std::string base = summary.substr(0, summary.rfind('.'));
        std::vector<std::string> candidates = {base};
        if (state_.SummaryStoreMode)
            candidates = {base + ".imm", base + ".IMM"};
        for (const std::string &candidate : candidates) {
            auto described = platform::describePath(candidate);
            if (described.ok() && !described->isDirectory)
                return candidate;
        }
        return std::nullopt;
    }

    void addSummaryFolder(const std::string &summary, const std::string &parentPath) {
        const std::optional<std::string> data = dataFileOf(summary);
        if (!data)
            return;
        std::string display;
        const std::string relative = summary.substr(root_.size());
        for (std::size_t i = 0; i < relative.size(); ++i) {
            const char c = relative[i];
            if (c == '.' && i + 3 < relative.size()) {
                const std::string next = upperAscii(std::string_view(relative).substr(i + 1, 3));
                if (next == "SNM" || next == "MSF" || next == "IMH" || next == "SBD") {
                    i += 3;
                    continue;
                }
            }
            display += c == '^' ? '<' : c == '/' ? '^' : c;
        }
        if (!parentPath.empty()) {
            const std::size_t last = display.rfind('^');
            display = parentPath + "^" + (last == std::string::npos ? display : display.substr(last + 1));
        }
        for (const FolderEntry &existing : state_.folders.entries())
            if (equalsNoCase(existing.Name, display))
                return;
        FolderEntry folder;
        folder.Name = display;
        folder.Path = *data;
        if (!state_.SummaryStoreMode) {
            const std::string name = FindFoldername(summary, state_.switches.tracePath);
            if (!name.empty()) {
                const std::size_t last = folder.Name.rfind('^');
                folder.Name = last == std::string::npos ? name : folder.Name.substr(0, last + 1) + name;
            }
        }
        if (state_.switches.tracePath)
            com_Log("debug: after FindFolderName, added name=%s, path=%s", folder.Name.c_str(), folder.Path.c_str());
        folder.SortKey = folder.Name;
        addMailFolder(state_, std::move(folder));
    }

    NetState &state_;
    std::string root_;
};

} // namespace

bool isMixIndexFile(std::string_view name) {
    return equalsNoCase(name, ".mixindex") || equalsNoCase(name, ".mixmeta") || equalsNoCase(name, ".mixstatus") ||
           equalsNoCase(name, ".mixsortcache");
}

std::string DecodeFolderName(std::string_view name) {
    if (name.find('-') == std::string_view::npos || findNoCase(name, ".b64") != std::string_view::npos)
        return std::string(name);
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t amp = name.find('&', i);
        const std::size_t dash = amp == std::string_view::npos ? amp : name.find('-', amp + 1);
        if (dash == std::string_view::npos) {
            out.append(name.substr(i));
            break;
        }
        out.append(name.substr(i, amp - i));
        if (dash == amp + 1) {
            out += '&';
        } else {
            char run[kDecodedNameLimit + 1];
            (void)copyToBuffer(run, sizeof run, name.substr(amp + 1, dash - amp - 1));
            (void)decode_modified_ut7(run);
            out.append(run, boundedLength(run, sizeof run));
        }
        i = dash + 1;
    }
    std::replace(out.begin(), out.end(), '\x7f', ' ');
    return cutUtf8(out, kDecodedNameLimit);
}

int GetFolderNames(NetState &state, const std::string &database,
                   const std::function<void(const std::string &)> &report) {
    const LogonSetup &logon = state.logon;
    std::string root = database.empty() ? logon.mailRoot : withSlash(database);
    if (!database.empty() && logon.tag == "NETSCAPE")
        root += kLocalFoldersPath;
    if (state.switches.debug)
        com_Log("debug: at GetFolderNames, ScanDirectory=%s", root.c_str());

    // Address books were listed by the logon; their profile's mail is
    // another data type's.
    if (logon.AdrType == 0) {
        if (logon.singleFile) {
            FolderEntry inbox;
            inbox.Path = database;
            inbox.Name = inbox.SortKey = "Inbox";
            addMailFolder(state, std::move(inbox));
        } else {
            Discovery discovery(state, root);
            if (state.MixMode) {
                state.MessageDelimiter() = ":msg:";
                state.CustomDelimiter = true;
                discovery.scanMix(root, "");
            } else if (state.GenericMboxMode) {
                discovery.scanGeneric(root, "");
            } else {
                discovery.scanProfileTree(root, "");
            }
            if (state.switches.tracePath) {
                com_Log("debug: final folder db (%zu):", state.folders.size());
                for (const FolderEntry &folder : state.folders.entries())
                    com_Log("debug: foldername=%s, folderpath=%s", folder.Name.c_str(), folder.Path.c_str());
            }
        }
    }
    std::vector<FolderEntry> &entries = state.folders.entries();
    std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry &a, const FolderEntry &b) {
        return compareNoCase(a.SortKey, b.SortKey) < 0;
    });
    for (const FolderEntry &folder : entries)
        report(connector::folderTag(folder.SortKey, folder.ItemCount, folder.FolderKind));
    return 0;
}

std::string GetTrueFolder(const NetState &state, int folderNumber) {
    if (folderNumber < 0 || static_cast<std::size_t>(folderNumber) >= state.folders.size())
        return {};
    return state.folders[static_cast<std::size_t>(folderNumber)].Name;
}

} // namespace qp::qpnet
