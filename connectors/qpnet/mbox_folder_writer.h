// The mail writer of the Thunderbird and Netscape connector: every item (a
// calendar entry or a task too) becomes one message of an mbox file, in a
// tree Thunderbird reads as local folders: one file per folder, and a
// directory "<name>.sbd" beside a folder's file for its sub-folders.
//
// Each message is its separator line ("From <sender> ddd MMM dd hh:mm:ss
// yyyy", the date in UTC) and the message builder's output. An item that
// cannot be written whole is cut off the file again, so the file never
// keeps half a message, and the item is reported as failed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"

namespace qp::qpnet {

struct NetState;

// The open folder file of the mail writer.
struct MboxFolderOutput {
    std::FILE *file = nullptr;
    std::string path;
};

// One level of a folder name as a file name: each of * . / : < > ? \ | "
// becomes "_", then one leading "_" is removed. UTF-8 stays as it is.
std::string mboxLevelName(std::string_view level);

// The folder file of `folderName` (levels joined by "^", a leading "^"
// ignored) under `root` (ends in "/"): "<L1>.sbd/<L2>.sbd/<L3>", with
// "." and `extension` after the last level when `extension` is not empty
// (no second "." when it begins with one).
std::string mboxFolderFilePath(const std::string &root, std::string_view folderName, const std::string &extension);

// The separator line of a message: "<delimiter><sender> ddd MMM dd
// hh:mm:ss yyyy\r\n". The sender loses control characters and ":" (a colon
// would break the reader's rule for separator lines); `utcTicks` is the
// item's date, or the current time when 0 or not a date.
std::string mboxSeparatorLine(const std::string &delimiter, std::string_view sender, std::uint64_t utcTicks);

// InitWrite for mail: creates the parent levels' empty files and ".sbd"
// directories and opens the folder file for appending. Returns 0, or 1
// (with a "QP Warning:" line) when the folder file cannot be opened.
// Nothing is opened in Vault mode.
int initMailWrite(NetState &state, std::string_view folderName);

// WriteMsg for a message: WriteMsgWritten, or WriteMsgItemFailed when no
// folder file is open or the message could not be written and flushed
// whole (the file is then cut back to where the item began). Vault mode
// writes nothing and returns WriteMsgWritten.
int writeMailItem(NetState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir);

// CloseWrite for mail: closes the folder file when one is open.
void closeMailWrite(NetState &state);

} // namespace qp::qpnet
