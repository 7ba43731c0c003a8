// MHS message files read into the record.
#include "connectors/qppop/mhs_message.h"

#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "qp/com_log.h"
#include "qp/com_mime.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"
#include "toolkit/mail_store_conventions.h"

namespace qp::qppop {

namespace {

constexpr char kMhsMark = '\x03';
// Bytes that the first read takes before it goes back to the start.
constexpr std::size_t kFirstReadSize = 154;
// Most bytes of a recipient's name and address.
constexpr std::size_t kRecipientTextLimit = 255;
// Entries of the attachment lists kept: a record holds no more parts.
constexpr std::size_t kMaxListEntries = RecordMaxParts;

// At most `limit` bytes of `text`, never ending inside a UTF-8 character.
std::string_view utf8HeadOf(std::string_view text, std::size_t limit) {
    return text.substr(0, utf8CutLength(text, limit));
}

// The lines of the header: each whole (up to kMhsHeaderLineLimit bytes),
// without its line end (every CR and LF at its end).
class HeaderLines {
public:
    explicit HeaderLines(std::FILE *file) : file_(file) {}
    bool next(std::string &line) {
        line.clear();
        int c = std::getc(file_);
        if (c == EOF)
            return false;
        for (; c != EOF && c != '\n'; c = std::getc(file_))
            if (line.size() < kMhsHeaderLineLimit)
                line += static_cast<char>(c);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        return true;
    }

private:
    std::FILE *file_;
};

bool beginsWithBlank(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The entries of one line of an "Attachment:" or "Attachment-name" list,
// separated by ',' outside double quotes, blanks around each trimmed, empty
// ones passed over, appended to `entries` (those beyond kMaxListEntries are
// counted in `over`). True when the line ends with ',': the list goes on on
// the next line.
bool addListLine(std::string_view text, std::vector<std::string> &entries, std::size_t &over) {
    text = trimmed(text);
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"')
            quoted = !quoted;
        if (i < text.size() && (text[i] != ',' || quoted))
            continue;
        std::string_view entry = trimmed(text.substr(start, i - start));
        start = i + 1;
        if (entry.empty())
            continue;
        if (entries.size() < kMaxListEntries)
            entries.emplace_back(utf8HeadOf(entry, kMhsNameLimit));
        else
            ++over;
    }
    return !text.empty() && text.back() == ',';
}

// Reads a list that begins with `first` (the text after its keyword) and
// goes on while a line ends with ','. A following empty line ends the list
// and is left in `line` for the header loop (it starts the body); returns
// whether `line` holds such a line still to be looked at.
bool readList(HeaderLines &lines, std::string_view first, std::vector<std::string> &entries, std::size_t &over,
              std::string &line) {
    bool more = addListLine(first, entries, over);
    while (more) {
        if (!lines.next(line))
            return false;
        if (line.empty())
            return true;
        more = addListLine(line, entries, over);
    }
    return false;
}

void addRecipient(MessageRecord &record, std::string_view line, int cap) {
    const int count = record.Fields.RecipientCount;
    if (count >= cap || count >= RecordRecipientSlots || !com_AllocRecip(&record) || !record.Recipients[count])
        return;
    const MhsAddress parsed = ReadMhsAddress(line);
    RecipientRecord &recipient = *record.Recipients[count];
    recipient.Type = RecipTo;
    record::setText(recipient.Name, utf8HeadOf(parsed.name, kRecipientTextLimit));
    record::setText(recipient.Address, utf8HeadOf(parsed.address, kRecipientTextLimit));
    record.Fields.RecipientCount = count + 1;
}

// Copies the rest of `in` to `out`, every line whole with its line end (CR
// LF, LF, and any CR before them) written as CR LF; a last line without a
// line end gets one. False when writing fails.
bool copyBodyLines(std::FILE *in, std::FILE *out) {
    std::vector<char> buffer(1 << 16);
    std::string text;
    std::size_t pendingReturns = 0;
    bool lineOpen = false;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
        text.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\r') {
                ++pendingReturns;
                lineOpen = true;
            } else if (c == '\n') {
                pendingReturns = 0;
                lineOpen = false;
                text += "\r\n";
            } else {
                text.append(pendingReturns, '\r');
                pendingReturns = 0;
                text += c;
                lineOpen = true;
            }
        }
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
            return false;
    }
    if (lineOpen && std::fwrite("\r\n", 1, 2, out) != 2)
        return false;
    return true;
}

// The body part "Message Text" with every line after the empty one. False
// when the part cannot be added or its file written.
bool addBodyPart(std::FILE *stream, MessageRecord &record, const std::string &workDir) {
    if (!com_AllocPart(&record))
        return false;
    const int index = record.Fields.PartCount;
    PartRecord *part = record.Parts[index];
    if (!part)
        return false;
    part->Kind = PartText;
    record::setText(part->Name, "Message Text");
    part->Size = 0;
    // Counted at once, so that the engine frees it whatever happens next.
    record.Fields.PartCount = index + 1;
    FileHandle out = openFile(record::partFileName(workDir, record.Fields.MessageNumber, index), "wb");
    if (!out)
        return false;
    const bool copied = copyBodyLines(stream, out.get());
    return closeWritten(out) && copied;
}

void addAttachments(MessageRecord &record, const std::vector<std::string> &files, const std::vector<std::string> &names,
                    std::size_t over, const MhsReading &reading) {
    const std::string &messagePath = reading.messagePath;
    std::size_t added = 0;
    for (; added < files.size(); ++added) {
        std::vector<char> name;
        const std::string &given = added < names.size() ? names[added] : std::string(kMhsUnnamedAttachment);
        name.assign(given.begin(), given.end());
        name.push_back('\0');
        com_Remove_Quotes(name.data());
        if (!com_AllocPart(&record))
            break;
        const int index = record.Fields.PartCount;
        PartRecord *part = record.Parts[index];
        if (!part)
            break;
        part->Kind = PartAttachment;
        record::setText(part->Name, name.data());
        part->Size = 0;
        record.Fields.PartCount = index + 1;
        // The name comes from the message: only its file-name part is
        // used, inside the attachment directory.
        const std::string source = toolkit::fileInsideFolder(reading.attachmentDirectory, files[added]);
        if (source.empty()) {
            com_Log("QP Warning: %s: attachment \"%s\" names no file inside %s; nothing copied", messagePath.c_str(),
                    files[added].c_str(), reading.attachmentDirectory.c_str());
            continue;
        }
        const std::string partFile = record::partFileName(reading.workDir, record.Fields.MessageNumber, index);
        if (com_fcopy(source.c_str(), partFile.c_str()) < 0)
            com_Log("QP Warning: %s: attachment file %s cannot be read; the attachment is empty", messagePath.c_str(),
                    source.c_str());
    }
    const std::size_t left = files.size() - added + over;
    if (left > 0)
        com_Log("QP Warning: %s: %zu attachment(s) left out, the item holds no more parts", messagePath.c_str(), left);
}

} // namespace

MhsAddress ReadMhsAddress(std::string_view line) {
    MhsAddress out;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return out;
    std::string_view rest = line.substr(blank + 1);
    const std::size_t next = rest.find(' ');
    out.address = std::string(rest.substr(0, next));
    if (next == std::string_view::npos)
        return out;
    std::string_view name = rest.substr(next + 1);
    if (const std::size_t open = name.find('('); open != std::string_view::npos) {
        name.remove_prefix(open + 1);
        name = name.substr(0, name.find(')'));
    }
    out.name = std::string(name);
    return out;
}

int ReadMhsMessage(std::FILE *stream, MessageRecord &record, const MhsReading &reading) {
    record.Fields.Importance = 1;
    char first[kFirstReadSize];
    const std::size_t read = std::fread(first, 1, sizeof first, stream);
    std::rewind(stream);
    if (read == 0 || first[0] != kMhsMark)
        return 1;

    std::vector<std::string> files, names;
    std::size_t overFiles = 0, overNames = 0;
    HeaderLines lines(stream);
    std::string line;
    bool pending = lines.next(line);
    while (pending) {
        if (!line.empty() && line[0] == kMhsMark) {
            pending = lines.next(line);
            continue;
        }
        if (line.empty()) {
            if (!addBodyPart(stream, record, reading.workDir))
                return 1;
            break;
        }
        if (startsWithNoCase(line, "To:")) {
            addRecipient(record, line, reading.recipientCap);
            while ((pending = lines.next(line)) && beginsWithBlank(line))
                addRecipient(record, line, reading.recipientCap);
            continue; // the line that ended the list is looked at as any other
        }
        if (equalsNoCase(line, "Importance: High")) {
            record.Fields.Importance = 2;
        } else if (equalsNoCase(line, "Importance: Low")) {
            record.Fields.Importance = 0;
        } else if (startsWithNoCase(line, "From:")) {
            const MhsAddress sender = ReadMhsAddress(line);
            record::setText(record.Fields.SenderAddress, sender.address);
            record::setText(record.Fields.SenderName, sender.name);
        } else if (startsWithNoCase(line, "Subject:")) {
            record::setText(record.Fields.Subject,
                            std::string_view(line).substr(std::min<std::size_t>(9, line.size())));
        } else if (startsWithNoCase(line, "Date:")) {
            std::vector<char> text(line.begin() + static_cast<long>(std::min<std::size_t>(6, line.size())), line.end());
            text.push_back('\0');
            (void)com_Parse_Mime_Date(text.data(), &record);
        } else if (startsWithNoCase(line, "Attachment:")) {
            if (readList(lines, std::string_view(line).substr(11), files, overFiles, line))
                continue; // an empty line ended the list: the body follows
        } else if (startsWithNoCase(line, "Attachment-name")) {
            std::string_view value = std::string_view(line).substr(15);
            if (!value.empty() && value.front() == ':')
                value.remove_prefix(1);
            if (readList(lines, value, names, overNames, line))
                continue;
        }
        pending = lines.next(line);
    }
    addAttachments(record, files, names, overFiles, reading);
    return 0;
}

} // namespace qp::qppop
