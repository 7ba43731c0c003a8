// Message files written in UTF-16 (little-endian, with a byte-order mark):
// the parser reads a UTF-8 copy made in the work folder, and after parsing
// the copy's "Delivery Time:" and "-----Attachment-----" lines complete the
// record.
#pragma once

#include <cstdio>
#include <string>

#include "base/result.h"
#include "qp/message_record.h"

namespace qp::qppop {

// Whether the next two bytes of the file are FF FE; the file's position is
// left where it was.
bool startsWithUtf16Mark(std::FILE *file);

// Decodes the whole UTF-16LE file `source` (its mark skipped) into UTF-8 at
// `target`: surrogate pairs become their characters, an unpaired surrogate
// or a final odd byte U+FFFD, and U+0000 is dropped.
Status writeUtf8Copy(const std::string &source, const std::string &target);

// Reads the UTF-8 copy line by line after the parser filled the record:
//  - when the record had no usable date (`dateWasNull`), a line that begins
//    "Delivery Time:" sets it from the text after its first 15 characters;
//  - the line after a "-----Attachment-----" line names an attachment file:
//    a PartAttachment part of that name whose data is a copy of the file of
//    that name (its last path component only) inside `attachmentFolder`.
// Returns false when no further part could be added.
bool completeFromCopy(MessageRecord &record, const std::string &copyPath, bool dateWasNull,
                      const std::string &attachmentFolder, const std::string &workDir);

} // namespace qp::qppop
