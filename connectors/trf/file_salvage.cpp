// Scanning a damaged Transport File for what is intact.
#include "connectors/trf/file_salvage.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "base/little_endian.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/item_extent.h"
#include "connectors/trf/item_reader.h"
#include "connectors/trf/session.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::trf {

namespace {

// Bytes read at a time while looking for the next item signature.
constexpr std::size_t SearchWindow = 64 * 1024;

struct ScannedItem {
    std::uint64_t end = 0;
    std::uint32_t nextItem = 0;
};

struct ScannedRecord {
    std::uint64_t position = 0;
    FolderRecord record;
    CheckedFolderName name;
    bool plausible = false;
    bool sound() const { return plausible && name.readable; }
};

class FileScan {
public:
    FileScan(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t size)
        : state_(state), file_(file), size_(size) {}

    void run() {
        std::uint64_t position = HeaderSize;
        while (position < size_) {
            std::string what;
            if (signatureAt(position)) {
                ItemExtent extent = measureStoredItem(file_, position, size_);
                if (extent.fault == ItemExtentFault::None) {
                    items[position] = {extent.end, extent.nextItem};
                    position = extent.end;
                    continue;
                }
                what = "an item that does not read whole: " + extent.reason;
            } else if (auto record = recordAt(position)) {
                if (!record->sound())
                    damaged.push_back({position, position + FolderRecordSize - 1,
                                       record->name.readable ? "a folder record whose links are damaged"
                                                             : "a folder record whose name is damaged"});
                records.push_back(*record);
                position += FolderRecordSize;
                continue;
            } else if (position + FolderRecordSize <= size_ && wholeStructureAt(position + FolderRecordSize)) {
                // Exactly a record's length of bytes that read as nothing,
                // with a whole structure behind: a folder record destroyed.
                damaged.push_back({position, position + FolderRecordSize - 1, "a folder record that does not read"});
                position += FolderRecordSize;
                continue;
            } else {
                what = "bytes that are neither an item nor a folder record";
            }
            const std::uint64_t resumed = resumeAfterDamage(position);
            damaged.push_back({position, resumed - 1, what});
            position = resumed;
        }
    }

    std::unordered_map<std::uint64_t, ScannedItem> items;
    std::vector<ScannedRecord> records;
    std::vector<DamagedRange> damaged;

private:
    bool signatureAt(std::uint64_t position) const {
        std::array<std::uint8_t, MessageSignature.size()> bytes{};
        if (position + bytes.size() > size_ || !file_.readExactAt(position, bytes))
            return false;
        return std::equal(MessageSignature.begin(), MessageSignature.end(), bytes.begin());
    }

    // A folder record at `position`: one whose plain fields or whose name
    // read as a writer leaves them (so a record with one of the two damaged
    // is still known as a record).
    std::optional<ScannedRecord> recordAt(std::uint64_t position) const {
        std::array<std::uint8_t, FolderRecordSize> bytes{};
        if (position + FolderRecordSize > size_ || !file_.readExactAt(position, bytes))
            return std::nullopt;
        auto record = decodeFolderRecord(bytes);
        if (!record)
            return std::nullopt;
        ScannedRecord scanned{position, *record, openCheckedFolderName(state_.cipher, record->sealedName),
                              folderRecordPlausible(*record, position, size_)};
        if (!scanned.plausible && !scanned.name.readable)
            return std::nullopt;
        return scanned;
    }

    bool wholeItemAt(std::uint64_t position) const {
        return signatureAt(position) && measureStoredItem(file_, position, size_).fault == ItemExtentFault::None;
    }

    bool wholeStructureAt(std::uint64_t position) const {
        if (position == size_)
            return true;
        if (wholeItemAt(position))
            return true;
        auto record = recordAt(position);
        return record && record->sound();
    }

    // Where whole structures start again after damage at `from`: the next
    // whole item (or the sound folder record right in front of it), else the
    // end of the file.
    std::uint64_t resumeAfterDamage(std::uint64_t from) const {
        std::uint64_t search = from + 1;
        for (;;) {
            std::optional<std::uint64_t> found = nextSignature(search);
            if (!found)
                return size_;
            if (wholeItemAt(*found)) {
                // A new folder's first item follows its record.
                if (*found >= from + FolderRecordSize) {
                    auto record = recordAt(*found - FolderRecordSize);
                    if (record && record->sound())
                        return *found - FolderRecordSize;
                }
                return *found;
            }
            search = *found + 1;
        }
    }

    std::optional<std::uint64_t> nextSignature(std::uint64_t from) const {
        std::vector<std::uint8_t> window(SearchWindow);
        const std::size_t overlap = MessageSignature.size() - 1;
        for (std::uint64_t at = from; at < size_;) {
            auto got = file_.readAt(at, window);
            if (!got || *got < MessageSignature.size())
                return std::nullopt;
            auto begin = window.begin(), end = window.begin() + static_cast<std::ptrdiff_t>(*got);
            auto hit = std::search(begin, end, MessageSignature.begin(), MessageSignature.end());
            if (hit != end)
                return at + static_cast<std::uint64_t>(hit - begin);
            if (*got < window.size())
                return std::nullopt;
            at += *got - overlap;
        }
        return std::nullopt;
    }

    SessionState &state_;
    const platform::ExclusiveFile &file_;
    std::uint64_t size_;
};

// Walks a listed folder's chain as the reader does (from its first item, or
// from right after the header and one record when a counted folder has
// none; for a folder that counts items, each link forward and onto an item
// signature, past the count while the links go on) and notes every item on
// it.
void markChain(const platform::ExclusiveFile &file, std::uint64_t size, const ScannedRecord &folder,
               std::unordered_set<std::uint64_t> &reached) {
    std::uint64_t position = folder.record.firstItem, after = folder.position;
    if (position == 0 && folder.record.itemCount > 0) {
        position = FallbackFirstItemOffset;
        after = 0;
    }
    if (folder.record.itemCount == 0)
        return;
    for (;;) {
        if (position <= after || position + MessageHeaderSize > size)
            return;
        std::array<std::uint8_t, MessageHeaderSize> bytes{};
        if (!file.readExactAt(position, bytes))
            return;
        auto header = decodeMessageHeader(bytes);
        if (!header)
            return;
        reached.insert(position);
        if (header->nextItem == 0)
            return;
        after = position;
        position = header->nextItem;
    }
}

int folderClassOfObject(std::optional<int> objectType) {
    if (!objectType || *objectType < FolderMail || *objectType > FolderTasks)
        return FolderMail;
    return *objectType;
}

FileSalvage scanFile(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t size) {
    FileScan scan(state, file, size);
    scan.run();
    FileSalvage out;
    out.path = state.filePath;
    out.size = size;
    out.damaged = scan.damaged;

    // Every record whose name reads is a folder the reader lists: those the
    // folder chain reaches and those the scan found behind a break.
    std::map<std::uint64_t, ScannedRecord> listed;
    for (const ScannedRecord &record : scan.records)
        if (record.name.readable)
            listed[record.position] = record;
    std::set<std::uint64_t> chained;
    if (auto header = readHeader(file))
        (void)walkFolderChain(file, *header, [&](std::uint64_t position, const FolderRecord &record) {
            chained.insert(position);
            ScannedRecord scanned{position, record, openCheckedFolderName(state.cipher, record.sealedName),
                                  folderRecordPlausible(record, position, size)};
            if (scanned.name.readable)
                listed.emplace(position, scanned);
            return true;
        });
    std::unordered_set<std::uint64_t> reached;
    for (const auto &[position, record] : listed) {
        markChain(file, size, record, reached);
        if (!chained.count(position))
            out.unlinked.push_back({position, record.record, record.name.name});
    }

    // The whole items no listed folder's chain reaches, in chains of their
    // own links.
    std::set<std::uint64_t> orphans;
    for (const auto &[position, item] : scan.items)
        if (!reached.count(position))
            orphans.insert(position);
    std::unordered_set<std::uint64_t> linkedTo;
    for (std::uint64_t position : orphans) {
        const std::uint32_t next = scan.items[position].nextItem;
        if (next > position && orphans.count(next))
            linkedTo.insert(next);
    }
    std::unordered_set<std::uint64_t> taken;
    for (std::uint64_t head : orphans) {
        if (linkedTo.count(head) || taken.count(head))
            continue;
        std::vector<std::uint64_t> chain;
        for (std::uint64_t position = head; orphans.count(position) && !taken.count(position);) {
            chain.push_back(position);
            taken.insert(position);
            const std::uint32_t next = scan.items[position].nextItem;
            if (next <= position)
                break;
            position = next;
        }
        out.recoveredItems += static_cast<int>(chain.size());

        // Whose items they are: the folder whose record names one of them as
        // its last item, else the folder whose record lies right in front of
        // the first of them (where a new folder's first item goes).
        const ScannedRecord *owner = nullptr;
        for (const auto &[position, record] : listed)
            if (record.record.lastItem != 0 &&
                std::find(chain.begin(), chain.end(), record.record.lastItem) != chain.end())
                owner = &record;
        if (!owner && head >= HeaderSize + FolderRecordSize) {
            auto found = listed.find(head - FolderRecordSize);
            if (found != listed.end())
                owner = &found->second;
        }
        if (owner) {
            auto &items = out.continuations[owner->position];
            items.insert(items.end(), chain.begin(), chain.end());
            continue;
        }
        const int folderClass = folderClassOfObject(readStoredObjectType(state, file, head));
        auto folder = std::find_if(out.recovered.begin(), out.recovered.end(),
                                   [&](const RecoveredFolder &f) { return f.folderClass == folderClass; });
        if (folder == out.recovered.end()) {
            out.recovered.push_back(RecoveredFolder{std::string(RecoveredItemsFolder), folderClass, {}});
            folder = std::prev(out.recovered.end());
        }
        folder->items.insert(folder->items.end(), chain.begin(), chain.end());
    }
    return out;
}

void logFindings(const FileSalvage &salvage) {
    const char *path = salvage.path.c_str();
    for (const DamagedRange &range : salvage.damaged)
        com_Log("QP Warning: %s is damaged at bytes %llu-%llu: %s", path, static_cast<unsigned long long>(range.first),
                static_cast<unsigned long long>(range.last), range.what.c_str());
    for (const UnlinkedFolder &folder : salvage.unlinked)
        com_Log("QP Warning: %s: folder %s is found behind the damage", path, folder.name.c_str());
    for (const RecoveredFolder &folder : salvage.recovered)
        com_Log("QP Warning: %s: %zu items whose folder record is damaged are handed on in folder %s", path,
                folder.items.size(), folder.name.c_str());
    if (!salvage.damaged.empty())
        com_Log("QP Warning: %s: %d intact items were recovered by their item headers", path, salvage.recoveredItems);
}

} // namespace

bool hasSalvage(const SessionState &state, const std::string &path, std::uint64_t size) {
    return state.salvage && state.salvage->path == path && state.salvage->size == size;
}

const FileSalvage &salvageOf(SessionState &state, const platform::ExclusiveFile &file) {
    auto size = file.size();
    const std::uint64_t length = size ? *size : 0;
    if (!hasSalvage(state, state.filePath, length)) {
        state.salvage = scanFile(state, file, length);
        logFindings(*state.salvage);
    }
    return *state.salvage;
}

} // namespace qp::trf
