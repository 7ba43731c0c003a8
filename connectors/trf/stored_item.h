// One item as the file stores it: the record's field area sealed as block
// A, its recurrence exceptions and recipients sealed as block B, and its
// parts (header, enciphered name, sealed chunks of data, end marker).
// An item is prepared whole before a byte of it is written, so that an
// item the format cannot hold is refused untouched, and so the writer knows
// the most bytes it can take (to split files before they pass 4 GiB).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "connectors/trf/trf_format.h"
#include "platform/exclusive_file.h"
#include "qp/message_record.h"

namespace qp::trf {

struct SessionState;

// The text a part is stored with when its part file cannot be read, and the
// suffix its name gets.
inline constexpr std::string_view MissingPartText =
    "This message part was not found - please see log file for details.\n";
inline constexpr std::string_view MissingPartSuffix = ".txt";

// A part file held open from the item's preparation to its writing, so that
// each part file is opened once.
class OpenPartFile {
public:
    OpenPartFile() = default;
    // Opens `path` for reading; a file that cannot be opened, or is not a
    // regular file, leaves the result closed. `size` receives its length.
    static OpenPartFile open(const std::string &path, std::uint64_t &size);
    // Opens `path` and reads up to one chunk (ChunkPlainLimit bytes) from
    // its start into `start`, in one read. When the file ends within them
    // (a read of a file that comes back short has reached its end), `whole`
    // is set and the file is closed: `start` holds all of it. Otherwise
    // `start` is left empty and the file is kept open as open() keeps it (a
    // regular file only, `size` its length). A file that cannot be opened
    // or read comes back closed and not whole.
    static OpenPartFile openReadingStart(const std::string &path, std::string &start, bool &whole, std::uint64_t &size);
    ~OpenPartFile();
    OpenPartFile(OpenPartFile &&other) noexcept;
    OpenPartFile &operator=(OpenPartFile &&other) noexcept;
    OpenPartFile(const OpenPartFile &) = delete;
    OpenPartFile &operator=(const OpenPartFile &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Reads up to out.size() bytes at `offset`; fewer only at the end of the
    // file. Returns the number read, or -1 when reading fails.
    long readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
};

// One part, ready to be written.
struct PartPlan {
    PartHeader header;
    std::string nameText;               // the name, and a TAB and the content id when there is one
    std::vector<std::uint8_t> nameArea; // the name text enciphered
    std::string displayName;            // the part's name, for log lines
    std::string sourcePath;             // the part file to read the data from
    OpenPartFile file;                  // that file, open (closed only for an item of very many parts)
    // The data itself when there is no file to read, or the whole of a part
    // file that fits one chunk (read when the part was planned).
    std::string memoryData;
    bool fromMemory = false;
    std::uint64_t dataLength = 0; // the most data bytes stored
};

// Work files an item was prepared with (its embedded messages as whole
// messages), removed when the prepared item goes.
class WorkFiles {
public:
    WorkFiles() = default;
    WorkFiles(WorkFiles &&other) noexcept : paths_(std::move(other.paths_)) { other.paths_.clear(); }
    WorkFiles &operator=(WorkFiles &&other) noexcept;
    WorkFiles(const WorkFiles &) = delete;
    WorkFiles &operator=(const WorkFiles &) = delete;
    ~WorkFiles() { removeAll(); }
    void add(std::string path) { paths_.push_back(std::move(path)); }

private:
    void removeAll();
    std::vector<std::string> paths_;
};

struct PreparedItem {
    // Block A's plain bytes: the record's own field area when its counts are
    // those of block B (nearly always; then no copy is made, and the item
    // must not outlive the record it was prepared from), else plainACopy.
    std::span<const std::uint8_t> plainA;
    std::vector<std::uint8_t> plainACopy;
    std::vector<std::uint8_t> plainB;
    std::vector<std::uint8_t> blockA;
    BlockLengths lengthsA;
    std::vector<std::uint8_t> blockB;
    BlockLengths lengthsB;
    std::vector<PartPlan> parts;
    std::uint64_t sizeBound = 0; // the most bytes the stored item takes
    WorkFiles workFiles;
};

// The most bytes `length` bytes of part data take as sealed chunks with
// their headers and the end marker.
std::uint64_t chunkedDataBound(std::uint64_t length);

// Prepares the item the record holds (its ObjectType already set by the
// writer; the record stays as it is while the item is used). Takes the record's parts in slot order; an embedded message
// becomes one part holding the whole message (connectors/trf/
// embedded_messages.h), built into a work file of the prepared item. Opens
// each part file (the work files too), which stays open for
// writePreparedItem. A part file that cannot be read is replaced by the
// placeholder text ("QP Warning: Unable to open part file for %s"), written
// to the part file and stored from memory. Fails, with the reason, for an item
// the format cannot hold: more parts than a record holds (495), block B
// above 65,536 plain bytes or a sealed block beyond its 16-bit lengths; and
// when sealing fails or an embedded message cannot be written.
Result<PreparedItem> prepareItem(SessionState &state, MessageRecord &record, const std::string &workDir);

// Seals the prepared item's blocks and part names again with the session's
// current key (after a split has made a new file with a key of its own).
Status sealItem(SessionState &state, PreparedItem &item);

struct ItemWriteResult {
    Status status;
    bool fileFailed = false; // the Transport File itself could not be written
    std::uint64_t end = 0;   // where the item ends in the file, when it was written
};

// Writes the prepared item at `position` (the end of `file`) with a next
// offset of 0, reading each part's data in pieces of at most 8,000 bytes
// from the part file its preparation opened. Collects the bytes in the
// writer's work areas (session.h).
// Never writes more than the item's sizeBound.
ItemWriteResult writePreparedItem(SessionState &state, platform::ExclusiveFile &file, std::uint64_t position,
                                  const PreparedItem &item);

} // namespace qp::trf
