// What the writer answered for the items that a reader handed it. The
// engine gives every reader its own WriteMsgProc, which calls the writer's
// WriteMsg and notes the answer. So the folder's item and attachment
// counts, the report data and the duplicate store follow what the writer
// did with each item rather than what the reader tried, whichever
// connectors run: an item the writer refuses (1234 or 1235) is counted as
// failed, leaves the report's per-kind counts, and is never recorded as
// migrated.
#pragma once

#include "qp/connector.h"
#include "qp/message_record.h"

namespace qp::engine {

// What the report counted for the item being prepared (com_AttachSize), so
// that it can be taken back when the writer refuses the item.
struct ReportedItem {
    bool counted = false;
    int kind = 0; // the ObjectType it was counted under
    int attachments = 0;
    float kilobytes = 0;
};

struct WriteOutcomes {
    // The loaded writer's WriteMsg, for the folder being converted; null
    // while no writer is loaded.
    WriteMsgProc writerWriteMsg = nullptr;
    // The loaded writer's FlushWritten, when it has one.
    FlushWrittenProc writerFlushWritten = nullptr;
    // Items (and their attachments) the writer refused during the current,
    // or else the last, com_ConvertFolder.
    int folderRefused = 0;
    int folderRefusedAttachments = 0;
    // The writer answered 1235 (the target takes no more items) during the
    // current, or else the last, com_ConvertFolder: the runner ends the job
    // there whether or not the reader stopped the folder.
    bool folderStopped = false;
    // Items the writer refused since the job started.
    int jobRefused = 0;
    // The item handed over last was refused: a record call of the duplicate
    // store for it records nothing. Cleared when the next item starts.
    bool lastItemRefused = false;
    ReportedItem reported;
};

// Whether a WriteMsg answer means the item was not written: 1234 (the item
// failed) or 1235 (the target stopped taking items). Every other answer is
// an item written.
bool writerRefused(int writeResult);

// The WriteMsgProc the engine hands readers: the writer's WriteMsg with the
// same arguments; its answer is noted and returned unchanged. A keep-alive
// item (ObjectType 7) is passed on and not counted.
int writeThroughEngine(MessageRecord *record, char *writeText, char *workDir, int itemNumber);

// Starts a folder's counts (com_ConvertFolder, before the reader runs).
void beginFolderOutcomes(WriteOutcomes &outcomes, WriteMsgProc writerWriteMsg,
                         FlushWrittenProc writerFlushWritten = nullptr);

// Whether the items the writer reported written are on disk: asks the
// writer to flush them (FlushWritten) when it has that entry point. Called
// before the duplicate store records an item as migrated; false (with a
// "QP Warning:" line) when the writer could not, and the item must then
// not be recorded.
bool writtenItemsOnDisk(WriteOutcomes &outcomes);

// A new item starts (com_ResetObject): what is noted of the previous one is
// forgotten.
void beginItemOutcome(WriteOutcomes &outcomes);

} // namespace qp::engine
