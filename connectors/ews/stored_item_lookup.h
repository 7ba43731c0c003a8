// Whether a message the writer sent is in its target folder: after a
// CreateItem whose answer was lost, and for the items a killed run had in
// flight, the writer asks the server (FindItem) for the items of the folder
// that carry the message's InternetMessageId and the writer's own-item
// mark, and takes the subject of one of them as the confirmation. A
// stored item's size differs from the MIME sent, so size is not compared.
#pragma once

#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

enum class StoredItem {
    Found,    // the folder holds the message
    NotFound, // the server answered and holds no such message
    Unknown   // the look-up itself failed: nothing can be said
};

// The inner XML of the look-up's FindItem.
std::string storedItemQuery(std::string_view folderId, std::string_view messageId);

// Whether two subjects name the same message: equal but for the letter
// case and runs of blanks (the server may fold a long subject).
bool sameSubject(std::string_view sent, std::string_view stored);

// Asks the server whether the folder `folderId` holds the message with the
// InternetMessageId `messageId` (as its header gives it, with "<" and ">")
// and the subject `subject`. A message without an id cannot be looked up:
// NotFound.
StoredItem FindStoredItem(EwsState &state, const std::string &folderId, const std::string &messageId,
                          const std::string &subject);

} // namespace qp::ews
