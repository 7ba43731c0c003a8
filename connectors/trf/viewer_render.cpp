// Rendering one stored item as an HTML page for the outside viewer.
#include "connectors/trf/viewer_render.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/html_text.h"
#include "base/system_reason.h"
#include "base/text_buffer.h"
#include "connectors/trf/item_reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/viewer_lists.h"
#include "qp/codes.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"

namespace qp::trf {

namespace {

constexpr std::string_view RuleLine = "<HR SIZE=3 NOSHADE>\n";
// Right after "<html>": nothing of the page may run, frame or load from
// elsewhere; inline styles and local images still show.
constexpr std::string_view PagePolicy =
    "<META http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; "
    "frame-src 'none'; object-src 'none'; connect-src 'none'; form-action 'none'; style-src 'unsafe-inline'; "
    "img-src data: file:\">\n";
// Applies to the name and address joined, before escaping.
constexpr std::size_t SenderTextLimit = 250;
constexpr int Utf8CodePage = 65001;

// Formats twice: the first pass only measures, the second writes into a string of that length. A
// va_list can't be read twice, hence the copy. The extra character holds the NUL and is removed at
// the end. A failed measurement counts as length 0 and gives an empty string.
__attribute__((format(printf, 1, 2))) std::string format(const char *pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    std::string out(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), pattern, again);
    va_end(again);
    out.pop_back();
    return out;
}

// The charset can come from a stored part, so it is escaped to keep a quote in it from ending the
// attribute.
std::string metaLine(std::string_view charset) {
    return "<META http-equiv=\"Content-Type\" content=\"text/html; charset=" + htmlEscaped(charset) + "\">\n";
}

// A date of the heading: "N/A" for no date, else its local-time text.
std::string dateText(std::uint64_t ticks, int daylightBias) {
    FILETIME date = qp::record::fileTime(ticks);
    if (com_DateIsNull(&date))
        return "N/A";
    return htmlEscaped(localTimeText(date, daylightBias));
}

// The file name a part is extracted under in `workDir`: the file-name part
// of its stored name, cleaned as a detached attachment's is (no "/", no
// leading "."), "PRT%03d.TMP" for a part without a usable name; then made
// unique against the files extracted so far and those in the folder.
std::string extractionPath(const std::string &workDir, std::string_view storedName, int index, bool fileKind,
                           const std::vector<std::string> &extracted) {
    std::string name(storedName);
    // Both separators count, whatever the platform, since stored names may come from either:
    // "C:\docs\a.txt" becomes "a.txt".
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    // The cleaning works in place on a NUL-terminated buffer, so the name goes through a writable
    // copy and is read back up to the first NUL.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    com_MakeValidDosName(buffer.data(), 0);
    name = buffer.data();
    // Body parts get the numbered name even when they have a stored one; part 3 becomes
    // "PRT003.TMP". The dot names are refused because they stand for folders.
    if (!fileKind || name.empty() || name == "." || name == "..")
        name = format("PRT%03d.TMP", index);
    // Joined without a separator, so `workDir` has to end with one.
    std::string path = workDir + name;
    auto taken = [&](const std::string &candidate) {
        std::error_code error;
        // symlink_status: a dangling link is taken too, so nothing is ever
        // written through a link someone left in the work folder.
        return std::find(extracted.begin(), extracted.end(), candidate) != extracted.end() ||
               std::filesystem::symlink_status(candidate, error).type() != std::filesystem::file_type::not_found;
    };
    if (!taken(path))
        return path;
    // A number goes before the last extension: "a.txt" becomes "a2.txt", then "a3.txt", and
    // "b.tar.gz" becomes "b.tar2.gz". A name without a dot, or with its only dot in front, gets
    // the number at its end.
    std::size_t dot = name.rfind('.');
    std::string stem = workDir + (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
    std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    for (int number = 2;; ++number) {
        std::string candidate = stem + std::to_string(number) + (extension.empty() ? "" : "." + extension);
        if (!taken(candidate))
            return candidate;
    }
}

// Builds the page's heading, recipients and attachment links as one string; the bodies are written
// after it by fetchItemText. It keeps references to the record and the render state, so both must
// outlive it, and the extracted files must be listed before page() runs.
class PageWriter {
public:
    PageWriter(const MessageRecord &record, const RenderState &render, int daylightBias)
        : record_(record), fields_(record.Fields), render_(render), daylightBias_(daylightBias) {
        // The whole part list is scanned up front, because whether there is an HTML body decides
        // how even the first heading text is encoded.
        for (int i = 0; i < fields_.PartCount; ++i) {
            const PartRecord *part = record_.Parts[i];
            if (part->Kind == PartAttachment || part->Kind == PartHeaders)
                hasFileParts_ = true;
            // An empty HTML part doesn't count, so an item with one still shows its plain text.
            if (part->Kind == PartHtml && part->Size > 0)
                hasHtmlBody_ = true;
        }
        // With an HTML body the page takes that body's charset, so the heading has to be in the
        // item's code page as well. Without one the page is declared UTF-8 and the texts stay as
        // they are.
        convert_ = hasHtmlBody_ && fields_.CodePage != 0;
    }

    std::string page() {
        // Calendar entries and tasks show their start date first, other items their message date.
        const bool dated = fields_.ObjectType == ObjectCalendar || fields_.ObjectType == ObjectTask;
        // Both dates are made before itemBlock(), which only inserts them.
        first_ = dateText(dated ? qp::record::ticks(fields_.StartDate) : qp::record::ticks(fields_.MessageDate),
                          daylightBias_);
        second_ = dateText(qp::record::ticks(fields_.EndDate), daylightBias_);
        out_ = "<html>\n";
        out_ += PagePolicy;
        out_ += RuleLine;
        itemBlock();
        recipients();
        out_ += RuleLine;
        attachments();
        return out_;
    }

    // The part files whose bodies follow the page, with their kind.
    bool hasHtmlBody() const { return hasHtmlBody_; }

private:
    using Field = std::string_view;
    // A text of the item for the page: in the item's code page when it has
    // an HTML body, escaped.
    std::string text(Field value) const {
        // Each path escapes last, after any conversion, so that the characters HTML reads are
        // found in the bytes that reach the page.
        if (!convert_)
            return htmlEscaped(value);
        std::vector<char> buffer(value.begin(), value.end());
        // Adds the NUL that the conversion and the reading back rely on. The result ends at the
        // first NUL, so anything behind one in the value is dropped.
        buffer.resize(buffer.size() + 1, '\0');
        com_CodepageToWindows(buffer.data(), Utf8CodePage, fields_.CodePage);
        return htmlEscaped(buffer.data());
    }
    std::string senderText(Field name, Field address) const {
        std::string joined = address.empty()
                                 ? std::string(name)
                                 : format("%s <%s>", std::string(name).c_str(), std::string(address).c_str());
        // Cut before escaping, since a cut afterwards could split an entity such as "&lt;". The
        // angle brackets around the address are escaped here too and show as text.
        return text(cutUtf8(joined, SenderTextLimit));
    }
    void heading(const char *title) { out_ += format("<STRONG>%s</STRONG><BR><BR>\n", title); }
    // One line of the heading: `before`, the value, `after`.
    void line(std::string_view before, std::string_view value, std::string_view after) {
        out_.append(before).append(value).append(after);
    }

    // Two functions named text meet here: the plain one reads a stored field, and this->text
    // converts and escapes it for the page. Stored text must pass through the second before it
    // goes into the output.
    void itemBlock() {
        using qp::record::text;
        switch (fields_.ObjectType) {
        case ObjectContact:
            heading("Address Book Entry");
            // A distribution list has only its title here; its members follow from recipients(),
            // which marks them "member:".
            if (fields_.EntryType == 1) {
                line("Distribution list: ", this->text(text(fields_.Title)), "<BR><BR>\n");
                break;
            }
            {
                // Both names give "Last, First". With just one of them that one stands alone
                // without a comma, and with neither the line stays but is empty.
                Field last = text(fields_.LastName), first = text(fields_.FirstName);
                if (!last.empty() && !first.empty())
                    out_ += "Name: " + this->text(last) + ", " + this->text(first) + "<BR>\n";
                else
                    line("Name: ", this->text(first.empty() ? last : first), "<BR>\n");
            }
            line("Email: ", this->text(text(fields_.EmailAddress)), "<BR>\n");
            line("Company: ", this->text(text(fields_.Company)), "<BR>\n");
            line("Phone1: ", this->text(text(fields_.BusinessPhone)), "<BR>\n");
            line("Phone2: ", this->text(text(fields_.HomePhone)), "<BR>\n");
            out_ += "Address1: " + address({text(fields_.BusinessStreet), text(fields_.BusinessStreet2),
                                            text(fields_.BusinessCity), text(fields_.BusinessState),
                                            text(fields_.BusinessPostalCode), text(fields_.BusinessCountry)});
            out_ += "Address2: " +
                    address({text(fields_.HomeStreet), text(fields_.HomeStreet2), text(fields_.HomeCity),
                             text(fields_.HomeState), text(fields_.HomePostalCode), text(fields_.HomeCountry)});
            out_ += "<BR>(Additional properties not shown)<BR>\n";
            break;
        case ObjectTask:
            heading("Task Entry");
            line("Subject: ", this->text(text(fields_.Title)), "<BR>\n");
            line("Start Date: ", first_, "<BR>\n");
            line("Due By: ", second_, "<BR>\n");
            // Any type but 2 reads as incomplete, and any priority but 0 and 2 as normal, so
            // unknown values still give a label.
            line("Status: ", fields_.EntryType == 2 ? "Complete" : "Incomplete", "<BR>\n");
            line("Priority: ", fields_.Priority == 2 ? "High" : fields_.Priority == 0 ? "Low" : "Normal", "<BR>\n");
            break;
        case ObjectCalendar: {
            heading("Calendar Entry");
            line("Subject: ", htmlEscaped(text(fields_.Title)), "<BR>\n");
            std::string organizer = this->text(text(fields_.OrganizerName));
            if (!text(fields_.OrganizerAddress).empty())
                organizer += " (" + this->text(text(fields_.OrganizerAddress)) + ")";
            line("Organizer: ", organizer, "<BR>\n");
            line("Location: ", this->text(text(fields_.Location)), "<BR>\n");
            line("Start Time: ", first_, "<BR>\n");
            line("End Time: ", second_, "<BR>\n");
            // Either mark is enough. The start and end times above are shown in both cases.
            if (fields_.ApptType == 2 || fields_.AllDay != 0)
                out_ += "All day event<BR>\n";
            if (fields_.RecurType != 0)
                out_ += format("Recurring entry: %s, Interval=%d, Occurrences=%d, exceptions=%d<BR>",
                               recurrenceLabel(fields_.RecurType), static_cast<int>(fields_.Interval),
                               static_cast<int>(fields_.Occurrences), static_cast<int>(fields_.BreakoutCount));
            // Values other than 1 and 2, unknown ones included, show as free.
            line("Show time as: ",
                 fields_.BusyStatus == 1   ? "Tentative"
                 : fields_.BusyStatus == 2 ? "Busy"
                                           : "Free",
                 "<BR>\n");
            break;
        }
        default:
            line("<STRONG>Subject:</STRONG> ", this->text(text(fields_.Subject)), "<BR>\n");
            line("<STRONG>Date:</STRONG> ", first_, "<BR>\n");
            line("<STRONG>From:</STRONG> ", senderText(text(fields_.SenderName), text(fields_.SenderAddress)),
                 "<BR>\n");
            break;
        }
    }

    // Joins the parts with blanks. An empty part after the first filled one still adds its blank,
    // so "1 Main St", "" and "Springfield" get two blanks between them, which a browser shows as
    // one.
    std::string address(std::initializer_list<Field> parts) const {
        std::string out;
        for (Field part : parts)
            out += (out.empty() ? "" : " ") + text(part);
        return out + "<BR>\n";
    }

    // Types 1 and 2 share a label, as do 3 and 4. An unknown type gives an empty string, never
    // null, because the result goes to a "%s".
    static const char *recurrenceLabel(int type) {
        switch (type) {
        case 1:
        case 2: return "Yearly";
        case 3:
        case 4: return "Monthly";
        case 5: return "Weekly";
        case 6: return "Daily";
        case 7: return "Every weekday";
        default: return "";
        }
    }
    // The range is checked before the table is indexed; a status such as 5 or -1 gives an empty
    // label.
    static const char *statusLabel(int status) {
        static constexpr const char *Labels[] = {"No response", "Confirmed", "Declined", "Tentative", "Not received"};
        return status >= 0 && status <= 4 ? Labels[status] : "";
    }
    static const char *prefix(int type) {
        switch (type) {
        case RecipCc: return "cc:";
        case RecipBcc: return "bcc:";
        default: return "To:"; // To, and any type a mail item should not hold
        }
    }

    void recipients() {
        for (int i = 0; i < fields_.RecipientCount; ++i) {
            const RecipientRecord *recipient = record_.Recipients[i];
            // Already converted and escaped, so it goes into the lines below as it is; escaping it
            // again would show the entities themselves.
            std::string who = senderText(qp::record::text(recipient->Name), qp::record::text(recipient->Address));
            if (fields_.ObjectType == ObjectContact)
                line("member: ", who, "<BR>\n");
            else if (fields_.ObjectType == ObjectCalendar) {
                // The organizer is tested first and gets a mark of its own. Type 8 is listed as a
                // resource without a status, and any other type as an ordinary invitee.
                if (recipient->Type == RecipOrganizer)
                    out_ +=
                        format("invitee: %s (Organizer) (status: %s)<BR>", who.c_str(), statusLabel(recipient->Status));
                else if (recipient->Type == 8)
                    line("resource: ", who, "<BR>");
                else
                    out_ += format("invitee: %s (status: %s)<BR>", who.c_str(), statusLabel(recipient->Status));
            } else
                out_ += format("<STRONG>%s</STRONG> %s<BR>\n", prefix(recipient->Type), who.c_str());
        }
    }

    void attachments() {
        // Leaves out the closing rule line as well, so a page without attachments doesn't show two
        // rules in a row.
        if (!hasFileParts_)
            return;
        for (int i = 0; i < fields_.PartCount; ++i) {
            const PartRecord *part = record_.Parts[i];
            if (part->Kind != PartAttachment && part->Kind != PartHeaders)
                continue;
            // Indexed by part number, so extractedFiles needs one entry for each part, bodies
            // included, in part order. That holds when the list was empty before the item's files
            // were added.
            const std::string &path = render_.extractedFiles[static_cast<std::size_t>(i)];
            unsigned long size = part->Size;
            // A stored size of 0 is replaced by the size of the file on disk. If that can't be
            // read, the line shows 0 bytes.
            if (size == 0) {
                int fileSize = 0;
                // The cast through unsigned int keeps a negative int from being widened to a huge
                // 64-bit number.
                if (com_GetFileSize(path.c_str(), &fileSize) == 0)
                    size = static_cast<unsigned long>(static_cast<unsigned int>(fileSize));
            }
            out_ += "File Attachment: <A HREF=\"" + htmlEscaped(path) + "\">" + text(qp::record::text(part->Name)) +
                    "</A>" + format(" (%lu bytes)<BR>\n", size);
        }
        out_ += RuleLine;
    }

    const MessageRecord &record_;
    const ItemFields &fields_;
    const RenderState &render_;
    int daylightBias_;
    bool hasFileParts_ = false, hasHtmlBody_ = false, convert_ = false;
    std::string first_, second_, out_;
};

// A body part's data copied into the page: as text inside PRE with every
// character that HTML reads escaped, or as HTML as it stands.
void copyBody(std::ostream &page, const std::string &path, std::string_view charset, bool asHtml) {
    // A file that can't be opened isn't reported: the loop reads nothing and the body comes out
    // empty.
    std::ifstream in(path, std::ios::binary);
    // An HTML part without a charset gets no declaration, which leaves the choice to the body's
    // own tags or the browser.
    if (asHtml) {
        if (!charset.empty())
            page << metaLine(charset);
    } else {
        page << metaLine("UTF-8") << "<PRE>";
    }
    std::string out;
    char buffer[8192];
    // The last read usually comes up short and fails, but its bytes still count, hence the test of
    // gcount. The read after it delivers 0 bytes and ends the loop. Without that test the end of
    // each file would be lost.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.clear();
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            const char c = buffer[i];
            // Dropped in both forms, so CR LF line ends become plain LF.
            if (c == '\r')
                continue;
            if (asHtml || c == '\n') {
                out += c;
                continue;
            }
            // Control characters other than tab and line feed become 0x7F. The comparison is
            // unsigned so that UTF-8 bytes from 0x80 up pass unchanged and aren't taken for
            // negative values below 0x20.
            switch (c) {
            case '\t': out += "&#09;"; break;
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += static_cast<unsigned char>(c) < 0x20 ? '\x7F' : c; break;
            }
        }
        page << out;
    }
    page << (asHtml ? "\n" : "</PRE>\n");
}

// Releases the contents of the record but keeps the record object for the next item. Removal uses
// the error_code form, so a file that is already gone doesn't throw.
void cleanUp(RenderState &render, const std::string &htmlPath, const std::string &workDir) {
    if (render.record)
        com_Deallocate_All(render.record.get(), workDir.c_str());
    std::error_code error;
    if (!htmlPath.empty())
        std::filesystem::remove(htmlPath, error);
    for (const auto &path : render.extractedFiles)
        std::filesystem::remove(path, error);
    // Has to be emptied, as the next item's paths are looked up by part number from the start of
    // this list.
    render.extractedFiles.clear();
}

} // namespace

// The empty path leaves the HTML page where it is; only the record's contents and the extracted
// files go. The work folder is the one remembered from the last fetchItemText call that set it.
void freeRendering(RenderState &render) { cleanUp(render, "", render.workDir); }

// Returns 1 only when the page was written in full. Every other outcome gives 0, including a row
// outside the list and the clean-up call, so 0 alone doesn't mean an error. The steps are: read
// the item, move its part files to their shown names, write the heading, append the bodies.
int fetchItemText(SessionState &state, int row, const std::string &htmlPath, char *subject, const std::string &workDir,
                  int selector) {
    RenderState &render = state.render;
    // Row -1 asks for clean-up: it deletes the page at `htmlPath` and the files extracted for the
    // last item, and renders nothing.
    if (row == -1) {
        render.workDir = workDir;
        cleanUp(render, htmlPath, workDir);
        return 0;
    }
    const auto &rows = state.viewer.selected(selector);
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
        return 0;
    const std::uint32_t offset = rows[static_cast<std::size_t>(row)].entryOffset;

    auto file = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadExisting);
    if (!file) {
        com_Log("QP Error: cannot open %s: %s", state.filePath.c_str(), file.message().c_str());
        return 0;
    }
    // Created before the item is read, so a failure further down leaves an empty page behind along
    // with the result 0.
    std::ofstream page(htmlPath, std::ios::binary | std::ios::trunc);
    if (!page) {
        com_Log("QP Error: cannot create %s", pathReason(htmlPath, errno).c_str());
        return 0;
    }
    // Kept for freeRendering, which gets no folder from its caller.
    render.workDir = workDir;
    // Made on first use and then kept for later items; com_ResetObject runs only on a new record.
    if (!render.record) {
        render.record = std::make_unique<MessageRecord>();
        com_ResetObject(render.record.get());
    }
    // The header is checked on its own first, so an offset that doesn't point at an item gets its
    // own warning before the record is touched.
    std::array<std::uint8_t, MessageHeaderSize> headerBytes{};
    if (!file->readExactAt(offset, headerBytes) || !decodeMessageHeader(headerBytes)) {
        com_Log("QP Warning: Invalid message signature (1)");
        return 0;
    }
    MessageRecord &record = *render.record;
    if (!readStoredItem(state, *file, offset, record, workDir).read)
        return 0;
    // Null means the caller doesn't want the subject. Otherwise the buffer must hold
    // SubjectTextBufferSize characters. It is filled only once the item has been read.
    if (subject)
        (void)copyToBuffer(subject, SubjectTextBufferSize, qp::record::text(record.Fields.Subject));

    // Each part's file moves to the name it is shown under.
    std::vector<std::string> bodyFiles(static_cast<std::size_t>(record.Fields.PartCount));
    // All files are moved before the page is built, because the attachment links need their final
    // paths.
    for (int i = 0; i < record.Fields.PartCount; ++i) {
        const PartRecord *part = record.Parts[i];
        const bool fileKind = part->Kind == PartAttachment || part->Kind == PartHeaders;
        // The files listed so far are passed in, so two attachments of the same name get different
        // paths: "a.txt" and "a2.txt".
        std::string path = extractionPath(workDir, qp::record::text(part->Name), i, fileKind, render.extractedFiles);
        std::string readPath = qp::record::partFileName(workDir, record.Fields.MessageNumber, i);
        std::error_code error;
        std::filesystem::rename(readPath, path, error);
        if (error) {
            // No data (an embedded message, or a part file that could not
            // be written): an empty file keeps the links working.
            std::ofstream(path, std::ios::binary | std::ios::trunc);
        }
        // Takes the execute permission from whatever was extracted, so that following a link can't
        // start the file as a program. A failure here is ignored.
        std::filesystem::permissions(path,
                                     std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::remove, error);
        // One entry for each part, bodies included, which keeps the list's index equal to the part
        // number.
        render.extractedFiles.push_back(path);
        if (!fileKind)
            bodyFiles[static_cast<std::size_t>(i)] = path;
    }

    PageWriter writer(record, render, state.daylightBias);
    page << writer.page();
    for (int i = 0; i < record.Fields.PartCount; ++i) {
        const PartRecord *part = record.Parts[i];
        // Attachments and header parts have no entry in bodyFiles: they are linked from the page,
        // not copied into it.
        if (bodyFiles[static_cast<std::size_t>(i)].empty())
            continue;
        // Only one kind of body is shown. With a filled HTML part all HTML parts are copied and
        // the plain text is left out; otherwise the text parts are.
        if (writer.hasHtmlBody() && part->Kind == PartHtml)
            copyBody(page, bodyFiles[static_cast<std::size_t>(i)], qp::record::text(part->Charset), true);
        else if (!writer.hasHtmlBody() && part->Kind == PartText)
            copyBody(page, bodyFiles[static_cast<std::size_t>(i)], "", false);
    }
    // Closed before the state is tested, because closing writes out what is still buffered and a
    // full disk may show only then.
    page.close();
    return page ? 1 : 0;
}

} // namespace qp::trf
