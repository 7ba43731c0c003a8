// What the writer-side tests share: parts added to an item record with their
// part files, as a reader leaves them for the mail writer, and recipients.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "connectors/mapi/tests/store_messages.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {

// The part file of part `index`.
inline std::string partPath(const ItemRecord &item, int index) {
    return record::partFileName(item.workDir, record::get(item.record->Fields.MessageNumber), index);
}

// Adds a part of `kind` named `name` whose file holds `bytes` (no file when
// `withFile` is false; Size is still the bytes' length). Its index.
inline int addPart(ItemRecord &item, const std::string &name, int kind, const std::string &bytes,
                   const std::string &contentId = "", bool withFile = true) {
    MessageRecord &record = *item.record;
    const int index = record::get(record.Fields.PartCount);
    EXPECT_EQ(com_AllocPart(&record), 1);
    PartRecord &part = *record.Parts[index];
    (void)record::setText(part.Name, name);
    (void)record::setText(part.ContentId, contentId);
    part.Kind = kind;
    part.Size = static_cast<std::uint32_t>(bytes.size());
    record.Fields.PartCount = index + 1;
    if (withFile)
        qp::test::writeFile(partPath(item, index), bytes);
    return index;
}

// Adds a recipient of `type` (and response `status`) to the item's record.
inline void addRecipient(ItemRecord &item, const std::string &name, const std::string &address, int type,
                         int status = 0) {
    MessageRecord &r = *item.record;
    const int at = r.Fields.RecipientCount;
    ASSERT_EQ(com_AllocRecip(&r), 1);
    (void)record::setText(r.Recipients[at]->Name, name);
    (void)record::setText(r.Recipients[at]->Address, address);
    r.Recipients[at]->Type = type;
    r.Recipients[at]->Status = status;
    r.Fields.RecipientCount = at + 1;
}

} // namespace qp::exh::test
