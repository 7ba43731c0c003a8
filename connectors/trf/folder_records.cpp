// The folder chain and the folder list.
#include "connectors/trf/folder_records.h"

#include <algorithm>
#include <cstring>

#include "connectors/trf/session.h"
#include "platform/ascii.h"
#include "platform/text_buffer.h"
#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::trf {

std::array<std::uint8_t, FolderNameField> sealFolderName(const BlockCipher &cipher, std::string_view name) {
    std::array<std::uint8_t, FolderNameField> field{};
    std::size_t n = utf8CutLength(name, FolderNameLimit);
    std::memcpy(field.data(), name.data(), n);
    cipher.encrypt(field);
    return field;
}

std::string openFolderName(const BlockCipher &cipher, const std::array<std::uint8_t, FolderNameField> &sealed) {
    std::array<std::uint8_t, FolderNameField> field = sealed;
    cipher.decrypt(field);
    auto end = std::find(field.begin(), field.end(), std::uint8_t(0));
    return std::string(field.begin(), end);
}

Status walkFolderChain(const platform::ExclusiveFile &file, const HeaderImage &header, const FolderVisitor &visit) {
    auto size = file.size();
    if (!size)
        return size.status();
    std::uint64_t position = header.firstFolder();
    std::uint64_t earliest = HeaderSize;
    while (position != 0) {
        if (position < earliest || position + FolderRecordSize > *size)
            return Status::failure("the folder chain of " + file.path() + " links to byte " + std::to_string(position) +
                                   ", where no folder record can be");
        std::array<std::uint8_t, FolderRecordSize> bytes{};
        if (Status read = file.readExactAt(position, bytes); !read)
            return read;
        auto record = decodeFolderRecord(bytes);
        if (!record)
            return record.status();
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
        if (header) {
            Status walked = walkFolderChain(*file, *header, [&](std::uint64_t, const FolderRecord &record) {
                if (state.folderList.size() >= FolderListLimit) {
                    com_Log("QP Warning: %s holds more than %zu folders; the rest are not listed",
                            state.filePath.c_str(), FolderListLimit);
                    return false;
                }
                std::int32_t count = static_cast<std::int32_t>(record.itemCount);
                state.folderList.push_back({openFolderName(state.cipher, record.sealedName), count,
                                            static_cast<int>(record.folderClass)});
                state.totalItems += count;
                return true;
            });
            if (!walked)
                com_Log("QP Warning: %s", walked.message().c_str());
        }
        (void)file->close();
        if (state.targetSystem == 0)
            state.folderList.push_back({std::string(AllMessagesFolder),
                                        static_cast<std::int32_t>(std::min<std::int64_t>(state.totalItems, INT32_MAX)),
                                        FolderMail});
    }
    std::stable_sort(state.folderList.begin(), state.folderList.end(),
                     [](const FolderListEntry &a, const FolderListEntry &b) { return compareNoCase(a.name, b.name) < 0; });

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
