// The Transport File writer: opening a folder (found by its name and class,
// or appended to the folder chain), storing items at the end of the file
// and linking them into the folder's item chain, continuing in a split file
// when the file has passed its size limit, and closing the folder, which
// writes the folder record and the header back.
#pragma once

#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::trf {

struct SessionState;

// Opens the folder `name` of class `folderClass` for writing, creating its
// record when the file has none of that name and class. Holds the file,
// exclusively, until closeFolder. Returns 0, or 1 when the file cannot be
// opened (it is held already, missing, or damaged) and nothing was written.
int openFolder(SessionState &state, std::string_view name, int folderClass);

// Stores the item the record holds in the open folder; the record's
// ObjectType becomes the folder's class. Returns a WriteMsgResult: 0 stored
// (and for a keep-alive item, which is not stored); 1234 when the item
// cannot be held by the format (too large, or sealing failed), with nothing
// of it written; 1235 when the file cannot take it (no folder open, the
// file cannot be written or split, or its item chain is damaged).
int storeItem(SessionState &state, MessageRecord *record, const char *workDir);

// Writes the open folder's record and the header back and releases the
// file. Returns 0, also when no folder is open.
int closeFolder(SessionState &state);

// CloseWrite: closes the folder as closeFolder does; every item of it is
// recorded by now, so the note of the item in flight forgets them.
int closeWrittenFolder(SessionState &state);

// The name of the next split file of `path` (as the writer forms it) and
// the split counter after it; names for which `exists` is true are passed
// over.
struct SplitName {
    std::string path;
    int nextCounter = 0;
};
template <typename Exists>
SplitName nextSplitName(std::string_view path, int counter, Exists exists);

// The base of split names: `path` without a final ".trf" (any case) and,
// once a split has been made (counter above 2), without the "-N" of the
// previous split.
std::string splitBaseName(std::string_view path, int counter);

template <typename Exists>
SplitName nextSplitName(std::string_view path, int counter, Exists exists) {
    std::string base = splitBaseName(path, counter);
    std::string name;
    do {
        name = base + "-" + std::to_string(counter) + ".trf";
        ++counter;
    } while (exists(name));
    return {name, counter};
}

} // namespace qp::trf
