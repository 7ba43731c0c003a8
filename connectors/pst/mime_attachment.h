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

// True when the record holds an embedded message (a Kind 14 part), whose
// nested record a parse that replaces the parts would lose.
bool HoldsEmbeddedMessage(const MessageRecord &record);

// `ParseMimeAttachment`: renames the part file `partFile` to "emlfile.tmp"
// in `workDir` and parses it into `record`: the record's parts (and any
// recipients it holds) are freed and the toolkit's parser fills it afresh
// from part 0 with the header fields the message carries; then deletes the
// file and turns each "Internet Headers.txt" part (Kind 11) into a removed
// part (Kind 13). Nothing happens when the file cannot be renamed or
// opened. The record must hold no embedded message (HoldsEmbeddedMessage).
void ParseMimeAttachment(MessageRecord &record, const std::string &partFile, const std::string &workDir);

} // namespace qp::pst
