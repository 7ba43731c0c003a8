// The /D259 listing of a recurring entry's changed and deleted instances.
#include "engine/log/breakout_listing.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/record/message_record.h"
#include "engine/utilities/time_utils.h"

namespace qp::engine {

namespace {

// The parentheses matter: with braces, 77 and '-' would be taken as a list of two characters.
const std::string kHyphenLine(77, '-');

std::string spelled(FILETIME utc, const ListingLocalTime &toLocal) {
    return formatFileTime(toLocal(utc), FileTimeStyle::Spelled);
}

// Appends `text` to the file; false when it cannot be opened or written.
bool appendToFile(const std::string &path, const std::string &text) {
    // Append mode creates a missing file and keeps what is already there; binary mode writes "\n"
    // unchanged on every platform.
    std::FILE *file = std::fopen(path.c_str(), "ab");
    if (!file)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that it runs even after a short write. It also flushes the buffer, so
    // a full disk may show up only here.
    written = std::fclose(file) == 0 && written;
    return written;
}

// The last top-level text body named "Comments", or -1.
int lastCommentsPart(const MessageRecord &record) {
    int found = -1;
    // The scan does not stop at a match, so the highest matching slot wins. Slots within the used
    // range can be null.
    for (int i = 0; i < usedPartSlots(record); ++i) {
        const PartRecord *part = record.Parts[i];
        if (part && part->Kind == PartText && qp::record::text(part->Name) == "Comments")
            found = i;
    }
    return found;
}

} // namespace

std::string breakoutListing(const MessageRecord &record, const ListingLocalTime &toLocal) {
    std::string changed = "\n\nChanged instances:\n\n";
    std::string deleted = "\nDeleted instances:\n\n";
    // One pass fills both sections, each in slot order. The two headings appear even when a
    // section has no entries.
    for (int i = 0; i < usedBreakoutSlots(record); ++i) {
        const BreakoutRecord *breakout = record.Breakouts[i];
        if (!breakout)
            continue;
        if (breakout->Deleted)
            deleted += spelled(breakout->OriginalDate, toLocal) + "\n";
        else
            changed += spelled(breakout->OriginalDate, toLocal) + " -> " + spelled(breakout->Start, toLocal) + "\n";
    }
    return changed + deleted;
}

void appendBreakoutListing(MessageRecord &record, const std::string &listPath, std::string_view workDir,
                           const ListingLocalTime &toLocal) {
    // Returning here leaves both files untouched for a record without exceptions.
    if (usedBreakoutSlots(record) == 0)
        return;
    const std::string listing = breakoutListing(record, toLocal);

    (void)appendToFile(listPath, "\n" + kHyphenLine + "\n" + std::string(qp::record::text(record.Fields.Title)) + "\n" +
                                     kHyphenLine + "\n" + listing);

    const int index = lastCommentsPart(record);
    if (index < 0)
        return;
    PartRecord &part = *record.Parts[index];
    // The part's slot index goes into the file name, so it must be the index in `Parts`, not a
    // count of text bodies.
    const std::string partFile = qp::record::partFileName(workDir, record.Fields.MessageNumber, index);
    // Size grows only after the whole listing was written. A Size of 0 stays 0, because adding to
    // it would pass off the listing's length as the whole body's.
    if (appendToFile(partFile, listing) && part.Size != 0) {
        // The sum is taken in 64 bits and then capped, so it cannot wrap: 4294967200 plus a
        // listing of 200 bytes is stored as 4294967295, not as 104.
        const std::uint64_t size = std::uint64_t(part.Size) + listing.size();
        part.Size =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
    }
}

} // namespace qp::engine
