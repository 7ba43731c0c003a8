// Folder records: walking the chain of folder records from the header,
// enciphering and deciphering folder names, and the session's folder list
// that readers and the viewer work from.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "connectors/trf/block_cipher.h"
#include "connectors/trf/trf_format.h"
#include "platform/exclusive_file.h"

namespace qp::trf {

struct SessionState;

// The name field of a folder record: the name cut to FolderNameLimit bytes
// (never inside a UTF-8 sequence), NUL-terminated, zero-filled, the whole
// field enciphered as sixteen blocks.
std::array<std::uint8_t, FolderNameField> sealFolderName(const BlockCipher &cipher, std::string_view name);
// The name a sealed name field holds (up to its first NUL).
std::string openFolderName(const BlockCipher &cipher, const std::array<std::uint8_t, FolderNameField> &sealed);

// A deciphered folder name and whether its field reads as a writer leaves
// it: a NUL, nothing but zeros after it, and no control character before
// it. A damaged field (zeroed or overwritten) deciphers to bytes that fail
// this, so its "name" is never shown or used.
struct CheckedFolderName {
    std::string name;
    bool readable = false;
};
CheckedFolderName openCheckedFolderName(const BlockCipher &cipher,
                                        const std::array<std::uint8_t, FolderNameField> &sealed);

// How log lines name the folder of the record at `position`: its name when
// readable, else "at byte <position>".
std::string folderNameForLog(const CheckedFolderName &name, std::uint64_t position);

// Whether the plain fields of a record at `position` of a file of
// `fileSize` bytes are what a writer makes: a known class, a first-item
// offset after the record, a last item only with a count and never before
// the first, and links that stay inside the file. The name is not judged.
bool folderRecordPlausible(const FolderRecord &record, std::uint64_t position, std::uint64_t fileSize);

// Called for each folder record in chain order with its position; returns
// false to stop the walk.
using FolderVisitor = std::function<bool(std::uint64_t position, const FolderRecord &record)>;

// Walks the folder chain of an open file from the header's first-folder
// offset. Every link is checked before it is followed: a record must lie
// after the header, wholly inside the file, and after the record that
// links to it (records are only ever appended, so a link that points back
// is damage, and the check also ends any loop). Fails on the first bad
// link, after visiting the records before it.
Status walkFolderChain(const platform::ExclusiveFile &file, const HeaderImage &header, const FolderVisitor &visit);

// Loads the session's folder list from its file: every record's name, item
// count and class, the total item count, "(All Messages)" when no target
// system is loaded, sorted by name without regard to case; then the class
// folder names that are still empty from the first folder of each class,
// else "Contacts", "Calendar" and "Tasks". A file that cannot be opened
// leaves the list empty; a damaged chain lists the records before the
// damage (with a "QP Warning:" line).
void loadFolderList(SessionState &state);

} // namespace qp::trf
