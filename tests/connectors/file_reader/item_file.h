// An item description file of the file reader (tests/connectors/README.md)
// and filling the message record from it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "qp/codes.h"
#include "qp/message_record.h"
#include "tests/connectors/common/item_text.h"
#include "tests/connectors/common/record_fields.h"

namespace qp::testconnector {

struct ItemPart {
    Attributes attributes; // kind, name, charset, cid, created, modified
    std::string data;      // the part's bytes
};

struct ItemDescription {
    int objectType = ObjectMail;
    std::vector<std::pair<const FieldInfo *, std::string>> fields; // in file order
    std::vector<Attributes> recipients;
    std::vector<ItemPart> parts;
    std::vector<Attributes> breakouts;
};

// Reads the description at `path`; a part's "file=" is read relative to the
// description's folder. The failure names the line at fault.
Result<ItemDescription> readItemFile(const std::string &path);

// Fills the cleared record: fields, recipients, parts (each written to its
// part file in `workDir`, which ends in "/") and breakouts. Fails when a
// value does not fit its field or the record takes no more sub-records;
// what was added stays in the record for the caller to free.
Status fillRecord(const ItemDescription &item, MessageRecord &record, const std::string &workDir);

} // namespace qp::testconnector
