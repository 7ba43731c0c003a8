// The attachment metadata line.
#include "engine/attachments/attachment_metadata.h"

#include <cstdio>
#include <memory>

#include "base/file_handle.h"
#include "engine/job/local_time.h"
#include "engine/record/part_list.h"
#include "engine/utilities/time_utils.h"
#include "platform/filetime.h"

namespace qp::engine {

namespace {

// Describes one item as a TAB-separated line and appends it to a log file. metadataLine flattens
// the record and its nested records into one part list, may turn the item down for having too few
// attachments, and otherwise adds the fields strictly in column order through its put helper.
// appendMetadataLine opens the file only once a line exists, so an item turned down does not even
// create it.
constexpr std::size_t kRecipientListLimit = 510;
constexpr std::size_t kAttachmentListLimit = 14990;

// A value as one field: TAB, CR and LF become blanks.
std::string field(std::string_view value) {
    std::string text(value);
    for (char &c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// Adds `entry` and `separator` unless the list would reach `limit`; false
// once the list is full.
bool addEntry(std::string &list, const std::string &entry, char separator, std::size_t limit) {
    // The 1 stands for the separator, so the list stays below the limit with it: at 510, a list of
    // 480 characters takes an entry of 28 (509) but not one of 29 (510).
    if (list.size() + entry.size() + 1 >= limit)
        return false;
    list += entry;
    list += separator;
    return true;
}

void dropTrailing(std::string &list, char separator) {
    if (!list.empty() && list.back() == separator)
        list.pop_back();
}

std::string nameAndAddress(std::string_view name, std::string_view address) {
    return std::string(name) + " <" + std::string(address) + ">";
}

std::string recipientList(const MessageRecord &record, int type) {
    std::string list;
    const int count = record.Fields.RecipientCount;
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient || recipient->Type != type)
            continue;
        // Entries go in whole or not at all, and the first that does not fit ends the list, so a
        // shorter recipient after it is not tried.
        if (!addEntry(list,
                      field(nameAndAddress(qp::record::text(recipient->Name), qp::record::text(recipient->Address))),
                      ';', kRecipientListLimit))
            break;
    }
    dropTrailing(list, ';');
    return list;
}

std::string localDate(FILETIME utc) {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(platform::fromTicks(toLocalTicks(qp::record::ticks(utc))), &st);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    return text;
}

enum class FileState { Good, Unreadable, Placeholder };

// A file shorter than the mark gives a shorter view, which cannot equal it, so a short or empty
// attachment counts as Good.
FileState attachmentFileState(const std::string &path) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return FileState::Unreadable;
    char head[kAttachmentErrorMark.size()];
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    return std::string_view(head, n) == kAttachmentErrorMark ? FileState::Placeholder : FileState::Good;
}

} // namespace

std::string metadataFolderPath(std::string_view folderName) {
    std::string path(folderName);
    for (char &c : path)
        if (c == '^')
            c = '/';
    return path;
}

std::optional<std::string> metadataLine(const MessageRecord &record, std::string_view folderPath,
                                        std::string_view workDir, int minimumAttachments, unsigned locale) {
    PartList list;
    appendParts(list, record, workDir);
    // A minimum of 0 or less lets every item through. With 2, an item with one attachment of its
    // own and one in a nested record qualifies, since the part list holds both.
    if (minimumAttachments > 0) {
        int attachments = 0;
        for (const LinearPartEntry &entry : list.entries)
            if (entry.Kind == PartAttachment)
                ++attachments;
        if (attachments < minimumAttachments)
            return std::nullopt;
    }

    const ItemFields &f = record.Fields;
    std::string line;
    auto put = [&line](std::string_view value) {
        line += field(value);
        line += '\t';
    };
    put(localDate(f.MessageDate));
    put(qp::record::text(f.Subject));
    put(nameAndAddress(qp::record::text(f.SenderName), qp::record::text(f.SenderAddress)));
    put(recipientList(record, RecipTo));
    put(recipientList(record, RecipCc));
    put(recipientList(record, RecipBcc));
    put(folderPath);
    // The record's MessageId stays as the reader set it; only the line says
    // that it was empty.
    std::string_view messageId = qp::record::text(f.MessageId);
    put(messageId.empty() ? "(EMPTY)" : messageId);
    put(qp::record::text(f.UID));
    put(qp::record::text(f.ItemFileName));

    // The low 16 bits of a locale identifier name the language; the mask keeps a sort order in the
    // upper bits from hiding French.
    const FileTimeStyle style = (locale & 0xFFFF) == kFrenchLocale ? FileTimeStyle::DayFirst : FileTimeStyle::Numeric;
    std::string kept, failed;
    // Once a list has refused an entry it stays closed, so the column is an unbroken run from the
    // first attachment and a later, shorter one does not slip in.
    bool keptFull = false, failedFull = false;
    for (const LinearPartEntry &entry : list.entries) {
        if (entry.Kind != PartAttachment)
            continue;
        std::string text = field(qp::record::text(entry.Name));
        text += ";Len=" + std::to_string(entry.Size);
        // Copies: the entry's times are packed fields.
        const FILETIME created = entry.Created, modified = entry.Modified;
        if (qp::record::ticks(created) != 0)
            text += ";Created=" + formatFileTime(created, style);
        if (qp::record::ticks(modified) != 0)
            text += ";Modified=" + formatFileTime(modified, style);

        const FileState state = attachmentFileState(std::string(qp::record::text(entry.Path)));
        if (state == FileState::Good) {
            if (!keptFull)
                keptFull = !addEntry(kept, text, '|', kAttachmentListLimit);
            continue;
        }
        // The cut takes all that follows ".txt" with it, length and times included:
        // "a.pdf.txt;Len=120" becomes "a.pdf". Without a lower-case ".txt" the entry stays whole.
        if (state == FileState::Placeholder) {
            std::size_t txt = text.find(".txt");
            if (txt != std::string::npos)
                text.erase(txt);
        }
        if (!failedFull)
            failedFull = !addEntry(failed, text, '|', kAttachmentListLimit);
    }
    dropTrailing(kept, '|');
    dropTrailing(failed, '|');
    put(kept);
    put(failed);
    line += '\n';
    return line;
}

void appendMetadataLine(const std::string &path, const MessageRecord &record, std::string_view folderPath,
                        std::string_view workDir, int minimumAttachments, unsigned locale) {
    std::optional<std::string> line = metadataLine(record, folderPath, workDir, minimumAttachments, locale);
    if (!line)
        return;
    // Append mode adds behind the lines of earlier items, and binary mode keeps the line feed from
    // becoming CR LF on Windows.
    FileHandle file(std::fopen(path.c_str(), "ab"));
    if (!file)
        return;
    std::fwrite(line->data(), 1, line->size(), file.get());
}

} // namespace qp::engine
