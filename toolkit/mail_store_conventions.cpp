// Sticky notes, ".EML" attachments, attachment lists, included attachments
// and companion files.
#include "toolkit/mail_store_conventions.h"

#include <vector>

#include "platform/codepage.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "toolkit/part_files.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

// Brings message parts into line with the habits of several mail stores: it rewrites sticky notes
// as plain text, parses ".EML" parts into nested records, and fills parts from files kept beside
// the mail. The attachment functions share fileInsideFolder, which reduces a given name to a file
// directly in one folder, and replacePartData, which copies that file over the part's data. The
// parts that parseAttachmentList adds carry kListMark in their Charset field, and
// renameListedAttachments, which must run after it, finds them by that mark and clears it.
constexpr char kListMark[] = "MHS";
constexpr std::size_t kListValueLimit = 2000;
constexpr std::size_t kListedNameLimit = 511;
constexpr std::size_t kRenameLimit = 250;

// Replaces the data of a part file by a copy of `source`. Returns the bytes
// copied, or -1 when the source cannot be read (the part file is then
// unchanged).
std::int64_t replacePartData(const std::string &partPath, const std::string &source) {
    // The source is tested before the part file is opened, because "wb" empties the file at once
    // and a missing source would cost the part its data. An empty path, as fileInsideFolder
    // returns for a name it refuses, fails here too.
    if (source.empty() || fileLength(source) < 0)
        return -1;
    FileHandle out = openFile(partPath, "wb");
    if (!out)
        return -1;
    std::int64_t copied = appendFile(source, out.get());
    if (!closeWritten(out))
        return -1;
    return copied;
}

// Splits a list at ";" and ",", each name without blanks around it; empty
// names are left out.
std::vector<std::string> splitNames(std::string_view value) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // start may equal the size, which gives one last empty name that is dropped; the next start is
    // size + 1 and ends the loop. "a.doc; b.doc,,c.doc" gives three names.
    while (start <= value.size()) {
        std::size_t stop = value.find_first_of(";,", start);
        if (stop == std::string_view::npos)
            stop = value.size();
        std::string_view name = trimTrailingBlanks(skipBlanks(value.substr(start, stop - start)));
        if (!name.empty())
            names.emplace_back(name);
        start = stop + 1;
    }
    return names;
}

std::string folderOf(const std::string &path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::string fileInsideFolder(const std::string &folder, std::string_view name) {
    if (folder.empty())
        return {};
    // Both kinds of slash count, so "..\sub\a.doc" and "/tmp/a.doc" both come down to "a.doc" in
    // the given folder.
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // Blanks go before the test for dots, so " .. " is refused as well.
    name = trimTrailingBlanks(skipBlanks(name));
    if (name.empty() || name == "." || name == "..")
        return {};
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Only the first text part is looked at: once one is found, each path below returns. The text is
// written to a work file, and the part's file is replaced only when that file is complete.
void convertStickyNote(MessageRecord &record, const std::string &workDir) {
    int count = qp::record::get(record.Fields.PartCount);
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartText)
            continue;
        const std::string path = partFilePath(workDir, record, i);
        FileHandle in = openFile(path, "rb");
        if (!in)
            return;
        std::FILE *f = in.get();
        // The first line must begin "BEGIN:".
        std::string first;
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n' && first.size() < 16)
            first += static_cast<char>(c);
        if (!startsWithNoCase(first, "BEGIN:"))
            return;
        // The loop above may stop within a long first line; c still holds the last character read,
        // so this goes on from there to the line's end.
        while (c != EOF && c != '\n')
            c = std::fgetc(f);
        // Skip the second line, then five characters.
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
        for (int k = 0; k < 5 && c != EOF; ++k)
            c = std::fgetc(f);

        // The name is appended as it stands, so workDir must bring its own final "/".
        const std::string work = workDir + "sticky.tmp";
        FileHandle out = openFile(work, "wb");
        if (!out)
            return;
        c = std::fgetc(f);
        while (c != EOF) {
            // Carriage returns are dropped here, so that the test for a line feed sees the line's
            // end directly; the CR LF pairs in the result come from the "\n" sequences.
            if (c == '\r') {
                c = std::fgetc(f);
                continue;
            }
            if (c == '\\') {
                int next = std::fgetc(f);
                // A backslash and an 'n' in the file become a line break. Before another character
                // the backslash is kept, and that character goes through the loop again, since it
                // may itself be a backslash or a line end.
                if (next == 'n') {
                    std::fputs("\r\n", out.get());
                    c = std::fgetc(f);
                } else {
                    std::fputc('\\', out.get());
                    c = next; // read again
                }
                continue;
            }
            if (c == '\n') {
                int next = std::fgetc(f);
                // A line that begins with 'E' or 'P' ends the note. Otherwise the line is a
                // continuation: "abc", a line end and " def" give "abcdef".
                if (next == 'E' || next == 'P' || next == EOF)
                    break;
                c = std::fgetc(f); // a folded line: the LF and the character after it go
                continue;
            }
            std::fputc(c, out.get());
            c = std::fgetc(f);
        }
        // The part's file is closed before it is replaced, since some platforms refuse to replace
        // an open file.
        in.reset();
        bool ok = closeWritten(out);
        if (ok && replaceWithWorkFile(work, path)) {
            part->Size = sizeField(fileLength(path));
            if (qp::record::text(record.Fields.SenderName).empty())
                qp::record::setText(record.Fields.SenderName, "Sticky Note");
        }
        return;
    }
}

void parseEmbeddedEml(ToolkitState &state, MessageRecord &record, const std::string &workDir) {
    // A store without separator lines has no such files; and a message as
    // deep as the nesting limit keeps its files as they are.
    if (state.settings.MessageSeparator.empty() || state.NestingDepth >= kMaxNestingDepth)
        return;
    int count = qp::record::get(record.Fields.PartCount);
    for (int i = 0; i < count && i < RecordPartSlots; ++i) {
        PartRecord *part = record.Parts[i];
        // ".EML" may stand anywhere in the name and in either case, so "note.eml.txt" is tried
        // too; the first line of the data then decides.
        if (!part || part->Kind == PartEmbedded || !containsNoCase(qp::record::text(part->Name), ".EML"))
            continue;
        const std::string path = partFilePath(workDir, record, i);
        FileHandle file = openFile(path, "rb");
        if (!file)
            return;
        MessageInput input(file.get(), state.inputChunkSize);
        std::string first;
        int c;
        while ((c = input.get()) >= 0 && c != '\n' && first.size() < 256)
            first += static_cast<char>(c);
        if (!startsWithNoCase(first, state.settings.MessageSeparator))
            continue;
        // The rest of the separator line is used up here, because parseMessage reads on from the
        // same input and must start at the line after it.
        while (c >= 0 && c != '\n')
            c = input.get();
        // The nested record must exist before Kind changes; if the allocation fails, the part
        // stays an ordinary one with its file.
        if (com_AllocSubMsg(&record, i) != 1 || !part->SubMessage)
            continue;
        part->Kind = PartEmbedded;
        parseMessage(state, input, part->SubMessage, workDir, {}, false);
        // Lowers the depth once for each parseMessage call made here; the limit test at the top
        // reads the same counter, so the two must stay in step.
        --state.NestingDepth;
        file.reset();
        std::remove(path.c_str()); // the data now lives in the nested record
    }
}

int parseAttachmentList(ToolkitState &state, MessageRecord &record, std::string_view value,
                        const std::string &workDir) {
    const ToolkitSettings &settings = state.settings;
    for (const std::string &name : splitNames(utf8Head(value, kListValueLimit))) {
        int index = qp::record::get(record.Fields.PartCount);
        // When the slots run out the result is 0, but the parts added for earlier names stay in
        // the record and are counted.
        if (index >= RecordPartSlots || com_AllocPart(&record) != 1 || !record.Parts[index])
            return 0;
        PartRecord &part = *record.Parts[index];
        part.Kind = PartAttachment;
        qp::record::setText(part.Name, utf8Head(name, kListedNameLimit));
        qp::record::setText(part.Charset, kListMark);
        const std::string partPath = partFilePath(workDir, record, index);
        // With the separator "=====" no file is copied: the part gets only its name and mark, and
        // its Size is not set here.
        if (settings.MessageSeparator != "=====") {
            const std::string source = fileInsideFolder(settings.AttachmentFolder, name);
            std::int64_t copied = replacePartData(partPath, source);
            if (copied >= 0) {
                part.Size = sizeField(copied);
            } else {
                // For a missing "a.doc" the part becomes "a.doc.txt", whose file holds the "File
                // not found" line. Size is set to 0 all the same.
                FileHandle out = openFile(partPath, "wb");
                if (out) {
                    std::string line = "File not found (" + (source.empty() ? name : source) + ")\r\n";
                    std::fwrite(line.data(), 1, line.size(), out.get());
                    closeWritten(out);
                }
                std::string withTxt(qp::record::text(part.Name));
                withTxt += ".txt";
                qp::record::setText(part.Name, withTxt);
                part.Size = 0;
            }
        }
        record.Fields.PartCount = index + 1;
    }
    return 1;
}

void renameListedAttachments(MessageRecord &record, std::string_view value) {
    std::vector<std::string> names = splitNames(value);
    std::size_t next = 0;
    int count = qp::record::get(record.Fields.PartCount);
    for (int i = 0; i < count && i < RecordPartSlots && next < names.size(); ++i) {
        PartRecord *part = record.Parts[i];
        // Parts without the mark are passed over without using up a name: if parts 1 and 3 are
        // marked, "x.doc;y.doc" names part 1 "x.doc" and part 3 "y.doc".
        if (!part || qp::record::text(part->Charset) != kListMark)
            continue;
        qp::record::setText(part->Name, utf8Head(names[next++], kRenameLimit));
        // Clearing the mark takes the part out of later calls; marked parts beyond the last name
        // keep both name and mark.
        qp::record::setText(part->Charset, "");
    }
}

void copyFileIdAttachment(ToolkitState &state, MessageRecord &record, std::string_view value,
                          const std::string &workDir) {
    int count = qp::record::get(record.Fields.PartCount);
    // The last part receives the file, and at least one other part must stand before it.
    if (count < 2 || count > RecordPartSlots)
        return;
    PartRecord *part = record.Parts[count - 1];
    if (!part || part->Kind == PartHeaders || part->Kind == PartEmbedded)
        return;
    const std::string source = fileInsideFolder(state.settings.AttachmentFolder, value);
    if (source.empty())
        return;
    std::int64_t copied = replacePartData(partFilePath(workDir, record, count - 1), source);
    // A file that cannot be copied sets Size to 0, whereas a name refused above leaves the part as
    // it was.
    part->Size = copied < 0 ? 0 : sizeField(copied);
}

void copyIncludedAttachment(ToolkitState &state, const std::string &partPath, std::string_view name) {
    const std::string &mailFile = state.settings.MailFilePath;
    if (mailFile.empty())
        return;
    std::string fileName(cText(name));
    auto converted = platform::convertToUtf8(state.settings.IncludeNameCodePage, fileName);
    // If the conversion fails, the name is used with its bytes unchanged.
    if (converted.ok())
        fileName = converted.value();
    // For the mail file "/mail/Inbox" the attachment is looked for in "/mail/#Attach/".
    const std::string source = fileInsideFolder(folderOf(mailFile) + "#Attach/", fileName);
    if (replacePartData(partPath, source) < 0)
        com_Log("QP Error: Error - unable to open attachment");
}

bool copyCompanionFile(ToolkitState &state, const std::string &partPath) {
    std::string base = state.settings.MailFilePath;
    if (base.empty())
        return false;
    std::size_t nameStart = base.find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    // The search starts after the last slash, so dots in folder names do not count:
    // "/a.b/12.partial.emlx" is cut to "/a.b/12" and gives "/a.b/12.2.emlxpart".
    std::size_t dot = base.find('.', nameStart);
    if (dot != std::string::npos)
        base.resize(dot);
    return replacePartData(partPath, base + ".2.emlxpart") >= 0;
}

void ConvertStickyNote(MessageRecord *record, const char *workDir) {
    if (record && workDir)
        convertStickyNote(*record, workDir);
}

void ParseEmbeddedEml(MessageRecord *record, const char *workDir) {
    if (record && workDir)
        parseEmbeddedEml(toolkitState(), *record, workDir);
}

// 0 stands both for a null argument and for a list that did not fit into the record.
int ParseAttachmentList(MessageRecord *record, const char *value, const char *workDir) {
    if (!record || !value || !workDir)
        return 0;
    return parseAttachmentList(toolkitState(), *record, value, workDir);
}

void CopyIncludedAttachment(const char *partFile, const char *name) {
    if (partFile && name)
        copyIncludedAttachment(toolkitState(), partFile, name);
}

} // namespace qp::toolkit
