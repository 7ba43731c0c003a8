// The address-book reader: ConvertFolder hands an address book (class 1)
// to ConvertAddressBook, which lists the book's entry ids, fetches each
// entry with getItemRequest, reads it with ParseContact and writes it
// through the kit's item loop. Persons become contacts (EntryType 0),
// groups distribution lists (EntryType 1) whose members are the record's
// recipients of type 3.
//
// Where this loop differs from the kit's common order: there is no date
// test, no filter and no skip-subjects test; the book's name replaces the
// entry's categories and names its AddressBookName, and the addresses are
// translated, before the duplicate test; the writer is handed the number
// of entries written so far and an empty text; a writer result 1235 does
// not stop the folder.
#pragma once

#include <string>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/folder_table.h"
#include "connectors/groupwise-ws/item_folder_run.h"
#include "qp/message_record.h"

namespace qp::gws {

struct GwsState;

// The view every address-book entry is fetched with.
inline constexpr const char *kContactItemView = "all default contactNotes members email attachments peek";

// The notes text of one entry holds at most this many bytes.
inline constexpr std::size_t kContactNotesSize = 32768;
// A list keeps at most this many members.
inline constexpr int kMaxListMembers = 5000;

struct ContactResult {
    bool isEntry = false;   // the answer held a contact or a list
    int membersDropped = 0; // list members beyond kMaxListMembers or the record's room
};

// Reads the stored answer at `answerPath` into `record` (cleared by the
// caller); the comment becomes the record's body part in `workDir`.
ContactResult ParseContact(const GwsState &state, MessageRecord &record, const std::string &answerPath);

using AddressBookOutcome = ItemFolderOutcome;

AddressBookOutcome ConvertAddressBook(GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder);

// The body of the getItemRequest of an address-book entry.
std::string contactItemRequest(const std::string &itemId);

} // namespace qp::gws
