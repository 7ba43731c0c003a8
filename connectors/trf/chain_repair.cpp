// Mending a Transport File's folder records and end before appending.
#include "connectors/trf/chain_repair.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "connectors/trf/folder_records.h"
#include "connectors/trf/item_extent.h"
#include "connectors/trf/session.h"
#include "qp/com_log.h"

namespace qp::trf {

namespace {

struct ChainLink {
    std::uint64_t position = 0;
    std::uint32_t nextItem = 0;
};

// One folder record and the item chain found behind it.
struct FolderOnDisk {
    std::uint64_t position = 0;
    FolderRecord record;
    std::vector<ChainLink> chain;
    bool brokenLink = false; // the chain ended on a link that leads to no item
    bool walked = false;     // the chain was followed (else the record stays as it is)
};

// Reads the item header at `position`: its next offset when the position
// can hold an item of the chain (after `after`, inside the file) and the
// signature is there.
std::optional<std::uint32_t> chainItemAt(const platform::ExclusiveFile &file, std::uint64_t fileSize,
                                         std::uint64_t position, std::uint64_t after) {
    if (position <= after || position < HeaderSize || position + MessageHeaderSize > fileSize)
        return std::nullopt;
    std::array<std::uint8_t, MessageHeaderSize> bytes{};
    if (!file.readExactAt(position, bytes))
        return std::nullopt;
    auto header = decodeMessageHeader(bytes);
    if (!header)
        return std::nullopt;
    return header->nextItem;
}

// Follows the chain from `first`; every link must lead forward, so the walk
// ends. Calls `seen` for each item position.
template <typename Seen>
void followChain(const platform::ExclusiveFile &file, std::uint64_t fileSize, FolderOnDisk &folder, std::uint64_t first,
                 Seen seen) {
    folder.walked = true;
    std::uint64_t position = first, after = folder.position;
    for (;;) {
        auto next = chainItemAt(file, fileSize, position, after);
        if (!next) {
            folder.brokenLink = !folder.chain.empty() || first != 0;
            return;
        }
        folder.chain.push_back({position, *next});
        seen(position);
        if (*next == 0)
            return;
        after = position;
        position = *next;
    }
}

bool chainHolds(const FolderOnDisk &folder, std::uint64_t position) {
    return std::any_of(folder.chain.begin(), folder.chain.end(),
                       [&](const ChainLink &link) { return link.position == position; });
}

// Where a run of whole structures that starts at `from` ends in an
// unfinished one that the file ends inside of: its position, else nothing
// (the end is whole, or holds bytes that are no structure at all, which
// are left alone).
std::optional<std::uint64_t> unfinishedTail(const platform::ExclusiveFile &file, std::uint64_t from,
                                            std::uint64_t fileSize) {
    std::uint64_t position = from;
    while (position < fileSize) {
        std::array<std::uint8_t, FolderRecordSize> bytes{};
        const std::size_t left = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize - position, bytes.size()));
        if (!file.readExactAt(position, std::span(bytes).first(left)))
            return std::nullopt;
        const std::size_t compared = std::min(left, MessageSignature.size());
        if (std::equal(MessageSignature.begin(), MessageSignature.begin() + static_cast<std::ptrdiff_t>(compared),
                       bytes.begin())) {
            ItemExtent extent = measureStoredItem(file, position, fileSize);
            if (extent.fault == ItemExtentFault::PastEnd)
                return position;
            if (extent.fault != ItemExtentFault::None)
                return std::nullopt;
            position = extent.end;
            continue;
        }
        if (left < FolderRecordSize)
            return position; // too short for any structure but an item, and it is none
        auto record = decodeFolderRecord(bytes);
        if (!record || !folderRecordPlausible(*record, position, fileSize))
            return std::nullopt;
        position += FolderRecordSize;
    }
    return std::nullopt;
}

} // namespace

Status repairForAppending(SessionState &state, platform::ExclusiveFile &file, const HeaderImage &header) {
    auto size = file.size();
    if (!size)
        return size.status();
    const std::uint64_t fileSize = *size;
    const std::string &path = state.filePath;

    std::vector<FolderOnDisk> folders;
    Status walked = walkFolderChain(file, header, [&](std::uint64_t position, const FolderRecord &record) {
        folders.push_back({position, record, {}, false, false});
        return true;
    });
    if (!walked)
        return walked;

    // A record that says "no items" keeps its first-item offset at the
    // position right after itself. Items there are its own only when the
    // run that made the record stopped before it could count them; they may
    // as well be another folder's, appended after this folder was closed
    // empty. So they are taken only when no other chain holds them.
    std::vector<std::uint64_t> unclaimed;
    auto isEmpty = [](const FolderOnDisk &f) { return f.record.itemCount == 0 && f.record.lastItem == 0; };
    for (const FolderOnDisk &folder : folders)
        if (isEmpty(folder) && folder.record.firstItem == folder.position + FolderRecordSize &&
            chainItemAt(file, fileSize, folder.record.firstItem, folder.position))
            unclaimed.push_back(folder.record.firstItem);
    auto claim = [&](std::uint64_t position) {
        unclaimed.erase(std::remove(unclaimed.begin(), unclaimed.end(), position), unclaimed.end());
    };
    for (FolderOnDisk &folder : folders)
        if (!isEmpty(folder) && folder.record.firstItem != 0)
            followChain(file, fileSize, folder, folder.record.firstItem, claim);
    for (FolderOnDisk &folder : folders)
        if (isEmpty(folder) &&
            std::find(unclaimed.begin(), unclaimed.end(), folder.record.firstItem) != unclaimed.end())
            followChain(file, fileSize, folder, folder.record.firstItem, [](std::uint64_t) {});

    std::uint64_t wholeEnd = HeaderSize;
    for (FolderOnDisk &folder : folders) {
        wholeEnd = std::max(wholeEnd, folder.position + FolderRecordSize);
        const std::string name =
            folderNameForLog(openCheckedFolderName(state.cipher, folder.record.sealedName), folder.position);
        // A chain that breaks before the item the record names as its last
        // is damage, not an interrupted run: the record stays, so that no
        // item behind the break is cut off, and the reader finds them.
        const bool reachesRecord = folder.record.lastItem == 0 || chainHolds(folder, folder.record.lastItem);
        if (!folder.walked || !reachesRecord) {
            if (folder.walked)
                com_Log("QP Warning: the item chain of folder %s in %s is damaged; its record is left as it is",
                        name.c_str(), path.c_str());
            if (folder.record.lastItem != 0) {
                ItemExtent extent = measureStoredItem(file, folder.record.lastItem, fileSize);
                if (extent.fault == ItemExtentFault::None)
                    wholeEnd = std::max(wholeEnd, extent.end);
            }
            continue;
        }

        // The last item may be the one that was being written.
        bool resetNext = folder.brokenLink;
        while (!folder.chain.empty()) {
            ItemExtent extent = measureStoredItem(file, folder.chain.back().position, fileSize);
            if (extent.fault != ItemExtentFault::PastEnd) {
                if (extent.fault == ItemExtentFault::None)
                    wholeEnd = std::max(wholeEnd, extent.end);
                break;
            }
            folder.chain.pop_back();
            resetNext = true;
        }
        if (!folder.chain.empty() && (resetNext || folder.chain.back().nextItem != 0)) {
            const std::uint64_t last = folder.chain.back().position;
            std::array<std::uint8_t, MessageHeaderSize> bytes{};
            if (Status read = file.readExactAt(last, bytes); !read)
                return read;
            auto lastHeader = decodeMessageHeader(bytes);
            if (!lastHeader)
                return lastHeader.status();
            lastHeader->nextItem = 0;
            if (Status written = file.writeAt(last, encodeMessageHeader(*lastHeader)); !written)
                return written;
        }

        FolderRecord mended = folder.record;
        mended.itemCount = static_cast<std::uint32_t>(folder.chain.size());
        mended.lastItem = folder.chain.empty() ? 0 : static_cast<std::uint32_t>(folder.chain.back().position);
        if (!folder.chain.empty())
            mended.firstItem = static_cast<std::uint32_t>(folder.chain.front().position);
        if (mended.itemCount == folder.record.itemCount && mended.lastItem == folder.record.lastItem &&
            mended.firstItem == folder.record.firstItem)
            continue;
        if (Status written = file.writeAt(folder.position, encodeFolderRecord(mended)); !written)
            return written;
        com_Log("QP Warning: folder %s in %s: its record counted %u items, its item chain holds %u; the record is "
                "mended",
                name.c_str(), path.c_str(), folder.record.itemCount, mended.itemCount);
    }

    if (auto cut = unfinishedTail(file, wholeEnd, fileSize)) {
        if (Status truncated = file.truncate(*cut); !truncated)
            return truncated;
        com_Log("QP Warning: %s: bytes %llu-%llu hold an item or folder record that an interrupted run did not "
                "finish; they are removed",
                path.c_str(), static_cast<unsigned long long>(*cut), static_cast<unsigned long long>(fileSize - 1));
    }
    return Status::success();
}

} // namespace qp::trf
