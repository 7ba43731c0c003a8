// The duplicate store: the digests of every item already migrated, kept in
// the store file (the /DEDUP path, "md5.dat" in the system folder by
// default; its format is in docs/formats/duplicate-store.md) and, while a
// data type runs, in a table in memory with a hash index over it.
//
// Readers ask com_MsgIsDuplicate twice per item: the test (before writing),
// which computes the item's digest into ItemDigest and looks it up, and,
// once the writer succeeded, the record call, which appends that digest to
// the table and the file. The table is loaded at the first test after job
// start or after the previous data type ended (terminateDuplicateStore), so
// the next data type and the next job see every earlier digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checks/digest_index.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/services/digest.h"
#include "qp/message_record.h"

namespace qp::engine {

// Modes of com_MsgIsDuplicate; any other mode is a test.
inline constexpr int kDuplicateTest = 101;
inline constexpr int kDuplicateRecord = 102;
inline constexpr int kDuplicateDigestOnly = -99;

// Room for new digests in one job unless /MDSIZE gives another number.
inline constexpr std::int64_t kDefaultNewDigests = 3'000'000;

// The store file: a 128-byte header, then one 16-byte digest per migrated
// item. The header's last four bytes are its signature.
inline constexpr std::size_t kStoreHeaderSize = 128;
inline constexpr std::size_t kStoreHeaderTextSize = 124;
inline constexpr std::size_t kStoreRecordSize = 16;

struct DuplicateStore {
    // The table: every 16-byte block of the file as loaded (a valid header is
    // its first 8 entries, so entry numbers are block numbers of the file),
    // then the digests recorded since.
    std::vector<Md5Digest> entries;
    DigestIndex index;
    std::int64_t capacity = 0; // entries the table may hold this time
    bool loaded = false;
    bool headerWritten = false; // the file has a valid header, or this job wrote one
    bool switchedOff = false;   // loading failed: no detection for the rest of the job
    bool fullReported = false;  // "MD5 table limit reached" logged
    int duplicates = 0;         // the job's duplicates (skipped, or re-added under /D191)
    int recordsWritten = 0;     // digests this job appended to the file
    int lastObjectType = 0;     // ObjectType of the last item examined, for the folder report
    // Tests only: the capacity at which loading fails as if memory ran out
    // (0: never).
    std::int64_t failAllocationAbove = 0;
};

// The 128-byte header: "Dup file for %s" with `mailbox`, NUL-padded and cut
// at 124 bytes, then 0x00, 0x1A, "Q", "P".
std::string storeHeader(std::string_view mailbox);

// Loads the table from the store file at `path`, logging what it found.
// A missing file gives an empty table with room for 3,000,000 digests; a
// file of n blocks gives room for n plus 3,000,000 (or the /MDSIZE number).
// A file whose header is not valid is copied to "corrupt.md5" in `logFolder`
// and used all the same. False when the table cannot be allocated.
bool loadDuplicateStore(DuplicateStore &store, const std::string &path, const std::string &logFolder,
                        const EngineSwitches &switches);

// The first entry equal to `digest` (counted from 0, header entries
// included), found through the index.
std::optional<std::uint32_t> findDigest(const DuplicateStore &store, const Md5Digest &digest);

// Appends `digest` to the table and to the store file (with a header first
// when the file has none yet and this job wrote none), at a whole block: a
// last record cut short is filled out with zero bytes first. False when the table
// is full: nothing is added, and the first time "QP Error: MD5 table limit
// reached" is logged. A file that cannot be opened loses the digest, which
// stays in the table for the rest of the data type.
bool addDigest(DuplicateStore &store, const Md5Digest &digest, const std::string &path, std::string_view mailbox);

// `com_MsgIsDuplicate`:
//  - mode 102 (record): appends the ItemDigest of the test call; returns 1
//    under /D191, 1 under /D192 n for an item with fewer than n recipients
//    (counted as a duplicate), else 0;
//  - any other mode: computes the item's digest into ItemDigest; mode -99
//    returns 0 there; a test returns 1 when the digest is in the table
//    ("Duplicate found with entry %d", counted), else 0; never 1 under /D57
//    (no look-up) or /D191 (counted, not skipped).
// Without /DEDUP, or once loading failed, every mode returns 0 at once.
int msgIsDuplicate(DuplicateStore &store, MessageRecord &record, std::string_view workDir, int mode,
                   std::string_view folder, const EngineSwitches &switches, const EngineGlobals &globals,
                   const std::string &logFolder);

// The end of a data type (com_Terminate): when the table is loaded, logs
// the duplicates ("QP Info: Duplicates skipped (total): %d", or "re-added"
// under /D191) when there were any, frees the table, and logs "QP Info:
// Entries added to Dup File: %d". The job's counts stay.
void terminateDuplicateStore(DuplicateStore &store, const EngineSwitches &switches);

} // namespace qp::engine
