// Engine exports of the attachment preparation: thin shims over
// engine/attachments/attachment_preparation and engine/record/message_size.
#include <algorithm>
#include <cstdint>

#include "engine/attachments/attachment_preparation.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/record/message_size.h"
#include "qp/com_attach.h"

using namespace qp::engine;

namespace {

// Lets C callers prepare an item's attachments, delete the files and estimate a message's size.
// com_AttachSize works on the record it is handed, while com_DeleteAttachments and com_MsgStat use
// the record held by the current job, so that record must be filled before they are called.
std::string_view textOf(const char *text) { return text ? text : ""; }

} // namespace

QP_EXTERN_C int com_AttachSize(MessageRecord *record, const char *workDir, int, int maxAttachSize) {
    return runGuarded("com_AttachSize", 0, [&] {
        if (!record)
            return 0;
        return prepareItem(currentJob(), *record, textOf(workDir), maxAttachSize);
    });
}

QP_EXTERN_C int com_DeleteAttachments(const char *workDir) {
    return runGuarded("com_DeleteAttachments", 0, [&] {
        deleteAttachmentFiles(currentJob().records.record, textOf(workDir));
        return 0;
    });
}

QP_EXTERN_C int com_MsgStat(int *attachmentCount, int *size) {
    return runGuarded("com_MsgStat", 0, [&] {
        // Both outputs are zeroed before the estimate runs, so a failure part-way leaves zeros and
        // not the numbers of an earlier item.
        if (attachmentCount)
            *attachmentCount = 0;
        if (size)
            *size = 0;
        EngineJob &job = currentJob();
        const EngineSwitches &settings = job.switches;
        MessageSize estimate = estimateMessageSize(job.records.record, job.globals.workDir, settings);
        if (settings.logMessageSize)
            logFormat("debug: msgsize calc, final size=%lu", static_cast<unsigned long>(estimate.bytes));
        if (attachmentCount)
            *attachmentCount = estimate.attachments;
        // Capped at UINT32_MAX, then passed as the same 32 bits in an int: 3,000,000,000 bytes
        // arrive as -1,294,967,296, so the caller must read the value as unsigned.
        if (size)
            *size = static_cast<int>(static_cast<std::uint32_t>(std::min<std::uint64_t>(estimate.bytes, UINT32_MAX)));
        return 0;
    });
}
