// The engine's flat part list and part totals of a message record.
//
// The flat list holds every part of an item, nested messages inlined in
// document order, as LinearPartEntry values; connectors build it with
// com_MDATLinear, read it entry by entry with com_NextPart and empty it
// again. The totals (com_CalcMdatSize) add up part sizes and attachments
// across all depths.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qp/message_record.h"

namespace qp::engine {

#pragma pack(push, 1)
// One entry of the flat part list.
struct LinearPartEntry {
    char Name[512]; // at most the first 500 characters of the part's name
    char Path[256]; // the part's part file
    char Charset[32];
    char ContentId[256]; // at most 255 characters of the part's content id
    std::uint32_t Size;
    std::int32_t Kind; // PartKind
    FILETIME Created;
    FILETIME Modified;
};
#pragma pack(pop)

static_assert(sizeof(LinearPartEntry) == 1080, "LinearPartEntry is 1,080 bytes");
static_assert(offsetof(LinearPartEntry, Path) == 512 && offsetof(LinearPartEntry, Charset) == 768 &&
                  offsetof(LinearPartEntry, ContentId) == 800 && offsetof(LinearPartEntry, Size) == 1056 &&
                  offsetof(LinearPartEntry, Kind) == 1060 && offsetof(LinearPartEntry, Created) == 1064 &&
                  offsetof(LinearPartEntry, Modified) == 1072,
              "LinearPartEntry field offsets");

// Most entries the list holds; further parts are left out.
inline constexpr std::size_t kMaxLinearParts = 500;

struct PartList {
    std::vector<LinearPartEntry> entries;
};

// Appends the parts of `record` to the list: parts in slot order, the parts
// of a PartEmbedded part's nested record in its place (recursively), each
// with its part file under `workDir`, while the list has room. The list is
// not emptied first. Returns the list's length.
int appendParts(PartList &list, const MessageRecord &record, std::string_view workDir);

// Empties the list.
void clearParts(PartList &list);

// The entry at `index`, or nullptr outside 0 .. length - 1.
const LinearPartEntry *partEntry(const PartList &list, int index);

struct PartTotals {
    std::uint64_t bytes = 0; // Size of every part that is not PartEmbedded
    int attachments = 0;     // parts of kind PartAttachment
};

// Totals over the record and its nested records at every depth. Sizes are
// taken as stored; no file is measured.
PartTotals measureParts(const MessageRecord &record);

} // namespace qp::engine
