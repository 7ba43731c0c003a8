// An attachment that holds a whole MIME message (a "Noname.dat" that an
// Internet message left behind, or the "smime.p7m" of a signed message in
// its clear form): its parts and header fields replace what the record
// held, through the toolkit's RFC-822 parser.
#pragma once

#include <string>

#include "qp/message_record.h"

namespace qp::pst {

inline constexpr const char *kMimeScratchName = "emlfile.tmp";

// True when the data of `path` begins, in its first 12 bytes and without
// regard to case, with "MIME-Version" or "Content-Type".
bool BeginsWithMimeHeader(const std::string &path);

// `ParseMimeAttachment`: renames the part file `partFile` to "emlfile.tmp"
// in `workDir` and parses it into `record` (the toolkit's parser starts the
// record's parts afresh at part 0 and fills the header fields the message
// carries), deletes it, and turns each "Internet Headers.txt" part (Kind
// 11) into a removed part (Kind 13). The part files of the record's former
// parts that the parser did not overwrite are removed. Nothing happens
// when the file cannot be renamed or opened.
void ParseMimeAttachment(MessageRecord &record, const std::string &partFile, const std::string &workDir);

} // namespace qp::pst
