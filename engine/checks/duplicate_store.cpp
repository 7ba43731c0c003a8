// The duplicate store: loading the table, the look-up through its index,
// recording, and the end of a data type.
#include "engine/checks/duplicate_store.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/checks/item_digest.h"
#include "engine/log/job_log.h"
#include "engine/utilities/file_utils.h"

namespace qp::engine {

namespace {

constexpr unsigned char kSignature[4] = {0x00, 0x1A, 'Q', 'P'};
constexpr std::size_t kCopyBlock = 64 * 1024;
// Blocks read from the store file at a time.
constexpr std::int64_t kReadRun = 64 * 1024;

bool allocationFails(const DuplicateStore &store, std::int64_t capacity) {
    return capacity > INT_MAX || (store.failAllocationAbove > 0 && capacity > store.failAllocationAbove);
}

// The size of an open file, read by seeking to its end.
std::int64_t openFileSize(std::FILE *file) {
    if (fseeko(file, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(file);
    std::rewind(file);
    return size > 0 ? static_cast<std::int64_t>(size) : 0;
}

// Whether the first 128 bytes of the table, as read, form a valid header.
bool hasValidHeader(const std::vector<Md5Digest> &entries) {
    constexpr std::size_t headerEntries = kStoreHeaderSize / kStoreRecordSize;
    return entries.size() >= headerEntries &&
           std::memcmp(entries[headerEntries - 1].data() + kStoreRecordSize - 4, kSignature, 4) == 0;
}

// The mailbox text of a valid header: bytes 0 to 123 up to their first NUL.
std::string headerText(const std::vector<Md5Digest> &entries) {
    std::string bytes;
    for (std::size_t i = 0; i < kStoreHeaderSize / kStoreRecordSize; ++i)
        bytes.append(reinterpret_cast<const char *>(entries[i].data()), kStoreRecordSize);
    bytes.resize(kStoreHeaderTextSize);
    return bytes.substr(0, bytes.find('\0'));
}

void startEmptyTable(DuplicateStore &store) {
    store.entries.clear();
    store.entries.shrink_to_fit();
    store.index.clear();
    store.headerWritten = false;
    store.loaded = false;
    store.capacity = 0;
}

} // namespace

std::string storeHeader(std::string_view mailbox) {
    std::string text = "Dup file for " + std::string(mailbox);
    text.resize(kStoreHeaderTextSize, '\0');
    text.append(reinterpret_cast<const char *>(kSignature), sizeof kSignature);
    return text;
}

bool loadDuplicateStore(DuplicateStore &store, const std::string &path, const std::string &logFolder,
                        const EngineSwitches &switches) {
    logFormat("Loading dedup file %s", path.c_str());
    startEmptyTable(store);

    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (allocationFails(store, kDefaultNewDigests)) {
            logLine("QP Warning: in allocate memory for MD5");
            return false;
        }
        store.capacity = kDefaultNewDigests;
        logFormat("Allocated %d entries for deduplication", static_cast<int>(store.capacity));
        store.loaded = true;
        return true;
    }

    const std::int64_t blocks = openFileSize(file) / static_cast<std::int64_t>(kStoreRecordSize);
    const std::int64_t capacity = blocks + (switches.mdSize > 0 ? switches.mdSize : kDefaultNewDigests);
    bool allocated = !allocationFails(store, capacity);
    if (allocated) {
        try {
            store.entries.reserve(static_cast<std::size_t>(blocks));
            store.index.reserve(static_cast<std::size_t>(blocks));
        } catch (const std::bad_alloc &) {
            allocated = false;
        }
    }
    if (!allocated) {
        std::fclose(file);
        startEmptyTable(store);
        logLine("QP Warning: in allocate memory for MD5");
        return false;
    }
    store.capacity = capacity;
    logFormat("Allocating %d entries for dedup table", static_cast<int>(capacity));

    // Read in runs of blocks straight into the table. The file may have
    // changed since its size was taken: only what was read counts.
    std::vector<Md5Digest> run(std::min<std::int64_t>(blocks, kReadRun));
    while (static_cast<std::int64_t>(store.entries.size()) < blocks) {
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(blocks - static_cast<std::int64_t>(store.entries.size()), kReadRun));
        const std::size_t got = std::fread(run.data(), kStoreRecordSize, wanted, file);
        store.entries.insert(store.entries.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < wanted)
            break;
    }
    std::fclose(file);
    const std::size_t read = store.entries.size();

    std::size_t reported = read;
    if (hasValidHeader(store.entries)) {
        logFormat("Dup file opened for %s", headerText(store.entries).c_str());
        store.headerWritten = true;
        reported = read - kStoreHeaderSize / kStoreRecordSize;
    } else {
        const std::string saved = logFolder + "corrupt.md5";
        (void)copyFile(path, saved, CreateMode::Replace, kCopyBlock);
        logFormat("QP Info: possible corrupt dup file saved to: %s", saved.c_str());
    }
    logFormat("%d existing dedup entries read", static_cast<int>(reported));

    for (std::size_t i = 0; i < store.entries.size(); ++i) {
        if (switches.traceMd5)
            logFormat("read MD5 hash: %s", digestHex(store.entries[i]).c_str());
        store.index.add(store.entries, static_cast<std::uint32_t>(i));
    }
    store.loaded = true;
    return true;
}

std::optional<std::uint32_t> findDigest(const DuplicateStore &store, const Md5Digest &digest) {
    return store.index.find(store.entries, digest);
}

bool addDigest(DuplicateStore &store, const Md5Digest &digest, const std::string &path, std::string_view mailbox) {
    if (static_cast<std::int64_t>(store.entries.size()) + 1 >= store.capacity) {
        if (!store.fullReported) {
            store.fullReported = true;
            logLine("QP Error: MD5 table limit reached");
        }
        return false;
    }
    store.entries.push_back(digest);
    store.index.add(store.entries, static_cast<std::uint32_t>(store.entries.size() - 1));

    std::FILE *file = std::fopen(path.c_str(), "ab");
    if (!file)
        return true;
    // A record cut short (a job that stopped while writing it) would shift
    // every record after it off the 16-byte blocks the loader reads, and
    // none of them would ever be found. The new records start at the next
    // whole block: the cut one is filled out with zeros (the file is only
    // ever appended to), which makes it a digest no item has.
    bool written = true;
    if (fseeko(file, 0, SEEK_END) == 0) {
        const off_t size = ftello(file);
        const std::size_t cut = size > 0 ? static_cast<std::size_t>(size % kStoreRecordSize) : 0;
        if (cut != 0) {
            const std::string filling(kStoreRecordSize - cut, '\0');
            written = std::fwrite(filling.data(), 1, filling.size(), file) == filling.size();
        }
    }
    if (written && !store.headerWritten) {
        const std::string header = storeHeader(mailbox);
        written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
        store.headerWritten = written;
    }
    if (written && std::fwrite(digest.data(), 1, digest.size(), file) == digest.size())
        ++store.recordsWritten;
    std::fclose(file);
    return true;
}

int msgIsDuplicate(DuplicateStore &store, MessageRecord &record, std::string_view workDir, int mode,
                   std::string_view folder, const EngineSwitches &switches, const EngineGlobals &globals,
                   const std::string &logFolder) {
    store.lastObjectType = record.Fields.ObjectType;
    // Computing the digest alone needs no store: writers that name files by
    // it, and calendar readers that make UIDs from it, use it without /DEDUP.
    if (mode == kDuplicateDigestOnly && (!switches.dedup || store.switchedOff)) {
        const Md5Digest digest = itemDigest(record, workDir, folder, switches);
        std::memcpy(record.Fields.ItemDigest, digest.data(), digest.size());
        return 0;
    }
    if (!switches.dedup || store.switchedOff)
        return 0;
    // The test call loads the table; a record call before any test loads it
    // too, rather than recording into a table that is not there.
    if (!store.loaded && !loadDuplicateStore(store, switches.dedupPath, logFolder, switches)) {
        store.switchedOff = true;
        return 0;
    }

    if (mode == kDuplicateRecord) {
        Md5Digest digest;
        std::memcpy(digest.data(), record.Fields.ItemDigest, digest.size());
        const bool added = addDigest(store, digest, switches.dedupPath, globals.userName);
        if (switches.traceMd5)
            logFormat("debug: return from AddMD5: %d", added ? 0 : 1);
        if (switches.d191)
            return 1;
        if (switches.dedupMode > 0 && record.Fields.RecipientCount < switches.dedupMode) {
            ++store.duplicates;
            return 1;
        }
        return 0;
    }

    const Md5Digest digest = itemDigest(record, workDir, folder, switches);
    std::memcpy(record.Fields.ItemDigest, digest.data(), digest.size());
    if (switches.traceMd5)
        logFormat("debug: MD5 hash for subject=%s, lastname=%s: %s",
                  std::string(qp::record::text(record.Fields.Subject)).c_str(),
                  std::string(qp::record::text(record.Fields.LastName)).c_str(), digestHex(digest).c_str());
    if (mode == kDuplicateDigestOnly || switches.d57)
        return 0;
    const auto entry = findDigest(store, digest);
    if (!entry)
        return 0;
    ++store.duplicates;
    if (switches.d191)
        return 0;
    logFormat("Duplicate found with entry %d", static_cast<int>(*entry) + 1);
    return 1;
}

void terminateDuplicateStore(DuplicateStore &store, const EngineSwitches &switches) {
    if (!store.loaded)
        return;
    if (store.duplicates != 0)
        logFormat(switches.d191 ? "QP Info: Duplicates re-added: %d" : "QP Info: Duplicates skipped (total): %d",
                  store.duplicates);
    startEmptyTable(store);
    logFormat("QP Info: Entries added to Dup File: %d", store.recordsWritten);
}

} // namespace qp::engine
