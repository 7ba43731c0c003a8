// The SQLite address books of newer Thunderbird profiles ("abook*.sqlite"):
// every card of the book becomes a contact record, every "_vCard" property
// a contact or group read by the toolkit's vCard parser, and every mailing
// list a distribution list with its members as To recipients. A card that
// stands for a list (one with the list's id, or whose address is a list's
// name) is that list, a member of other lists, and no contact.
//
// The book is opened read-only and never created: a read-write close would
// checkpoint a pending write-ahead log into the user's file. Card and list
// ids are bound into their queries, never pasted into the SQL. The ids and
// vCard texts are collected into temporary files in the work folder first
// ("addresses.tmp", "maincards.tmp", "lists.tmp", and "cards.tmp" per list),
// which are removed at the end.
#pragma once

#include <string>

#include "connectors/qpnet/net_state.h"
#include "qp/connector.h"

namespace qp::qpnet {

// One ProcessAbook call. Without a writer it only counts.
struct AbookRequest {
    std::string path;
    MessageRecord *record = nullptr;
    WriteMsgProc writeMsg = nullptr; // null: counting mode
    std::string workDir;             // ends in "/"
    StatusCallback statusCallback = nullptr;
};

struct AbookResult {
    // 0; ConvertFolderAborted when the writer answered 1235, which stops
    // the book.
    int result = 0;
    // The cards (but those that stand for lists), "_vCard" properties and
    // lists of the book (in both modes); 0 when the book cannot be opened.
    int count = 0;
};

// `ProcessAbook`. Cards come from the "cards" table; a book without one
// (schema version 3) takes its card ids from "properties", leaving out the
// cards that carry a "_vCard". Each item is reset, filled, sized
// (com_AttachSize with /MAXATTACHSIZE) and address-translated, then handed
// to the writer; 1234 and 1235 are reported with reason 6. The item limit
// counts the items handed over. A "_vCard" text that is UTF-8 with bytes
// above ASCII is read as UTF-8; other texts as ISO-8859-1 unless /UTF8.
AbookResult ProcessAbook(NetState &state, const AbookRequest &request);

} // namespace qp::qpnet
