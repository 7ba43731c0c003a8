// The folder chain and the folder list.
#include "connectors/trf/folder_records.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/trf/session.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::trf {

// Works on a zeroed local copy of the field, so whatever the cut name does not fill is already the
// NUL and zero padding that openCheckedFolderName later tests for. An empty name seals a field of
// zeros.
std::array<std::uint8_t, FolderNameField> sealFolderName(const BlockCipher &cipher, std::string_view name) {
    std::array<std::uint8_t, FolderNameField> field{};
    std::size_t n = utf8CutLength(name, FolderNameLimit);
    std::memcpy(field.data(), name.data(), n);
    // The padding is enciphered along with the name, so this must come after the copy.
    cipher.encrypt(field);
    return field;
}

// Makes no check: a field without a NUL gives back all its bytes as the name. Use
// openCheckedFolderName where the field may be damaged.
std::string openFolderName(const BlockCipher &cipher, const std::array<std::uint8_t, FolderNameField> &sealed) {
    std::array<std::uint8_t, FolderNameField> field = sealed;
    cipher.decrypt(field);
    auto end = std::find(field.begin(), field.end(), std::uint8_t(0));
    return std::string(field.begin(), end);
}

CheckedFolderName openCheckedFolderName(const BlockCipher &cipher,
                                        const std::array<std::uint8_t, FolderNameField> &sealed) {
    // Decrypting works in place, so the const sealed field is copied first.
    std::array<std::uint8_t, FolderNameField> field = sealed;
    cipher.decrypt(field);
    CheckedFolderName out;
    auto end = std::find(field.begin(), field.end(), std::uint8_t(0));
    out.name.assign(field.begin(), end);
    // The test for a NUL must stand on its own, because all_of over an empty range is true and
    // would accept a field that has none.
    const bool zeroFilled = end != field.end() && std::all_of(end, field.end(), [](std::uint8_t b) { return b == 0; });
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and so
    // below 0x20 where char is signed.
    const bool printable = std::none_of(out.name.begin(), out.name.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    out.readable = zeroFilled && printable;
    return out;
}

std::string folderNameForLog(const CheckedFolderName &name, std::uint64_t position) {
    return name.readable ? name.name : "at byte " + std::to_string(position);
}

bool folderRecordPlausible(const FolderRecord &record, std::uint64_t position, std::uint64_t fileSize) {
    if (record.folderClass > FolderTasks)
        return false;
    // An empty folder must pass this too, so the offset may equal the file size: a record that
    // ends the file can point right behind itself. A zero offset fails, even though FolderWalk
    // still reads such a folder from a default place.
    if (record.firstItem < position + FolderRecordSize || record.firstItem > fileSize)
        return false;
    // Count and last item are both zero or both set: a count of 3 with last item 0 fails, and so
    // does a count of 0 with last item 5000.
    if ((record.itemCount == 0) != (record.lastItem == 0))
        return false;
    // First and last may be equal, as in a folder of one item; the last must leave room for a
    // whole message header.
    if (record.lastItem != 0 && (record.lastItem < record.firstItem || record.lastItem + MessageHeaderSize > fileSize))
        return false;
    // These are the bounds walkFolderChain applies to the link, so the link of a plausible record
    // passes its position check.
    return record.nextFolder == 0 ||
           (record.nextFolder >= position + FolderRecordSize && record.nextFolder + FolderRecordSize <= fileSize);
}

Status walkFolderChain(const platform::ExclusiveFile &file, const HeaderImage &header, const FolderVisitor &visit) {
    auto size = file.size();
    if (!size)
        return size.status();
    std::uint64_t position = header.firstFolder();
    std::uint64_t earliest = HeaderSize;
    while (position != 0) {
        // For the first record the lower bound is the end of the header; after that it is the end
        // of the record just visited.
        if (position < earliest || position + FolderRecordSize > *size)
            return Status::failure("the folder chain of " + file.path() + " links to byte " + std::to_string(position) +
                                   ", where no folder record can be");
        std::array<std::uint8_t, FolderRecordSize> bytes{};
        if (Status read = file.readExactAt(position, bytes); !read)
            return read;
        auto record = decodeFolderRecord(bytes);
        if (!record)
            return record.status();
        // A stop asked for by the visitor counts as success, so the caller cannot tell it from the
        // end of the chain by the status.
        if (!visit(position, *record))
            return Status::success();
        earliest = position + FolderRecordSize;
        position = record->nextFolder;
    }
    return Status::success();
}

void loadFolderList(SessionState &state) {
    state.folderList.clear();
    state.totalItems = 0;
    auto file = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadExisting);
    if (file) {
        auto header = readHeader(*file);
        auto size = file->size();
        bool damaged = false;
        // Shared by the chain walk and the salvage loops, so one limit and one total cover both.
        // Returning false ends the walk without marking the file as damaged.
        auto add = [&](FolderListEntry entry) {
            if (state.folderList.size() >= FolderListLimit) {
                com_Log("QP Warning: %s holds more than %zu folders; the rest are not listed", state.filePath.c_str(),
                        FolderListLimit);
                return false;
            }
            state.totalItems += entry.itemCount;
            state.folderList.push_back(std::move(entry));
            return true;
        };
        if (header && size) {
            Status walked = walkFolderChain(*file, *header, [&](std::uint64_t position, const FolderRecord &record) {
                // A record whose name does not read is damage: it is not
                // listed, and its items are looked for by a scan.
                CheckedFolderName name = openCheckedFolderName(state.cipher, record.sealedName);
                // Bad links alone do not drop a folder: with a readable name it is still listed,
                // and the flag only calls for the scan below.
                if (!name.readable || !folderRecordPlausible(record, position, *size))
                    damaged = true;
                // Returning true goes on to the next record, since this one's link may still be
                // good.
                if (!name.readable)
                    return true;
                return add({name.name,
                            static_cast<std::int32_t>(record.itemCount),
                            static_cast<int>(record.folderClass),
                            position,
                            {}});
            });
            if (!walked) {
                com_Log("QP Warning: %s", walked.message().c_str());
                damaged = true;
            }
        }
        // A reader does not stop at damage: sound folders behind it and
        // the items of damaged ones are found by a scan.
        if (damaged && state.readerRole) {
            // The scan is kept in the session, so a later FolderWalk on the file at the same size
            // reuses it. Its unlinked folders leave out every record its own chain walk reached,
            // so none is listed twice.
            const FileSalvage &salvage = salvageOf(state, *file);
            for (const UnlinkedFolder &folder : salvage.unlinked)
                (void)add({folder.name,
                           static_cast<std::int32_t>(folder.record.itemCount),
                           static_cast<int>(folder.record.folderClass),
                           folder.position,
                           {}});
            // Position 0 tells FolderWalk that there is no record to read and that the items come
            // from the list given here.
            for (const RecoveredFolder &folder : salvage.recovered)
                (void)add(
                    {folder.name, static_cast<std::int32_t>(folder.items.size()), folder.folderClass, 0, folder.items});
        }
        (void)file->close();
        // Pushed directly, not through add, so the folder limit cannot refuse it and the total is
        // not counted twice. The total is capped to fit the entry's 32-bit count.
        if (state.targetSystem == 0)
            state.folderList.push_back({std::string(AllMessagesFolder),
                                        static_cast<std::int32_t>(std::min<std::int64_t>(state.totalItems, INT32_MAX)),
                                        FolderMail});
    }
    // Being stable, the sort keeps folders whose names compare equal in the order they were added:
    // chain first, then unlinked, then recovered.
    std::stable_sort(
        state.folderList.begin(), state.folderList.end(),
        [](const FolderListEntry &a, const FolderListEntry &b) { return compareNoCase(a.name, b.name) < 0; });

    // Runs after the sort, so "first" means first by name: of contact folders "Work" and "home",
    // "home" is taken. A name already set is kept, even over a reload.
    auto firstOfClass = [&](int folderClass, std::string &name) {
        if (!name.empty())
            return;
        for (const auto &entry : state.folderList)
            if (entry.folderClass == folderClass) {
                name = entry.name;
                return;
            }
    };
    firstOfClass(FolderContacts, state.contactFolderName);
    firstOfClass(FolderCalendar, state.calendarFolderName);
    firstOfClass(FolderTasks, state.taskFolderName);
    if (state.contactFolderName.empty())
        state.contactFolderName = "Contacts";
    if (state.calendarFolderName.empty())
        state.calendarFolderName = "Calendar";
    if (state.taskFolderName.empty())
        state.taskFolderName = "Tasks";
    debugLog(state, "contact folder=" + state.contactFolderName + ", calendar folder=" + state.calendarFolderName +
                        ", task folder=" + state.taskFolderName);
}

} // namespace qp::trf
