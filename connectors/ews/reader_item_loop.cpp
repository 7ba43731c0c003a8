// readerFolderRun, handItemOn and readerOutcome.
#include "connectors/ews/reader_item_loop.h"

#include <algorithm>
#include <cstdint>

#include "qp/com_log.h"

namespace qp::ews {

// Wraps the kit's ItemLoop for the readers: readerFolderRun prepares the run a loop works from,
// handItemOn finishes the item just read, and readerOutcome turns the loop's counters into the
// folder's result.
connector::FolderRun readerFolderRun(const EwsSettings &s, const ConvertRequest &request, const char *duplicateFolder) {
    connector::FolderRun run =
        connector::folderRunOf(request, request.workDir, {.folderName = duplicateFolder, .logUuid = s.logUuid});
    // The limit is compared in 64 bits before the cast, so 3,000,000,000 becomes 2,147,483,647
    // instead of wrapping.
    run.maxAttachSize = static_cast<int>(std::min<std::int64_t>(s.gAttachLimit, INT32_MAX));
    return run;
}

void handItemOn(connector::ItemLoop &loop) {
    (void)loop.finishItem();
    if (loop.lastWriteResult() == WriteMsgStopFolder)
        com_Log("QP Info: Abort transfer received from target system");
}

ConvertOutcome readerOutcome(const connector::ItemLoop &loop, int result, bool deleting, int deleted) {
    ConvertOutcome outcome;
    outcome.result = result;
    outcome.itemsOut = deleting ? deleted : loop.itemsOut();
    outcome.attachmentsOut = loop.attachmentsOut();
    return outcome;
}

} // namespace qp::ews
