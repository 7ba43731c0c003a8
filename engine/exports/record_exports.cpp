// Engine exports of the message record: thin shims over engine/record/message_record,
// engine/record/part_list and engine/attachments/attachment_search.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/text_buffer.h"
#include "engine/attachments/attachment_search.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/switches.h"
#include "engine/job/write_outcomes.h"
#include "engine/record/message_record.h"
#include "engine/record/part_list.h"
#include "qp/com_record.h"

using namespace qp::engine;

namespace {

// Lets connectors fill, measure, list and free message records through C calls. The record belongs
// to the caller, while the bookkeeping lives in the current job's records, so the calls for one
// record must run under the same job. com_MDATLinear gathers a record's parts into the job's part
// list, and com_NextPart then reads that list by index. The sizes here are the limits used when
// text is copied out, and the caller's buffers must match them.
constexpr std::size_t kPathBuffer = 1024; // com_FindAttachment's path
constexpr std::size_t kNameBuffer = 512;  // com_NextPart's buffers
constexpr std::size_t kFileBuffer = 256;
constexpr std::size_t kCharsetBuffer = 32;
constexpr std::size_t kContentIdBuffer = 256;

// Null has to be caught first, as a string_view cannot be built from it. The view only borrows the
// caller's text and must not be kept after the call.
std::string_view textOf(const char *text) { return text ? text : ""; }

// Adds without leaving the int range.
int addSaturated(int base, long long amount) {
    // The sum is formed in the wider type so that the clamp sees its real value: 2147483000 plus
    // 1000 gives 2147484000, which is returned as 2147483647.
    long long sum = static_cast<long long>(base) + amount;
    return static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
}

} // namespace

QP_EXTERN_C int com_ResetObject(MessageRecord *record) {
    return runGuarded("com_ResetObject", 0, [&] {
        EngineJob &job = currentJob();
        // Null selects the job's own record here, unlike the allocating and freeing exports, where
        // a null record means there is nothing to do.
        resetRecord(record ? *record : job.records.record, job.globals);
        // A reader clears the record for each new item.
        beginItemOutcome(job.writeOutcomes);
        return 0;
    });
}

QP_EXTERN_C int com_AllocPart(MessageRecord *record) {
    // The null test comes first and stops the evaluation, so the record is dereferenced only when
    // there is one. The other allocating exports rely on the same order.
    return runGuarded("com_AllocPart", 0, [&] { return record && allocPart(currentJob().records, *record) ? 1 : 0; });
}

QP_EXTERN_C int com_AllocRecip(MessageRecord *record) {
    return runGuarded("com_AllocRecip", 0, [&] {
        if (!record)
            return 0;
        EngineJob &job = currentJob();
        // The limit is read from the switches on each call, so an updated maxDList counts from the
        // next recipient on.
        return allocRecip(job.records, *record, job.switches.maxDList) ? 1 : 0;
    });
}

QP_EXTERN_C int com_AllocBreakout(MessageRecord *record) {
    return runGuarded("com_AllocBreakout", 0,
                      [&] { return record && allocBreakout(currentJob().records, *record) ? 1 : 0; });
}

QP_EXTERN_C int com_AllocForward(MessageRecord *record) {
    return runGuarded("com_AllocForward", 0,
                      [&] { return record && allocForward(currentJob().records, *record) ? 1 : 0; });
}

QP_EXTERN_C int com_AllocSubMsg(MessageRecord *record, int partIndex) {
    return runGuarded("com_AllocSubMsg", 0,
                      [&] { return record && allocSubMessage(currentJob().records, *record, partIndex) ? 1 : 0; });
}

QP_EXTERN_C int com_RemovePartFiles(MessageRecord *record, const char *workDir) {
    return runGuarded("com_RemovePartFiles", 0, [&] {
        if (record)
            removePartFiles(currentJob().records, *record, textOf(workDir));
        return 0;
    });
}

// Freeing goes on as far as it got when it fails; nothing more to report.
QP_EXTERN_C int com_Deallocate(MessageRecord *record, const char *workDir) {
    return runGuarded("com_Deallocate", 0, [&] {
        if (record)
            deallocate(currentJob().records, *record, textOf(workDir));
        return 0;
    });
}

QP_EXTERN_C int com_Deallocate_All(MessageRecord *record, const char *workDir) {
    return runGuarded("com_Deallocate_All", 0, [&] {
        if (record) {
            EngineJob &job = currentJob();
            // Unlike com_Deallocate, this hands over the job's globals as well, which is why the
            // job is fetched by name.
            deallocateAll(job.records, *record, textOf(workDir), job.globals);
        }
        return 0;
    });
}

QP_EXTERN_C int com_MDATLinear(MessageRecord *record, const char *workDir, int flag) {
    // When appending fails, the length of what the list holds is still the
    // answer: the caller reads that many entries.
    PartList *list = nullptr;
    // The failure function is created before the body runs, so it has to see list by reference. If
    // the throw comes before the list is reached, the pointer is still null and the answer is 0;
    // after that it is the number of entries present.
    return runGuarded(
        "com_MDATLinear", [&] { return list ? static_cast<int>(list->entries.size()) : 0; },
        [&] {
            list = &currentJob().records.partList;
            // A nonzero flag starts a new list: it clears the old entries and returns 0 without
            // looking at the record.
            if (flag != 0) {
                clearParts(*list);
                return 0;
            }
            // Without a record nothing is appended, and the call simply reports the present number
            // of entries.
            return record ? appendParts(*list, *record, textOf(workDir)) : static_cast<int>(list->entries.size());
        });
}

QP_EXTERN_C int com_NextPart(int index, char *name, char *path, int *kind, int *size, char *charset, char *contentId,
                             FILETIME *created, FILETIME *modified) {
    return runGuarded("com_NextPart", 0, [&] {
        const LinearPartEntry *entry = partEntry(currentJob().records.partList, index);
        // When there is no entry for the index, this blank one is copied out, so the caller gets
        // empty texts and zeros instead of leftovers from the previous part. It is declared
        // outside the test because entry goes on pointing to it. The result is 0 either way, so
        // the caller has to know the number of parts from com_MDATLinear.
        LinearPartEntry empty{};
        if (!entry)
            entry = &empty;
        qp::copyToBuffer(name, kNameBuffer, qp::record::text(entry->Name));
        qp::copyToBuffer(path, kFileBuffer, qp::record::text(entry->Path));
        qp::copyToBuffer(charset, kCharsetBuffer, qp::record::text(entry->Charset));
        qp::copyToBuffer(contentId, kContentIdBuffer, qp::record::text(entry->ContentId));
        if (kind)
            *kind = entry->Kind;
        // The stored size is unsigned and may exceed an int: 3000000000 is reported as 2147483647
        // instead of turning negative.
        if (size)
            *size = static_cast<int>(std::min<std::uint32_t>(entry->Size, INT_MAX));
        if (created)
            *created = entry->Created;
        if (modified)
            *modified = entry->Modified;
        return 0;
    });
}

QP_EXTERN_C int com_CalcMdatSize(MessageRecord *record, int *size, int *attachmentCount) {
    return runGuarded("com_CalcMdatSize", 0, [&] {
        if (!record)
            return 0;
        PartTotals totals = measureParts(*record);
        // The totals are added to what the caller's variables already hold, so they must be set
        // before the first call. A size of 1000 and a record with 500 bytes of parts give 1500,
        // which lets one pair of counters run over several records.
        if (size)
            *size = addSaturated(*size, static_cast<long long>(std::min<std::uint64_t>(totals.bytes, LLONG_MAX)));
        if (attachmentCount)
            *attachmentCount = addSaturated(*attachmentCount, totals.attachments);
        return 0;
    });
}

QP_EXTERN_C int com_FindAttachment(const char *place, char *path) {
    return runGuarded("com_FindAttachment", 0, [&] {
        if (!path)
            return 0;
        // The path is both input and output. This view reads the caller's buffer directly, so the
        // comparison with the found place must happen before the buffer is overwritten.
        std::string_view given(path, qp::boundedLength(path, kPathBuffer));
        std::optional<std::string> found = findAttachment(textOf(place), given);
        if (!found)
            return 0;
        // The file is where the caller said, so the path already holds the answer and nothing is
        // written.
        if (*found == given)
            return 1;
        // A place that cannot be written back whole would send the caller
        // to the wrong file: report it as not found instead.
        if (found->size() >= kPathBuffer)
            return 0;
        qp::copyToBuffer(path, kPathBuffer, *found);
        return 1;
    });
}
