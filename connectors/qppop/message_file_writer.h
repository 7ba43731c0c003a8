// The writer side of the mail-file store connector: every item becomes one
// RFC-822/MIME message file, rendered by the toolkit's message builder, in
// a folder tree under the UserDirectory that mirrors the source's folders
// (all in the UserDirectory itself under /D240, one tree per user of
// "pstusers.txt" under /D293).
//
// Names taken from the item or the source (folder levels, ItemFileName,
// UID, user names) never leave the target tree: folder levels and user
// names are cleaned of "/", "\" and ".", file names lose every directory
// part, and "." or ".." is no name. A name already taken in the folder gets
// "(2)", "(3)"... before its extension, so no item replaces another, except
// under /D119, where the name is the item's digest and an equal name is the
// same item.
#pragma once

#include <string>
#include <string_view>

#include "connectors/qppop/store_state.h"
#include "qp/message_record.h"

namespace qp::qppop {

// The longest target folder path (the UserDirectory and the folder's
// levels): room is left for a file name of the longest length Linux allows
// within the 4,095 bytes of a path. A deeper folder is refused by
// InitWrite. Each level is cut to 255 bytes (folder_names.h).
inline constexpr std::size_t kMaxOutputFolder = 4095 - 255;
// The longest file name (without the extension) taken from an item.
inline constexpr std::size_t kMaxItemName = 200;

// The extension of written files: MessageExtension, replaced in turn by
// "EML" (EML flag), "CMS", "MIM" and "IML" as those switches are given.
std::string outputExtension(const StoreState &state);

// A file name taken from an item or a source, without any directory part
// ("/" or "\"), cut to kMaxItemName bytes; "" when nothing usable is left
// ("", "." or "..").
std::string itemFileName(std::string_view name);

// "<directory><base>.<extension>", or with "(2)", "(3)"... after the base
// while that file exists. "" when no free name is found.
std::string freeFilePath(const std::string &directory, const std::string &base, const std::string &extension);

// InitWrite: makes the target folder of the source folder `folderName`
// (levels joined by "^") and sets OutputFolder, or under /D293 PstFolder.
// Returns 0, or 1 (with a warning) when the folder's path is too long.
int initWrite(StoreState &state, const std::string &folderName);

// WriteMsg: writes the item (nothing for a keep-alive item). Returns
// WriteMsgWritten, or WriteMsgItemFailed when a file could not be written,
// so that the item is not recorded as migrated.
int writeMsg(StoreState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir);

// Message files are written under a temporary name and renamed into place
// without waiting for the disk: a killed run still leaves each of them
// whole (the system keeps what was written), and only a power loss or a
// crash of the system needs them on disk. The writer notes each one and
// flushes them together (platform::UnflushedFiles) before anything that a
// later run trusts records them as done:
//  - FlushWritten, which the engine calls before it records an item as
//    migrated in the duplicate store (under /DEDUP, after each item), so a
//    rerun never skips an item whose file did not reach the disk; an item
//    not recorded is written again by the rerun, beside (under a "(2)"
//    name) or over (/D119) a file that a power loss left short;
//  - CloseWrite, at the end of each folder: before the runner logs the
//    folder's counts, writes its status record and, after the last folder,
//    the data type's totals;
//  - Logoff, before the job's result and last status record, for a data
//    type that ends without CloseWrite;
//  - and whenever UnflushedFiles::full() says enough wait.
// The status records written during a folder (every fourth item) and the
// report's folder line (written when ConvertFolder returns, before
// CloseWrite) show progress only; no run reads them back.
// Returns 0, or 1 when a file could not be put on disk ("QP Error:" line).
int flushWrittenFiles(StoreState &state);

// CloseWrite: the folder's items are recorded; the note of the item in
// flight forgets them.
void folderWritten(StoreState &state);

// Writes the item as one message file into `directory` (ends in "/").
// `path` receives the file's path. Returns WriteMsgWritten or
// WriteMsgItemFailed (logged as a "QP Warning:" line).
int writeMessageFile(StoreState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir,
                     const std::string &directory, std::string &path);

} // namespace qp::qppop
