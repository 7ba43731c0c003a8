// Embedded messages (a forwarded message inside an item) in a Transport
// File. The file stores an item's parts one after another, with no room for
// a nested record; an embedded message is therefore stored as one part of
// kind PartEmbedded whose data is the whole message in RFC 822 form, made
// by the message toolkit's builder, so that it keeps its own sender,
// recipients, subject, date and parts. Reading turns that part back into
// an embedded message with its nested record, parsed by the toolkit.
//
// Files written before embedded messages were stored this way hold the
// nested record's parts among the item's own (flattened); they read as
// they always did. A reader that does not know this form reads the part as
// an attachment holding the message, which is why its name ends in ".eml".
#pragma once

#include <string>

#include "base/result.h"
#include "qp/message_record.h"

namespace qp::trf {

// The name an embedded message's part is stored under: the part's name,
// with ".eml" added when it does not end so.
std::string storedMessageName(std::string_view partName);

// Writes the nested record of an embedded message as one RFC 822 message
// into the file `path` (the toolkit's builder, with every text body kept
// beside an HTML one and no line of a body changed). The builder removes
// the nested record's part files.
Status writeEmbeddedMessage(MessageRecord &nested, const std::string &path, const std::string &workDir);

// Parses the message in the file `path` into a new nested record of part
// `index` of `record` (which must be a PartEmbedded part), and removes the
// file.
Status readEmbeddedMessage(MessageRecord &record, int index, const std::string &path, const std::string &workDir);

} // namespace qp::trf
