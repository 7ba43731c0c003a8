// "MeetingDb.dat": the meeting duplicate database kept as a text file in the
// system folder, one "hash id;identity" line per meeting, in the order the
// meetings were added. Jobs of several mailboxes share the file: each reads
// it at logon and saves at logoff under the lock file beside it
// ("MeetingDb.dat.lock"), merging what other jobs saved meanwhile, and the
// file is replaced whole through a temporary file and a rename, so a job
// stopped while saving leaves the old file as it was.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace qp::exh {

// The longest hash id (a UID of up to 63 characters, else a 32-digit
// digest) and the longest identity (hexadecimal digits of a global object
// id) a record keeps; a line holds both and the ";" between them.
inline constexpr std::size_t kMaxMeetingHashId = 63;
inline constexpr std::size_t kMaxMeetingIdentity = 1024;
inline constexpr std::size_t kMaxMeetingLine = kMaxMeetingHashId + 1 + kMaxMeetingIdentity;
// The damaged lines named one by one in the warnings of one reading; the
// rest are counted in one line.
inline constexpr std::size_t kNamedDamagedLines = 10;

struct MeetingRecord {
    std::string hashId;
    std::string identity;
};

// Why a record cannot be kept in the file ("" when it can): a hash id that is
// empty, too long or holds ";", a line end or a NUL byte; an identity that
// is empty, too long or holds a line end or a NUL byte.
std::string meetingRecordFault(const std::string &hashId, const std::string &identity);

// What a reading of the file gives.
struct MeetingFileContents {
    bool exists = false;                // false: there is no file (nothing read)
    std::vector<MeetingRecord> records; // the good lines, in file order
    // One text per damaged line, skipped ("MeetingDb.dat line 7: no ';'"),
    // at most kNamedDamagedLines, then one text counting the rest.
    std::vector<std::string> warnings;
};

// Reads the file at `path`. A missing file gives exists = false; a file
// that is there but cannot be read (permissions, a folder in its place, a
// read error) is a failure naming it, so that nobody replaces it.
Result<MeetingFileContents> readMeetingDbFile(const std::string &path);

// Replaces the file at `path` with `records` as lines: written to
// "<path>.tmp" (mode 0600, never through a link), flushed to disk and
// renamed over the file. The caller holds the lock. The failure names the
// file; the old file is then untouched.
Status writeMeetingDbFile(const std::string &path, const std::vector<MeetingRecord> &records);

// The lock file of the file at `path`.
std::string meetingDbLockPath(const std::string &path);

} // namespace qp::exh
