// The name an attachment part gets: from the opened attachment, replaced by
// the attachment table's columns, defaults for unnamed ones by their MIME
// tag, and a number before the extension when the item already has a part
// of that name.
#pragma once

#include <optional>
#include <string>

#include "qp/message_record.h"

namespace qp::exh {

// What names an attachment, each absent when MAPI has no value. Texts are
// UTF-8, except the 8-bit table columns (the record's code page).
struct AttachmentNameSources {
    // The opened attachment.
    std::optional<std::string> displayName;  // PR_DISPLAY_NAME_W
    std::optional<std::string> longFileName; // PR_ATTACH_LONG_FILENAME_A
    std::optional<std::string> fileName;     // PR_ATTACH_FILENAME_A
    // The attachment table's row.
    std::optional<std::string> rowLongFileNameW; // column 3
    std::optional<std::string> rowFileNameW;     // column 0
    std::optional<std::string> rowLongFileNameA; // column 10
    std::optional<std::string> rowFileNameA;     // column 7
    std::optional<std::string> mimeTag;          // column 5
    std::optional<std::string> rowDisplayName;   // column 6
};

struct AttachmentName {
    std::string name;
    // An unnamed "multipart" attachment: a whole message in MIME form.
    bool messageFile = false;
};

// The longest 8-bit name taken from a table column.
inline constexpr std::size_t kEightBitNameLimit = 256;

// The name of an attachment of `record`. Under `noUnicode` the UTF-16
// columns are passed over and the 8-bit ones converted from the record's
// code page to UTF-8.
AttachmentName attachmentName(const AttachmentNameSources &sources, const MessageRecord &record, bool noUnicode);

// `name`, or its first free form "base2.ext", "base3.ext"... when a part of
// `record` bears it already (compared without regard to case), cut to the
// part's Name field.
std::string uniquePartName(const std::string &name, const MessageRecord &record);

} // namespace qp::exh
