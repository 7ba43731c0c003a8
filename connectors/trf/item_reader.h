// Reading one stored item back into the engine's message record: block A
// into the field area, block B into recurrence exceptions and recipients,
// and each part's data into its part file in the work folder. Every length
// read from the file is checked before it is used; an item that does not
// read cleanly is reported as not read, and the caller goes on with the
// next offset of its item header when that header could be read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "connectors/trf/trf_format.h"
#include "platform/exclusive_file.h"
#include "qp/message_record.h"

namespace qp::trf {

struct SessionState;

struct ItemRead {
    bool read = false;          // the record holds the item
    bool headerRead = false;    // the 16-byte item header was there to read
    bool signatureRead = false; // ... and began with the item signature, so its next offset is a link
    std::uint32_t nextItem = 0; // the next-item offset of that header, whatever the rest held
};

// A stored item as it is read, piece by piece, in file order. The reader
// checks every length before it trusts it; a visitor only sees pieces that
// read cleanly, and the item is read when every piece did.
class StoredItemVisitor {
public:
    virtual ~StoredItemVisitor() = default;
    // Block A, the item's field area as stored (its counts are the stored
    // ones; the pieces below follow).
    virtual void fields(const ItemFields &stored) = 0;
    // Block B as stored, in plain, before its pieces below.
    virtual void exceptionsAndRecipients(std::span<const std::uint8_t> plain);
    // One recurrence exception: its 28-byte head, subject and location.
    virtual void breakout(std::span<const std::uint8_t> head, std::string_view subject, std::string_view location);
    virtual void recipient(int type, int status, std::string_view name, std::string_view address);
    // A part's header and name text (the name, and a TAB and the content id
    // when there is one). Answers whether its data is wanted: data that is
    // not wanted is stepped over. A failure ends the item as damaged.
    virtual Result<bool> partStart(int index, const PartHeader &header, std::string_view nameText) = 0;
    // A piece of the part's plain data (at most ChunkPlainLimit bytes, in
    // order). Answers whether more of it is wanted.
    virtual bool partData(std::span<const std::uint8_t> plain) = 0;
    // The part's end marker was read. A failure ends the item as damaged.
    virtual Status partEnd(int index) = 0;
};

// What visiting one item gave: where the item chain goes on, and why the
// item did not read when it did not.
struct ItemVisit {
    ItemRead link;      // read: every piece was read and visited
    std::string damage; // why the item stopped reading, for damage after its signature
    int storedPartCount = 0;
    bool tooManyParts = false; // more parts than a record holds (nothing of the parts was visited)
};

// Reads the item stored at `offset` of `file` piece by piece into `visitor`.
// Logs nothing but the session's /DEBUG lines; the caller words the damage.
ItemVisit visitStoredItem(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                          StoredItemVisitor &visitor);

// Reads the item stored at `offset` of `file` into `record` (GetTFMessage).
// The record is reset first and keeps its GroupFolder, or takes the /GN
// text; every other field of the field area takes the stored value. Part
// files are "PRTnnnmm.TMP" in `workDir` (which ends in "/") under the
// stored MessageNumber. Logs "QP Warning: Invalid message signature (4)"
// for a wrong signature, "QP Warning: skipping apparent corrupt message
// (part count=%d)" for more parts than a record holds, and a warning for
// other damage; with /LSUB one line per item, with /DEBUG the counts.
ItemRead readStoredItem(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                        MessageRecord &record, const std::string &workDir);

// The ObjectType stored in block A of the item at `offset`; nothing when the
// item does not read that far.
std::optional<int> readStoredObjectType(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset);

} // namespace qp::trf
