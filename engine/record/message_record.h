// The engine's side of the message record: the job's one record, its
// reset, the allocators of its sub-records and nested records, and freeing
// an item with its part files.
//
// The layout and the ownership rules are in qp/message_record.h; the
// com_ exports over these functions are in record_exports.cpp.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/job/globals.h"
#include "engine/record/part_list.h"
#include "qp/message_record.h"

namespace qp::engine {

struct RecordState {
    MessageRecord record{}; // the job's one record, lent to the connectors item by item
    int nestedCount = 0;    // running number of the item's nested records
    PartList partList;      // the flat part list (com_MDATLinear, com_NextPart)
    // Part files of the item that a writer removed already (removePartFiles),
    // so that freeing their parts does not try again; emptied with the item.
    std::unordered_set<std::string> removedPartFiles;
    // Tests only: allocations that still succeed before one fails as if
    // memory ran out (-1: none fails).
    int allocationsBeforeFailure = -1;
};

// Clears `record` for the next item: every byte zero (sub-records are not
// freed; com_Deallocate_All does that first), then the job's system numbers
// from `globals`, Priority 1, Importance 1, BusyStatus 2, FolderItemCount
// -1, and GroupFolder as it was.
void resetRecord(MessageRecord &record, const EngineGlobals &globals);

// The allocators put a zeroed sub-record into the slot of the current count
// and return true; false when the range is full (the slot is untouched) or
// memory ran out (the slot holds nullptr). They never change a count.
//  - parts: refused at RecordMaxParts (495) or more;
//  - recipients: refused at RecordRecipientSlots (5,000) or more, and, when
//    `maxDList` is nonzero, when the count exceeds it compared as unsigned
//    numbers: a capped record takes maxDList + 1 recipients;
//  - breakouts: refused at RecordBreakoutSlots (512) or more;
//  - forwards: refused at RecordForwardSlots (200) or more, so that the
//    201st entry cannot land in the breakout slots.
// A negative count is refused as well (it is a huge unsigned number).
bool allocPart(RecordState &state, MessageRecord &record);
bool allocRecip(RecordState &state, MessageRecord &record, int maxDList);
bool allocBreakout(RecordState &state, MessageRecord &record);
bool allocForward(RecordState &state, MessageRecord &record);

// Hangs a new record on part `partIndex` (which the caller added as a
// PartEmbedded part) with the item's next MessageNumber and the values of a
// reset (Priority 1, Importance 1, BusyStatus 2, FolderItemCount -1); every
// other field is 0, the system numbers and GroupFolder included.
// False when the slot holds no part or memory ran out ("debug: cannot
// allocate SubMsg" is logged for the latter).
bool allocSubMessage(RecordState &state, MessageRecord &record, int partIndex);

// Removes the part file of every part slot of the record under `workDir`
// (null and PartEmbedded slots included; a file already gone is fine), as a
// writer does once it has written the item. Each file of a part that
// freeing would remove and that is now gone is noted in `state`, so that
// freeing the record does not remove it once more; a file that could not
// be removed is not noted, and freeing tries again.
void removePartFiles(RecordState &state, const MessageRecord &record, std::string_view workDir);

// Frees the record's own parts (removing their part files under `workDir`,
// except those removePartFiles noted, whose notes it takes back; PartEmbedded
// parts have none and their nested records are left alone), recipients and
// breakouts (removing SecondFile, then BodyFile), and sets PartCount,
// RecipientCount and BreakoutCount to 0. Forward entries and ForwardCount
// stay. Files that cannot be removed are ignored.
void deallocate(RecordState &state, MessageRecord &record, std::string_view workDir);

// Frees the whole item: the nested records depth first, the record's own
// sub-records and files, then resets the record (with the system numbers of
// `globals`), the nested-message counter and the notes of removed part
// files.
void deallocateAll(RecordState &state, MessageRecord &record, std::string_view workDir, const EngineGlobals &globals);

// Counts as the engine walks them: the stored count held to its slot range
// (a negative count is 0), so that a count that a connector or a file got
// wrong never reaches past the range. Empty slots below the count are
// skipped by every walk.
int usedPartSlots(const MessageRecord &record);
int usedRecipientSlots(const MessageRecord &record);
int usedBreakoutSlots(const MessageRecord &record);

} // namespace qp::engine
