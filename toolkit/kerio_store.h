// Kerio user stores: the folder walk that lists a store's folders with
// their classes and item counts, the folder-name decoding (IMAP modified
// UTF-7), and the per-folder index "index.fld" that carries each message's
// read and flag state.
//
// A store is a directory tree; every directory is a candidate folder. A
// folder directory may hold "status.fld" (its class), "#msgs/" (one
// "*.eml" file per item), "index.fld" and its subfolders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <vector>

namespace qp::kerio {

inline constexpr std::size_t kMaxIndexEntries = 49999;
// Most folders a walk lists.
inline constexpr std::size_t kMaxKerioFolders = 10000;
// No class found in status.fld.
inline constexpr int kNoFolderClass = -1;

// The class that the start of a status.fld names (the text up to its first
// zero byte): contacts, tasks, calendar or mail, or kNoFolderClass.
int folderClassFromStatusText(std::string_view text);
// The class from the first 1000 bytes of the file at `path`; kNoFolderClass
// when it is missing, empty or unreadable.
int readStatusClass(const std::string &path);
// The class of a folder sniffed from one of its message files (its
// "MIME-Version:" and "Content-Type:" lines); 0 when the file cannot be
// opened or says nothing.
int sniffFolderClass(const std::string &messagePath);

// A store directory name as text: "&-" is "&", "&...-" runs are modified
// UTF-7 decoded to UTF-8; at most 1023 bytes. A decoded character of
// U+F000..U+F03F (which the store writes for characters a file name cannot
// hold, such as a final '.') becomes '.' and ends the name.
std::string decodeFolderName(std::string_view name);

// One folder the walk lists.
struct KerioFolder {
    std::string Name;      // levels joined by '^', decoded
    std::string Directory; // the folder's "#msgs/" directory; ends in "/"
    std::string SortName;  // Name with '^' as '/'
    int ItemCount = 0;     // "*.eml" files in Directory
    int FolderType = 0;    // 0 mail, 1 contacts, 2 calendar, 3 tasks
};

// How a connector's build of the walk differs.
struct KerioWalkOptions {
    std::string root;           // the store directory, with or without its final "/"
    bool listDeleted = false;   // "Deleted mailbox -" folders and their subfolders are walked too
    std::size_t fieldLimit = 0; // nonzero: a folder whose Name or Directory passes this many
                                // bytes is refused, with its subfolders, and named in a
                                // "QP Warning:" line, rather than listed under a cut name
};

// Walks the store at options.root and fills `folders` (emptied first), at
// most kMaxKerioFolders. False when a directory cannot be searched for a
// reason other than its absence, or the list would pass kMaxKerioFolders
// (the caller logs the logon failure). A missing store gives an empty list
// and true; an empty root gives false.
bool walkKerioFolders(const KerioWalkOptions &options, std::vector<KerioFolder> &folders);

// The read and flag state of a message.
struct IndexState {
    int MsgUnRead = 1;
    int FlagStatus = 0;
};

// One folder's "index.fld": message ids (the base names of the files in
// "#msgs/") with their Seen and Flagged bits.
class KerioIndex {
public:
    // Reads "index.fld" beside the folder's message directory (which ends in
    // "/"), logging what it read; an index that cannot be opened stays empty.
    void load(const std::string &messageDirectory);
    // Adds the entry of one index line when it is a "U" line; false once the
    // index is full.
    bool addLine(std::string_view line);
    // Empties the index and logs "Kerio index released".
    void release();
    // The state of the message file `path` (its name up to the first '.'):
    // the first entry of that id; unread and unflagged without one.
    IndexState lookup(std::string_view path) const;
    std::size_t size() const { return count_; }

private:
    struct Flags {
        bool seen = false;
        bool flagged = false;
    };
    // The first entry of each id; the lookup is by hash rather than a scan
    // per message, with the same answer.
    std::unordered_map<std::string, Flags> entries_;
    std::size_t count_ = 0; // "U" lines taken, duplicates included
};

} // namespace qp::kerio
