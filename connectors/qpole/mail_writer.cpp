// The Outlook Express mail writer.
#include "connectors/qpole/mail_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/system_reason.h"
#include "platform/codepage.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"
#include "toolkit/message_builder.h"

namespace qp::qpole {

namespace {

// The builder's boundary seed for the messages this connector writes.
constexpr const char *kBoundarySeed = MigratedMarkerBoundary "/00";
// The store takes no source of 4 GB or more.
constexpr std::uint64_t kMaxSourceBytes = 0xFFFFFFFFull;

std::string subjectOf(const MessageRecord &record) { return std::string(record::text(record.Fields.Subject)); }

int itemFailed(const MessageRecord &record, const std::string &why) {
    com_Log("QP Warning: %s; the message \"%s\" is not written", why.c_str(), subjectOf(record).c_str());
    return WriteMsgItemFailed;
}

// The levels of a folder path: split at '^', empty ones skipped.
std::vector<std::string> levelsOf(const std::string &path) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('^', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            levels.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

// The store's name of a level: its UTF-16 form, "N/A" for a text that is no
// UTF-8.
std::u16string levelName(const std::string &level) {
    if (!platform::isValidUtf8(level)) {
        com_Log("QP Warning: the folder name %s is not UTF-8 text; it is created as N/A", level.c_str());
        return u"N/A";
    }
    return platform::utf8ToUtf16(level);
}

// The Message-ID of a built message (its header block, continuation lines
// joined, blanks around it trimmed); empty when it has none.
std::string messageIdOf(const std::string &text) {
    std::size_t at = 0;
    std::string value;
    bool inField = false;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        if (inField && (line.front() == ' ' || line.front() == '\t')) {
            value += line;
        } else if (inField) {
            break;
        } else if (startsWithNoCase(line, "Message-ID:")) {
            value = line.substr(11);
            inField = true;
        }
        at = end + 1;
    }
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// The whole source of a stored message when it is `size` bytes long; nullopt
// when it is of another size or cannot be read.
std::optional<std::string> sourceOfSize(oestore::Message &message, std::size_t size) {
    std::string bytes;
    for (;;) {
        auto chunk = message.sourceChunk();
        if (!chunk.ok())
            return std::nullopt;
        if (chunk->empty())
            break;
        if (bytes.size() + chunk->size() > size)
            return std::nullopt;
        for (char16_t unit : *chunk)
            bytes += static_cast<char>(unit);
    }
    if (bytes.size() != size)
        return std::nullopt;
    return bytes;
}

// Under /DEDUP, for a folder's first item of the job: whether the folder
// holds the message already (the same Message-ID and size), as a run that
// stopped after its commit leaves it. A second copy, which a stopped
// re-filing leaves beside the first, is deleted.
bool heldFromEarlierRun(OleState &state, oestore::Folder &folder, const std::string &text,
                        const MessageRecord &record) {
    const std::string messageId = messageIdOf(text);
    if (messageId.empty())
        return false;
    std::vector<oestore::Message> copies;
    for (auto message = folder.firstMessage();; message = folder.nextMessage()) {
        if (!message.ok()) {
            com_Log("QP Warning: the folder %s cannot be searched for the message \"%s\": %s",
                    state.Mail.FolderName.c_str(), subjectOf(record).c_str(), message.message().c_str());
            return false;
        }
        if (!*message)
            break;
        const std::optional<std::string> source = sourceOfSize(**message, text.size());
        if (source && messageIdOf(*source) == messageId)
            copies.push_back(**message);
    }
    if (copies.empty())
        return false;
    for (std::size_t i = 0; i + 1 < copies.size(); ++i) {
        auto removed = copies[i].remove(1);
        if (!removed.ok() || !*removed)
            com_Log("QP Warning: Error Delete: the second copy of \"%s\" in %s stays: %s", subjectOf(record).c_str(),
                    state.Mail.FolderName.c_str(), removed.ok() ? "not deleted" : removed.message().c_str());
    }
    com_Log("QP Info: the message \"%s\" %s is in %s from an earlier run already", subjectOf(record).c_str(),
            messageId.c_str(), state.Mail.FolderName.c_str());
    return true;
}

// Builds the item into the work file and reads it back whole; nullopt after
// a warning when that fails. The work file is gone afterwards.
std::optional<std::string> buildMessage(OleState &state, const std::string &workDir, MessageRecord &record,
                                        const std::string &writeText) {
    const std::string path = workDir + kOeMessageWorkFile;
    {
        FileHandle file = openFile(path, "wb");
        if (!file) {
            const int error = errno;
            com_Log("QP Warning: unable to open %s: %s", path.c_str(), systemReason(error).c_str());
            return std::nullopt;
        }
        // This writer never writes text parts beside an HTML part.
        state.toolkit.settings.TextWithHtml = false;
        toolkit::writeMessage(state.toolkit, record, file.get(), kBoundarySeed, workDir, writeText);
        const bool failed = std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0;
        const int error = failed ? errno : 0;
        if (std::fclose(file.release()) != 0 || failed) {
            com_Log("QP Warning: the message could not be built in %s: %s", path.c_str(),
                    systemReason(error ? error : errno).c_str());
            std::remove(path.c_str());
            return std::nullopt;
        }
    }
    std::optional<std::string> text;
    FileHandle file = openFile(path, "rb");
    if (!file) {
        com_Log("QP Warning: Error CreateFile %s: %s", path.c_str(), systemReason(errno).c_str());
        std::remove(path.c_str());
        return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    std::size_t n;
    bool tooLong = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        if (bytes.size() + n > kMaxSourceBytes) {
            tooLong = true;
            break;
        }
        bytes.append(chunk, n);
    }
    if (tooLong)
        com_Log("QP Warning: Error File too long: %s", path.c_str());
    else if (std::ferror(file.get()))
        com_Log("QP Warning: Error ReadFile %s: %s", path.c_str(), systemReason(errno).c_str());
    else
        text = std::move(bytes);
    file.reset();
    std::remove(path.c_str());
    return text;
}

// The "ANSI" text of the store: one UTF-16 unit per byte.
std::u16string unitsOf(const std::string &bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (char byte : bytes)
        units += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return units;
}

// Files the committed message again: a clone in the target folder,
// committed, then the first copy deleted. Failures keep the message where
// it is, with a warning.
void refile(OleState &state, oestore::Message &message, const MessageRecord &record) {
    auto copy = message.clone(state.Mail.TargetFolderId);
    if (!copy.ok()) {
        com_Log("QP Warning: Error Clone of \"%s\": %s", subjectOf(record).c_str(), copy.message().c_str());
        return;
    }
    auto committed = copy->commit();
    if (!committed.ok() || !*committed) {
        com_Log("QP Warning: Error Commit (2) of \"%s\": %s", subjectOf(record).c_str(),
                committed.ok() ? "not done" : committed.message().c_str());
        return;
    }
    auto removed = message.remove(1);
    if (!removed.ok() || !*removed)
        com_Log("QP Warning: Error Delete of \"%s\": %s", subjectOf(record).c_str(),
                removed.ok() ? "not done" : removed.message().c_str());
}

} // namespace

bool CreateOEFolder(OleState &state, const std::string &path) {
    MailTarget &mail = state.Mail;
    if (state.switches.debug)
        com_Log("debug: at CreateOEFolder: %s", path.c_str());
    mail.TargetFolderId = mail.ParentFolderId;
    if (path.size() > kMaxOeFolderPath) {
        com_Log("QP Warning: the folder path %s is longer than %zu bytes; it is not created", path.c_str(),
                kMaxOeFolderPath);
        return false;
    }
    std::vector<std::u16string> names;
    for (const std::string &level : levelsOf(path)) {
        names.push_back(levelName(level));
        if (names.back().size() > kMaxOeFolderLevel) {
            com_Log("QP Warning: the folder name %s in %s is longer than %zu characters; the path is not created",
                    level.c_str(), path.c_str(), kMaxOeFolderLevel);
            return false;
        }
    }
    if (!state.FolderManager) {
        com_Log("QP Warning: CreateFolder %s: the Outlook Express store is not open", path.c_str());
        return false;
    }
    int parent = mail.ParentFolderId;
    for (const std::u16string &name : names) {
        if (state.switches.debug)
            com_Log("debug: at FolderManager CreateFolder");
        auto id = state.FolderManager->createFolder(parent, name);
        if (!id.ok()) {
            com_Log("QP Warning: CreateFolder %s in %s: %s", platform::utf16ToUtf8(name).c_str(), path.c_str(),
                    id.message().c_str());
            mail.TargetFolderId = parent;
            return false;
        }
        parent = *id;
    }
    mail.TargetFolderId = parent;
    if (state.switches.debug)
        com_Log("debug: end, CreateOEFolder");
    return true;
}

int InitMailWrite(OleState &state, const MessageRecord *record, const std::string &folderName) {
    MailTarget &mail = state.Mail;
    const std::string groupFolder = record ? std::string(record::text(record->Fields.GroupFolder)) : std::string();
    if (state.switches.debug)
        com_Log("debug: at InitWrite, FolderName=%s, gRootFolderCreated=%d, GroupFolder=%s", folderName.c_str(),
                mail.RootFolderCreated ? 1 : 0, groupFolder.c_str());
    mail.FolderName = folderName;
    mail.FirstItemDone = false;
    mail.TargetReady = false;
    if (!mail.RootFolderCreated && !equalsNoCase(groupFolder, "root")) {
        // The group folder goes under the store's top; a group folder that
        // cannot be created is tried again for the next folder, and this
        // folder's items are not filed elsewhere.
        mail.ParentFolderId = oestore::kRootFolderId;
        if (!CreateOEFolder(state, groupFolder)) {
            com_Log("QP Warning: the group folder %s could not be created; the items of %s are not written",
                    groupFolder.c_str(), folderName.c_str());
            mail.TargetFolderId = oestore::kRootFolderId;
            return 0;
        }
        mail.RootFolderCreated = true;
        mail.ParentFolderId = mail.TargetFolderId;
    }
    mail.TargetReady = CreateOEFolder(state, folderName);
    return 0;
}

int WriteOeMessage(OleState &state, const std::string &workDir, MessageRecord &record, const std::string &writeText) {
    MailTarget &mail = state.Mail;
    if (!mail.TargetReady)
        return itemFailed(record, "the folder " + mail.FolderName + " could not be created");
    if (!state.FolderManager)
        return itemFailed(record, "the Outlook Express store is not open");
    auto folder = state.FolderManager->folderById(mail.TargetFolderId);
    if (!folder.ok())
        return itemFailed(record, "Error GetFolder: " + folder.message());
    const std::optional<std::string> text = buildMessage(state, workDir, record, writeText);
    if (!text)
        return itemFailed(record, "the message could not be built");
    const bool firstItem = !mail.FirstItemDone;
    mail.FirstItemDone = true;
    if (firstItem && state.switches.dedup && heldFromEarlierRun(state, *folder, *text, record))
        return WriteMsgWritten;
    auto message = folder->createMessage(unitsOf(*text), record::get(record.Fields.MsgUnRead) == 1);
    if (!message.ok())
        return itemFailed(record, "Error CreateMessage: " + message.message());
    auto committed = message->commit();
    if (!committed.ok() || !*committed)
        return itemFailed(record,
                          "Error Commit (1): " + (committed.ok() ? std::string("not done") : committed.message()));
    if (state.switches.cloneStep)
        refile(state, *message, record);
    return WriteMsgWritten;
}

} // namespace qp::qpole
