// The job's message record: reset, allocators, nested records and freeing.
#include "engine/record/message_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/job/globals.h"
#include "engine/log/job_log.h"

namespace qp::engine {

namespace {

// A zeroed sub-record, or nullptr when memory ran out (or a test said so).
template <typename T>
T *allocateZeroed(RecordState &state) {
    if (state.allocationsBeforeFailure == 0)
        return nullptr;
    if (state.allocationsBeforeFailure > 0)
        --state.allocationsBeforeFailure;
    return new (std::nothrow) T();
}

// Counts are compared as unsigned numbers, so a negative count is full.
bool hasRoom(std::int32_t count, std::uint32_t limit) { return static_cast<std::uint32_t>(count) < limit; }

int heldTo(std::int32_t count, int slots) { return std::clamp<std::int32_t>(count, 0, slots); }

void removeFile(const std::string &path) {
    std::remove(path.c_str()); // a file that is already gone is fine
}

} // namespace

int usedPartSlots(const MessageRecord &record) { return heldTo(record.Fields.PartCount, RecordPartSlots); }
int usedRecipientSlots(const MessageRecord &record) {
    return heldTo(record.Fields.RecipientCount, RecordRecipientSlots);
}
int usedBreakoutSlots(const MessageRecord &record) { return heldTo(record.Fields.BreakoutCount, RecordBreakoutSlots); }

void resetRecord(MessageRecord &record, const EngineGlobals &globals) {
    char groupFolder[sizeof record.Fields.GroupFolder];
    std::memcpy(groupFolder, record.Fields.GroupFolder, sizeof groupFolder);
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    ItemFields &fields = record.Fields;
    fields.ConvertTo = globals.convertTo;
    fields.ConvertFrom = globals.convertFrom;
    fields.Priority = 1;
    fields.Importance = 1;
    fields.BusyStatus = 2;
    fields.FolderItemCount = -1;
    std::memcpy(fields.GroupFolder, groupFolder, sizeof groupFolder);
}

bool allocPart(RecordState &state, MessageRecord &record) {
    std::int32_t count = record.Fields.PartCount;
    if (!hasRoom(count, RecordMaxParts))
        return false;
    record.Parts[count] = allocateZeroed<PartRecord>(state);
    return record.Parts[count] != nullptr;
}

bool allocRecip(RecordState &state, MessageRecord &record, int maxDList) {
    std::int32_t count = record.Fields.RecipientCount;
    if (!hasRoom(count, RecordRecipientSlots))
        return false;
    // The cap is passed while the count is not above it, so the capped
    // record ends with maxDList + 1 recipients; lists rely on that count.
    if (maxDList != 0 && static_cast<std::uint32_t>(count) > static_cast<std::uint32_t>(maxDList))
        return false;
    record.Recipients[count] = allocateZeroed<RecipientRecord>(state);
    return record.Recipients[count] != nullptr;
}

bool allocBreakout(RecordState &state, MessageRecord &record) {
    std::int32_t count = record.Fields.BreakoutCount;
    if (!hasRoom(count, RecordBreakoutSlots))
        return false;
    record.Breakouts[count] = allocateZeroed<BreakoutRecord>(state);
    return record.Breakouts[count] != nullptr;
}

bool allocForward(RecordState &state, MessageRecord &record) {
    std::int32_t count = record.Fields.ForwardCount;
    if (!hasRoom(count, RecordForwardSlots))
        return false;
    record.Forwards[count] = allocateZeroed<ForwardRecord>(state);
    return record.Forwards[count] != nullptr;
}

bool allocSubMessage(RecordState &state, MessageRecord &record, int partIndex) {
    if (partIndex < 0 || partIndex >= RecordPartSlots || !record.Parts[partIndex])
        return false;
    MessageRecord *nested = allocateZeroed<MessageRecord>(state);
    if (!nested) {
        logLine("debug: cannot allocate SubMsg");
        return false;
    }
    // A nested record starts with the values a reset gives, so that a
    // message without an Importance header is not read back as low
    // importance (0) and a writer invents nothing. The system numbers and
    // GroupFolder belong to the top record and stay empty here.
    ItemFields &fields = nested->Fields;
    fields.MessageNumber = ++state.nestedCount;
    fields.Priority = 1;
    fields.Importance = 1;
    fields.BusyStatus = 2;
    fields.FolderItemCount = -1;
    record.Parts[partIndex]->SubMessage = nested;
    return true;
}

void removePartFiles(RecordState &state, const MessageRecord &record, std::string_view workDir) {
    const std::int32_t messageNumber = record.Fields.MessageNumber;
    for (int i = 0, n = usedPartSlots(record); i < n; ++i) {
        std::string path = qp::record::partFileName(workDir, messageNumber, i);
        const bool gone = std::remove(path.c_str()) == 0 || errno == ENOENT;
        const PartRecord *part = record.Parts[i];
        if (gone && part && part->Kind != PartEmbedded)
            state.removedPartFiles.insert(std::move(path));
    }
}

void deallocate(RecordState &state, MessageRecord &record, std::string_view workDir) {
    const std::int32_t messageNumber = record.Fields.MessageNumber;
    for (int i = 0, n = usedPartSlots(record); i < n; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind != PartEmbedded) {
            std::string path = qp::record::partFileName(workDir, messageNumber, i);
            if (state.removedPartFiles.empty() || state.removedPartFiles.erase(path) == 0)
                removeFile(path);
        }
        delete part;
        record.Parts[i] = nullptr;
    }
    for (int i = 0, n = usedRecipientSlots(record); i < n; ++i) {
        delete record.Recipients[i];
        record.Recipients[i] = nullptr;
    }
    for (int i = 0, n = usedBreakoutSlots(record); i < n; ++i) {
        BreakoutRecord *breakout = record.Breakouts[i];
        if (!breakout)
            continue;
        if (std::string second(qp::record::text(breakout->SecondFile)); !second.empty())
            removeFile(second);
        if (std::string body(qp::record::text(breakout->BodyFile)); !body.empty())
            removeFile(body);
        delete breakout;
        record.Breakouts[i] = nullptr;
    }
    record.Fields.PartCount = 0;
    record.Fields.RecipientCount = 0;
    record.Fields.BreakoutCount = 0;
}

namespace {

// deallocateAll for the record and the records nested in it; the notes of
// removed part files stay for the whole tree and end with the outermost.
void deallocateTree(RecordState &state, MessageRecord &record, std::string_view workDir, const EngineGlobals &globals) {
    for (int i = 0, n = usedPartSlots(record); i < n; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartEmbedded || !part->SubMessage)
            continue;
        MessageRecord *nested = part->SubMessage;
        deallocateTree(state, *nested, workDir, globals);
        deallocate(state, *nested, workDir);
        delete nested;
        part->SubMessage = nullptr;
    }
    deallocate(state, record, workDir);
    resetRecord(record, globals);
    state.nestedCount = 0;
}

} // namespace

void deallocateAll(RecordState &state, MessageRecord &record, std::string_view workDir, const EngineGlobals &globals) {
    deallocateTree(state, record, workDir, globals);
    state.removedPartFiles.clear();
}

} // namespace qp::engine
