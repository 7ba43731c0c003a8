// The walk along the items of one folder of the session's file, shared by
// the reader and the viewer.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "connectors/trf/file_salvage.h"
#include "connectors/trf/item_reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/trf_format.h"
#include "platform/exclusive_file.h"
#include "qp/com_log.h"

namespace qp::trf {

// One folder of the file open for reading, and the walk along its items.
// Items are only ever appended, so each link must lead forward and stay
// inside the file: a link that does not ends the walk of the chain, which
// also ends any loop a damaged file could make. Where the chain breaks (a
// link or an item header that does not read, or fewer items than the
// record counts), the items behind the break are found by a scan of the
// file (file_salvage.h) and read in turn; a folder of recovered items is
// read from the scan alone.
class FolderWalk {
public:
    // Opens the session's file and the folder's record; nothing when the
    // file cannot be opened or the record is not there.
    static std::optional<FolderWalk> open(SessionState &state, const FolderListEntry &entry) {
        auto file = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadExisting);
        if (!file) {
            com_Log("QP Error: cannot open %s: %s", state.filePath.c_str(), file.message().c_str());
            return std::nullopt;
        }
        auto size = file->size();
        auto header = readHeader(*file);
        if (!size || !header) {
            com_Log("QP Error: cannot read %s: %s", state.filePath.c_str(),
                    (!size ? size.status() : header.status()).message().c_str());
            return std::nullopt;
        }
        FolderWalk walk(state, std::move(*file), *size, entry);
        if (entry.recordPosition == 0) {
            if (entry.recoveredItems.empty()) {
                com_Log("QP Warning: folder %s is not in %s", entry.name.c_str(), state.filePath.c_str());
                return std::nullopt;
            }
            walk.queue_.assign(entry.recoveredItems.begin(), entry.recoveredItems.end());
            walk.count_ = static_cast<std::uint32_t>(entry.recoveredItems.size());
            walk.chainDone_ = true;
            return walk;
        }
        std::array<std::uint8_t, FolderRecordSize> bytes{};
        auto record = entry.recordPosition >= HeaderSize && walk.file_.readExactAt(entry.recordPosition, bytes)
                          ? decodeFolderRecord(bytes)
                          : Result<FolderRecord>::failure("no record");
        if (!record) {
            com_Log("QP Warning: folder %s is not in %s", entry.name.c_str(), state.filePath.c_str());
            return std::nullopt;
        }
        walk.record_ = *record;
        walk.count_ = record->itemCount;
        walk.offset_ = walk.firstItem();
        walk.chainDone_ = walk.count_ == 0;
        if (walk.chainDone_)
            walk.takeContinuation(false);
        return walk;
    }

    std::uint32_t count() const { return count_; }
    const platform::ExclusiveFile &file() const { return file_; }

    // The offset of the next item to read; nothing once the folder is done.
    std::optional<std::uint64_t> next() {
        if (!chainDone_)
            return offset_;
        if (queue_.empty())
            return std::nullopt;
        std::uint64_t offset = queue_.front();
        queue_.pop_front();
        return offset;
    }

    // What reading the item at `offset` (the last next()) gave.
    void itemRead(std::uint64_t offset, const ItemRead &read) {
        // An item that does not read is damage: the scan names where.
        if (!read.read)
            (void)salvageOf(*state_, file_);
        if (chainDone_)
            return;
        ++readInChain_;
        const bool linksOn = read.signatureRead && read.nextItem > offset && read.nextItem + MessageHeaderSize <= size_;
        if (readInChain_ >= count_) {
            // A run that stopped before it counted its last items leaves
            // them linked behind the counted ones; they are read too.
            if (read.signatureRead && read.nextItem != 0 && linksOn) {
                if (readInChain_ == count_)
                    com_Log("QP Warning: the item chain of folder %s goes on past the %u items its record counts "
                            "(a run that stopped before it counted them); the items behind are read too",
                            entry_.name.c_str(), count_);
                offset_ = read.nextItem;
                return;
            }
            chainDone_ = true;
            takeContinuation(false);
            return;
        }
        if (linksOn) {
            offset_ = read.nextItem;
            return;
        }
        // A count that the file could not hold is damage of the folder
        // record, not a number of missing items: it is not shown as one.
        if (count_ > size_ / MessageHeaderSize)
            com_Log("QP Warning: the folder record's item count is damaged; reading on (folder %s)",
                    entry_.name.c_str());
        else
            com_Log("QP Warning: the items of folder %s end %u items early (possible corruption)", entry_.name.c_str(),
                    count_ - readInChain_);
        chainDone_ = true;
        takeContinuation(true);
    }

private:
    FolderWalk(SessionState &state, platform::ExclusiveFile file, std::uint64_t size, const FolderListEntry &entry)
        : state_(&state), file_(std::move(file)), size_(size), entry_(entry) {}

    // The first item's offset; a folder holding items without one is read
    // from right after the header and a first folder record.
    std::uint64_t firstItem() const {
        if (record_.firstItem == 0 && record_.itemCount > 0) {
            com_Log("QP Warning: cannot locate first message (possible corruption), using default location");
            return FallbackFirstItemOffset;
        }
        return record_.firstItem;
    }

    // Once the chain is done: the items a scan found behind its break. After
    // a break the scan is made; else it is used when damage elsewhere made
    // one already.
    void takeContinuation(bool broken) {
        if (!broken && !hasSalvage(*state_, state_->filePath, size_))
            return;
        const FileSalvage &salvage = salvageOf(*state_, file_);
        auto found = salvage.continuations.find(entry_.recordPosition);
        if (found == salvage.continuations.end()) {
            if (broken)
                com_Log("QP Warning: no further items of folder %s are found behind the damage", entry_.name.c_str());
            return;
        }
        com_Log("QP Warning: %zu items of folder %s are found behind the damage by their item headers",
                found->second.size(), entry_.name.c_str());
        queue_.insert(queue_.end(), found->second.begin(), found->second.end());
    }

    SessionState *state_;
    platform::ExclusiveFile file_;
    std::uint64_t size_ = 0;
    FolderListEntry entry_;
    FolderRecord record_;
    std::uint32_t count_ = 0;
    std::uint32_t readInChain_ = 0;
    std::uint64_t offset_ = 0;
    bool chainDone_ = false;
    std::deque<std::uint64_t> queue_;
};

} // namespace qp::trf
