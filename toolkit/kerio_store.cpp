// Kerio user stores: folder walk, classes, names and the message index.
#include "toolkit/kerio_store.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/text_lines.h"
#include "platform/directory_search.h"
#include "qp/codes.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"

namespace qp::kerio {

namespace {

// Lists the folders of a Kerio store and reads a folder's index of seen and flagged messages.
// walkKerioFolders turns away an empty root and starts a recursion that shares one output list, so
// a false result from a subfolder ends the whole walk. A directory's class comes from its first
// message file, or from status.fld when it has no messages, and its path below the root becomes a
// decoded name joined by '^'. KerioIndex works apart from the walk: load fills it through addLine,
// and lookup then answers from memory until release or the next load empties it.
constexpr std::size_t kNameLimit = 1023;

bool containsNoCase(std::string_view text, std::string_view what) {
    return findNoCase(text, what) != std::string_view::npos;
}

std::string sortNameOf(const std::string &name) {
    std::string sort = name;
    for (char &c : sort)
        if (c == '^')
            c = '/';
    return sort;
}

// The last component of a folder path ("/a/b/" and "/a/b" give "b").
std::string lastComponent(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The number of "*.eml" files in the folder's "#msgs/" and the class of the
// first one; count -1 when there is none.
void countStoreMessages(const std::string &messageDirectory, int &count, int &sniffed) {
    count = -1;
    sniffed = kNoFolderClass;
    auto entries = platform::searchDirectory(messageDirectory, "*.eml");
    // A failed search and an empty result both leave count at -1, which tells the walk to fall
    // back on the status.fld class.
    if (!entries.ok() || entries->empty())
        return;
    count = static_cast<int>(entries->size());
    sniffed = sniffFolderClass(messageDirectory + entries->front().name);
}

struct Walk {
    const KerioWalkOptions &options;
    std::vector<KerioFolder> &folders;
};

bool walkKerioFolder(Walk &walk, std::string folderPath) {
    const KerioWalkOptions &options = walk.options;
    // back() needs a non-empty path: walkKerioFolders turns away an empty root, and deeper paths
    // have an entry name appended to folderSlash.
    const std::string folderSlash = folderPath.back() == '/' ? folderPath : folderPath + "/";
    const int statusClass = readStatusClass(folderSlash + "status.fld");

    // With the root "/store" the path "/store/Inbox/Work" leaves "/Inbox/Work", with "/store/" it
    // leaves "Inbox/Work"; the trimming below makes both "Inbox/Work".
    std::string relative = folderPath.size() > options.root.size() ? folderPath.substr(options.root.size()) : "";
    // The store root may come with or without its final "/".
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    while (!relative.empty() && relative.back() == '/')
        relative.pop_back();
    // Nothing of the path is left for the root itself, so a root that has a class is named after
    // its own directory.
    if (statusClass != kNoFolderClass && relative.empty())
        relative = lastComponent(folderPath);

    // A match anywhere in the relative path counts, in either case. Returning true drops this
    // folder and its subfolders but lets the walk go on with its siblings.
    for (const char *skipped : {"#assoc", "#deleted", "_hidden_", "#certificates"})
        if (containsNoCase(relative, skipped))
            return true;
    if (!options.listDeleted && relative.find("Deleted mailbox -") != std::string::npos)
        return true;

    const std::string messageDirectory = folderSlash + "#msgs/";
    int count = -1, sniffed = kNoFolderClass;
    countStoreMessages(messageDirectory, count, sniffed);
    if (count >= 0 || statusClass != kNoFolderClass) {
        KerioFolder folder;
        // The message decides when there is one: if status.fld names contacts but the first
        // "*.eml" sniffs as mail, the folder is listed as mail.
        folder.FolderType = count >= 0 ? sniffed : statusClass;
        folder.ItemCount = count >= 0 ? count : 0;
        std::string levels = relative;
        for (char &c : levels)
            if (c == '/')
                c = '^';
        folder.Name = decodeFolderName(levels);
        // A folder whose own name begins with two underscores is the
        // store's; its subfolders are the user's and are listed under the
        // joined name ("__Archive^Inbox").
        const std::size_t level = folder.Name.rfind('^');
        const std::string ownName = level == std::string::npos ? folder.Name : folder.Name.substr(level + 1);
        // A name or path that would not fit its field is refused whole:
        // cut names would merge folders and a cut path would open another.
        // The subfolders' names and paths are longer still.
        if (options.fieldLimit != 0 &&
            (folder.Name.size() > options.fieldLimit || messageDirectory.size() > options.fieldLimit)) {
            com_Log("QP Warning: Kerio folder %s is not read: its name or path is longer than %d bytes",
                    folderSlash.c_str(), static_cast<int>(options.fieldLimit));
            // The limit itself still fits: with fieldLimit 255 a name of 255 bytes passes and one
            // of 256 is refused. Returning before the directory search is what leaves out the
            // subfolders, while true keeps the siblings coming.
            return true;
        }
        if (ownName.rfind("__", 0) != 0) {
            // Tested before the push, so the list can reach kMaxKerioFolders but not pass it; the
            // folders found so far stay in the list when this returns false.
            if (walk.folders.size() >= kMaxKerioFolders)
                return false;
            folder.Directory = messageDirectory;
            folder.SortName = sortNameOf(folder.Name);
            walk.folders.push_back(std::move(folder));
        }
    }

    auto entries = platform::searchDirectory(folderSlash, "*.*");
    if (!entries.ok()) {
        // An absent directory is no error, which is how a missing store ends as an empty list and
        // true.
        if (entries.status().code() == platform::DirectoryNotFound)
            return true;
        com_Log("QP Error: unable to access folder %s, check file permissions", (folderSlash + "*.*").c_str());
        return false;
    }
    // Skipping names that begin with '.' keeps "." and ".." from sending the recursion round in
    // circles. "#msgs" is entered like other directories, but is listed only if it has a status
    // class or messages in a "#msgs/" of its own.
    for (const platform::DirectoryEntry &entry : *entries)
        if (entry.isDirectory && entry.name.front() != '.')
            if (!walkKerioFolder(walk, folderSlash + entry.name))
                return false;
    return true;
}

} // namespace

int folderClassFromStatusText(std::string_view text) {
    // Without a zero byte find gives npos, and the smaller value, the full size, keeps the whole
    // text.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    // The tests run in a fixed order and respect case, so a text that holds both "WIPF.Contact"
    // and "WIPF.Note" is contacts.
    if (text.find("WIPF.Contact") != std::string_view::npos)
        return FolderContacts;
    if (text.find("WIPF.Task") != std::string_view::npos)
        return FolderTasks;
    if (text.find("WIPF.Appointment") != std::string_view::npos)
        return FolderCalendar;
    if (text.find("WIPF.Note") != std::string_view::npos)
        return FolderMail;
    return kNoFolderClass;
}

int readStatusClass(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return kNoFolderClass;
    char buffer[1000];
    // An empty file or a failed read gives n = 0, and the empty text then has no class.
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    return folderClassFromStatusText(std::string_view(buffer, n));
}

int sniffFolderClass(const std::string &messagePath) {
    std::FILE *file = std::fopen(messagePath.c_str(), "rb");
    if (!file)
        return FolderMail;
    int found = -1;
    std::string line;
    while (found < 0 && readLinePiece(file, 1024, line)) {
        // Whichever deciding line comes first wins: a "MIME-Version:" line ahead of the
        // "Content-Type:" line makes the folder mail without a look at the type.
        if (startsWithNoCase(line, "MIME-Version:")) {
            found = FolderMail;
            break;
        }
        if (!startsWithNoCase(line, "Content-Type:"))
            continue;
        // A header that ends in ';' goes on in the next line, so "Content-Type: text/calendar;"
        // followed by " component=vevent" is tested as one string. At most two further pieces are
        // joined.
        std::string joined = line, more;
        for (int extra = 0; extra < 2 && !joined.empty() && joined.back() == ';'; ++extra) {
            if (!readLinePiece(file, 1000, more))
                break;
            joined += more;
        }
        // A type that matches none of these leaves found at -1, and the loop goes on to later
        // lines; at the end of the file the result is mail.
        if (containsNoCase(joined, "multipart/related") || containsNoCase(joined, "text/html") ||
            containsNoCase(joined, "text/plain"))
            found = FolderMail;
        else if (containsNoCase(joined, "component=vevent") || containsNoCase(joined, "component=\"vevent\""))
            found = FolderCalendar;
        else if (containsNoCase(joined, "text/x-vcard") || containsNoCase(joined, "text/vcard"))
            found = FolderContacts;
        else if (containsNoCase(joined, "component=vtodo") || containsNoCase(joined, "component=\"vtodo\""))
            found = FolderTasks;
    }
    std::fclose(file);
    return found < 0 ? FolderMail : found;
}

std::string decodeFolderName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '&') {
            out += name[i];
            continue;
        }
        if (i + 1 < name.size() && name[i + 1] == '-') {
            out += '&';
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < name.size() && name[end] != '-' && name[end] != ' ')
            ++end;
        // Without a closing '-' before a blank or the end, the '&' is plain text and i stays on
        // it, so the characters after it are copied as usual: "A & B" comes out unchanged.
        if (end >= name.size() || name[end] != '-') {
            out += '&';
            continue;
        }
        std::string run(name.substr(i + 1, end - i - 1));
        std::vector<char> buffer(run.begin(), run.end());
        // The decoder gets only a pointer and works in this buffer, so the room and the final zero
        // must be there beforehand. For "&AOk-" the run is "AOk" and the buffer 1024 bytes; runs
        // of more than 508 bytes get twice their length plus 8.
        buffer.resize(std::max<std::size_t>(buffer.size() * 2 + 8, kNameLimit + 1), '\0');
        decode_modified_ut7(buffer.data());
        out += buffer.data();
        i = end;
    }
    // U+F000..U+F03F (EF 80 xx): the store's stand-ins for characters a file
    // name cannot hold; the first ends the name as a '.'.
    std::size_t ef = out.find('\xEF');
    if (ef != std::string::npos && ef + 1 < out.size() && out[ef + 1] == '\x80')
        out = out.substr(0, ef) + ".";
    if (out.size() > kNameLimit) {
        // out[cut] is the first byte to go. If it continues a UTF-8 character, cut moves back to
        // that character's lead byte: with a two-byte character at 1022 and 1023, cut becomes 1022
        // and the character goes whole.
        std::size_t cut = kNameLimit;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out;
}

bool walkKerioFolders(const KerioWalkOptions &options, std::vector<KerioFolder> &folders) {
    folders.clear();
    if (options.root.empty())
        return false;
    Walk walk{options, folders};
    return walkKerioFolder(walk, options.root);
}

void KerioIndex::load(const std::string &messageDirectory) {
    entries_.clear();
    count_ = 0;
    std::string directory = messageDirectory;
    // The final slashes must go first, or rfind would find them: "/store/Inbox/#msgs/" becomes
    // "/store/Inbox/#msgs" and then "/store/Inbox/index.fld".
    while (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    std::size_t slash = directory.rfind('/');
    const std::string path =
        (slash == std::string::npos ? std::string() : directory.substr(0, slash + 1)) + "index.fld";
    com_Log("Attempting to open Kerio index file %s", path.c_str());
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return;
    std::string line;
    while (count_ < kMaxIndexEntries && readLinePiece(file, 250, line))
        addLine(line);
    std::fclose(file);
    com_Log("%d Kerio index entries read", static_cast<int>(count_));
}

bool KerioIndex::addLine(std::string_view line) {
    if (count_ >= kMaxIndexEntries)
        return false;
    if (line.empty() || line[0] != 'U')
        return true;
    // The id is the eight characters after the 'U'; a shorter line gives a shorter id and no
    // flags.
    std::string id(line.substr(1, 8));
    unsigned flags = 0;
    // Up to five hex digits from offset 14 are read, stopping at the first other character. A
    // value of 5 sets both bits (1 seen, 4 flagged), while 4 is flagged but unread.
    for (std::size_t i = 14; i < line.size() && i < 19; ++i) {
        int digit = hexDigitValue(line[i]);
        if (digit < 0)
            break;
        flags = flags * 16 + static_cast<unsigned>(digit);
    }
    // Lines are counted rather than ids, so a repeated id also uses up room under kMaxIndexEntries
    // although emplace drops it.
    ++count_;
    entries_.emplace(std::move(id), Flags{(flags & 1) != 0, (flags & 4) != 0}); // the first entry wins
    return true;
}

void KerioIndex::release() {
    entries_.clear();
    count_ = 0;
    com_Log("Kerio index released");
}

IndexState KerioIndex::lookup(std::string_view path) const {
    IndexState state;
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/store/Inbox/#msgs/0000002a.eml" is looked up as "0000002a". The comparison is exact, so
    // the case must agree with the index line.
    std::string id(name.substr(0, name.find('.')));
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        state.MsgUnRead = it->second.seen ? 0 : 1;
        state.FlagStatus = it->second.flagged ? 2 : 0;
    }
    return state;
}

} // namespace qp::kerio
