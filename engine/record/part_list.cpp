// The flat part list and the part totals of a message record.
#include "engine/record/part_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text_buffer.h"
#include "engine/record/message_record.h"

namespace qp::engine {

namespace {

// Copies at most `limit` bytes of a record text into an entry text.
template <std::size_t N, std::size_t M>
void copyText(char (&to)[N], const char (&from)[M], std::size_t limit) {
    // Cuts the view before the copy; a text shorter than `limit` stays whole. With a limit of 500,
    // a text of 510 characters keeps its first 500.
    std::string_view text = qp::record::text(from);
    copyToBuffer(to, text.substr(0, limit));
}

// Walks depth first into one shared list. The path is built from the number of the record that
// holds the part and its slot index, so empty slots must still advance `i`.
void appendRecordParts(PartList &list, const MessageRecord &record, std::string_view workDir) {
    const std::int32_t messageNumber = record.Fields.MessageNumber;
    for (int i = 0, n = usedPartSlots(record); i < n; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartEmbedded) {
            if (part->SubMessage)
                appendRecordParts(list, *part->SubMessage, workDir);
            continue;
        }
        // Counts entries left by earlier calls too: at 499 one more part fits, at 500 none does.
        if (list.entries.size() >= kMaxLinearParts)
            continue; // the list is full; nested parts further on are left out too
        LinearPartEntry entry{};
        copyText(entry.Name, part->Name, 500);
        copyToBuffer(entry.Path, qp::record::partFileName(workDir, messageNumber, i));
        copyText(entry.Charset, part->Charset, sizeof entry.Charset - 1);
        copyText(entry.ContentId, part->ContentId, 255);
        entry.Size = part->Size;
        entry.Kind = part->Kind;
        entry.Created = part->Created;
        entry.Modified = part->Modified;
        // A failed push_back leaves the vector as it was, so the walk can go on with the next
        // part.
        try {
            list.entries.push_back(entry);
        } catch (const std::bad_alloc &) {
            // an entry that cannot be stored is left out
        }
    }
}

// Adds into the caller's running totals at every depth. A part whose Size is still 0 adds no bytes
// but still counts when it is an attachment.
void addTotals(PartTotals &totals, const MessageRecord &record) {
    const int n = usedPartSlots(record);
    for (int i = 0; i < n; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind == PartEmbedded)
            continue;
        totals.bytes += part->Size;
        if (part->Kind == PartAttachment)
            ++totals.attachments;
    }
    for (int i = 0; i < n; ++i) {
        const PartRecord *part = record.Parts[i];
        if (part && part->Kind == PartEmbedded && part->SubMessage)
            addTotals(totals, *part->SubMessage);
    }
}

} // namespace

int appendParts(PartList &list, const MessageRecord &record, std::string_view workDir) {
    appendRecordParts(list, record, workDir);
    // The whole length, not the number added: two parts appended to a list of three return 5.
    return static_cast<int>(list.entries.size());
}

void clearParts(PartList &list) {
    list.entries.clear();
    // clear() alone keeps the capacity, up to 540,000 bytes of entries for a full list; this asks
    // for it to be released.
    list.entries.shrink_to_fit();
}

const LinearPartEntry *partEntry(const PartList &list, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.entries.size())
        return nullptr;
    // Points into the vector's storage, so a later append or clearParts can invalidate it.
    return &list.entries[static_cast<std::size_t>(index)];
}

PartTotals measureParts(const MessageRecord &record) {
    PartTotals totals;
    addTotals(totals, record);
    return totals;
}

} // namespace qp::engine
