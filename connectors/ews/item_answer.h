// What the EWS contact and task item readers share: one stored GetItem
// answer read whole (bounded), the item's own id, its text body with the
// limit named when it cuts, and the delete-mode DeleteItem of an item the
// system migrated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connectors/ews/ews_state.h"
#include "qp/message_record.h"

namespace qp::ews {

// Reads the answer at `path` whole into `text`; false when it cannot be
// read or is longer than 16 MB (no item these readers carry is).
bool readItemAnswer(const std::string &path, std::string &text);

// The Id of the first "<t:ItemId" of `text` (the item's own), "" without.
std::string firstItemIdOf(std::string_view text);

// The text body (Body BodyType="Text") cut to `limit` characters (never
// inside a UTF-8 sequence); a longer one adds a warning that names the
// cut to `warnings`. Made a text part of the record when not empty.
void readTextBody(std::string_view text, MessageRecord &record, const std::string &workDir, std::size_t limit,
                  std::vector<std::string> &warnings);

// Delete mode: DeleteItem (HardDelete, with `extraAttributes` after it)
// of the item `id` into "caldel.tmp" of `workDir`. An answer with status
// 200 logs "QP Info: response from <what> delete: <code>"; the item counts
// as deleted only when that code is NoError. Another status logs
// "QP Warning: cannot delete <what> item". Returns whether it was deleted.
bool deleteOwnItem(EwsState &state, const std::string &id, std::string_view extraAttributes, const char *what,
                   const std::string &workDir);

} // namespace qp::ews
