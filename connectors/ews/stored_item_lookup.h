// Whether a message the writer sent is in its target folder: after a
// CreateItem whose answer was lost, and for the items a killed run had in
// flight, the writer asks the server (FindItem) for the items of the folder
// that carry the message's InternetMessageId and the writer's own-item
// mark, and takes the subject of one of them as the confirmation. A
// stored item's size differs from the MIME sent, so size is not compared.
// A task the task writer sent is looked for by its subject, the mark and
// its dates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

enum class StoredItem {
    Found,    // the folder holds the message
    NotFound, // the server answered and holds no such message
    Unknown   // the look-up itself failed: nothing can be said
};

// One IsEqualTo of a look-up: the property's URI element
// ("<t:FieldURI FieldURI=\"item:Subject\"/>") and the value it must have.
using LookupCondition = std::pair<std::string, std::string>;

// The inner XML of the look-up's FindItem: the items of the folder that
// meet every condition and carry the writer's own-item mark.
std::string storedItemQueryWhere(std::string_view folderId, const std::vector<LookupCondition> &conditions);
// The mail look-up's query: the InternetMessageId `messageId`.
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

// The same for any item: whether the folder holds an item of the subject
// `subject` that meets `conditions` (storedItemQueryWhere). `what` names
// the item in the log line of a failed look-up.
StoredItem FindStoredItemWhere(EwsState &state, const std::string &folderId,
                               const std::vector<LookupCondition> &conditions, const std::string &subject,
                               const std::string &what);

// The inner XML of a task's look-up: the tasks of the folder with the
// subject and the own-item mark, with their start and due dates.
std::string storedTaskQuery(std::string_view folderId, std::string_view subject);

// Asks the server whether the folder `folderId` holds a task the writer
// wrote with the subject `subject` and these start and due dates (FILETIME
// ticks, 0 absent; a task with the subject and the mark whose dates
// differ is another task). A task carries no id of its own to look for.
StoredItem FindStoredTask(EwsState &state, const std::string &folderId, const std::string &subject, std::uint64_t start,
                          std::uint64_t due);

// ---- Contacts and distribution lists (contact_writer.h) ----
// The inner XML of a contact's or list's look-up: the items of the folder
// that meet every condition and, when `marked`, carry the own-item mark (a
// list written as properties carries none).
std::string storedContactQuery(std::string_view folderId, const std::vector<LookupCondition> &conditions, bool marked);
// Asks the server whether the folder holds such an item: any item it names
// is the one looked for (the conditions name the contact's FileAs and
// first address, or the list's name). Without conditions nothing can be
// told apart: NotFound. `what` names the item in the log line of a failed
// look-up.
StoredItem FindStoredContact(EwsState &state, const std::string &folderId,
                             const std::vector<LookupCondition> &conditions, bool marked, const std::string &what);

} // namespace qp::ews
