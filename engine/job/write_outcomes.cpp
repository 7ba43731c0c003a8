// The writer's answers, as the engine notes them.
#include "engine/job/write_outcomes.h"

#include <algorithm>
#include <iterator>

#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "engine/record/part_list.h"
#include "qp/codes.h"

namespace qp::engine {

bool writerRefused(int writeResult) { return writeResult == WriteMsgItemFailed || writeResult == WriteMsgStopFolder; }

void beginFolderOutcomes(WriteOutcomes &outcomes, WriteMsgProc writerWriteMsg, FlushWrittenProc writerFlushWritten) {
    outcomes.writerWriteMsg = writerWriteMsg;
    outcomes.writerFlushWritten = writerFlushWritten;
    outcomes.folderRefused = 0;
    outcomes.folderRefusedAttachments = 0;
    outcomes.folderStopped = false;
    beginItemOutcome(outcomes);
}

void beginItemOutcome(WriteOutcomes &outcomes) {
    outcomes.lastItemRefused = false;
    outcomes.reported = {};
}

bool writtenItemsOnDisk(WriteOutcomes &outcomes) {
    if (!outcomes.writerFlushWritten || outcomes.writerFlushWritten() == 0)
        return true;
    logLine("QP Warning: the target could not put the items written on disk; the item is not recorded as migrated, "
            "so the next run writes it again");
    return false;
}

int writeThroughEngine(MessageRecord *record, char *writeText, char *workDir, int itemNumber) {
    // The reader calls in here as it calls an export, with no job in hand:
    // the answers belong to the current job.
    EngineJob &job = currentJob();
    WriteOutcomes &outcomes = job.writeOutcomes;
    if (!outcomes.writerWriteMsg)
        return WriteMsgStopFolder;
    const bool keepAlive = record && record->Fields.ObjectType == ObjectNoop;
    // Measured before the writer runs: a writer may hand the parts' files
    // on or remove them as it writes.
    const int attachments = record && !keepAlive ? measureParts(*record).attachments : 0;
    const int answer = outcomes.writerWriteMsg(record, writeText, workDir, itemNumber);
    if (keepAlive || !record)
        return answer;

    outcomes.lastItemRefused = writerRefused(answer);
    if (answer == WriteMsgStopFolder)
        outcomes.folderStopped = true;
    if (outcomes.lastItemRefused) {
        ++outcomes.folderRefused;
        outcomes.folderRefusedAttachments += attachments;
        ++outcomes.jobRefused;
        // The report counted the item when it was prepared; it was not
        // migrated after all.
        if (outcomes.reported.counted) {
            EngineGlobals &g = job.globals;
            const int kind = outcomes.reported.kind;
            if (kind >= 0 && kind < static_cast<int>(std::size(g.objectCounts)) && g.objectCounts[kind] > 0)
                --g.objectCounts[kind];
            g.attachmentCount -= std::min(g.attachmentCount, outcomes.reported.attachments);
            if (g.totalKB >= outcomes.reported.kilobytes)
                g.totalKB -= outcomes.reported.kilobytes;
        }
    }
    outcomes.reported = {};
    return answer;
}

} // namespace qp::engine
