// Contacts, calendar entries and tasks that Scalix, CommuniGate and
// GroupWise servers keep as messages in IMAP folders. The reader fetches
// and parses such a message like mail; the operations here then turn the
// parsed record into a contact (a vCard part, or Scalix's contact header
// lines), a calendar entry or a task (the message's ".ics" part, read by
// the toolkit's calendar reader).
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/imap/imap_state.h"
#include "qp/message_record.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {

// The reader's notes buffer for a folder of a groupware class: the
// calendar reader's description text and a card's NOTE land in it.
inline constexpr std::size_t kNotesBufferSize = 16384;
// Most deleted breakouts one entry's exception dates add.
inline constexpr int kMaxExdateBreakouts = 512;
// Longest header line ReadScalixContactHeaders reads (longer lines come
// in pieces).
inline constexpr std::size_t kScalixHeaderLineLimit = 1023;

// One row of Scalix's contact header map: the header (compared without
// regard to case) and the record field its value fills.
struct ScalixHeaderField {
    std::string_view header;
    std::string_view field; // the ItemFields member's name
    void (*set)(ItemFields &fields, std::string_view value);
};
std::span<const ScalixHeaderField> scalixContactHeaderMap();

// Reads Scalix's contact header lines from `file` (the message's
// "Internet Headers.txt" part) into the record's contact fields: each
// header of the map sets its field with the value from the second
// character after the colon, decoded (RFC 2047 words, Latin-1 without a
// charset); "Subject" is kept as a list name. "X-Scalix-Class: IPM.DistList"
// ends the reading: `distributionList` is set and Title := the subject
// seen so far. The end of the file ends it with `distributionList` clear.
void ReadScalixContactHeaders(MessageRecord &record, std::FILE *file, bool &distributionList);

// What the groupware readers work with besides the record.
struct GroupwareContext {
    ImapState &state;
    toolkit::ToolkitState &toolkit;
    std::string workDir;      // ends in "/"
    std::vector<char> &notes; // the notes buffer, kNotesBufferSize bytes
};

// A contact of folder class 1: Scalix's header lines (gScalix) or, on
// CommuniGate (tags COMG and GWIMP), the vCard in the first "Message Text"
// part of kind PartText. Sets ObjectType 1 and EntryType 1 for a list.
// Returns false, having logged "QP Warning: skipping, contact data not
// found", when the part is missing, cannot be opened or holds no complete
// card.
bool ReadContactItem(GroupwareContext &context, MessageRecord &record);

// A calendar entry of folder class 2 from the message's last ".ics" part.
// Returns 1 when the entry was read (`modification` set for a changed
// instance of a series, one with a RECURRENCE-ID), 0 when the message has
// no readable ".ics" part, -1 when its GroupWise auto-date key was met
// before in this logon.
int ReadIcsCalendarItem(GroupwareContext &context, MessageRecord &record, bool &modification);

// A task of folder class 3 from the message's first ".ics" part; its first
// "Message Text" part becomes the notes ("Comments"). 1 when read, 0 when
// the message has no readable ".ics" part.
int ReadIcsTaskItem(GroupwareContext &context, MessageRecord &record);

// Remembers a GroupWise auto-date key of this logon (at most
// kMaxAutoDateKeys; later ones are not remembered). False when the key was
// remembered before.
bool RememberAutoDateKey(ReaderState &reader, long key);

} // namespace qp::imap
