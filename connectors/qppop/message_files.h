// The message files of a folder: which names the switches select, which
// file a listed name is read from (/MIM, /OL), and where in a file its
// message begins (/D22, /CMS, /D85).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "connectors/qppop/store_state.h"
#include "platform/directory_search.h"

namespace qp::qppop {

// The file-name pattern of a mail folder ("*.EML" by default). The rules go
// in this order and the last that applies wins: "*.<MessageExtension>",
// /MIM "*.MIM", /D22 or /OL "*.*", the EML flag "*.EML", /IML "*.IML",
// /CMS "*.CMS".
std::string mailFilePattern(const StoreState &state);

// Why an entry that a folder's file pattern found is not opened, or
// nullptr when it is read. Only regular files are opened: a FIFO would hold
// the job for ever, and a link could lead outside the folder or to a file
// read under its own name. Hidden entries (a name beginning with '.') are
// passed over too.
const char *entrySkipReason(const platform::DirectoryEntry &entry);

// The file to read for the entry `name` of the folder directory `directory`
// (which ends in "/"): under /MIM the path cut at its first ".MIM" (compared
// without regard to case; the file keeps its exact name); nothing under /OL
// when the path holds ".MIM" or ".EMB" (any case), which skips the entry.
std::optional<std::string> mailFilePath(const StoreSwitches &switches, const std::string &directory,
                                        const std::string &name);

// The "IPARCEL" directory beside a folder directory (which ends in "/"):
// "/mail/MHS/" gives "/mail/IPARCEL/". MHS attachment files lie there.
std::string mhsParcelDirectory(const std::string &directory);

// The name without its extension (cut at the last '.' after the first
// character), for ItemFileName under /D218.
std::string nameWithoutExtension(const std::string &name);

// Moves an open mail file to the start of its message: past the first 256
// bytes under /D22, past the lines up to the first empty one under /CMS.
void skipLeadingBytes(const StoreSwitches &switches, std::FILE *file);

// Whether the file at its current position holds binary data rather than
// a message: a zero byte among its first 1024 bytes while its first line is
// no header line ("Name: value") nor a mailbox separator ("From "). Message
// files are text, and a message without headers is still read as a body;
// a picture or an archive is not. The position is left where it was.
bool looksBinary(std::FILE *file);

// Under /D85: positions the file at its first "Return-Path: ". False when
// the text is not in the file.
bool seekReturnPath(std::FILE *file);

} // namespace qp::qppop
