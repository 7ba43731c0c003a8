// Body parts.
#include "connectors/groupwise-ws/text_parts.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/base64_lines.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/rtf_to_html.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::gws {

namespace {

constexpr std::size_t kMessageLineLimit = 1999;

// An error counts as size 0, so a part whose size cannot be determined is recorded as empty
// instead of failing.
std::int64_t fileSize(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Streams `in` into `out` without NUL bytes, each line (LF ends it; CRs
// right before it go) written with a line feed and cut after its first
// "</html>". No line is held in memory, so a line of any length keeps all
// its bytes.
bool cleanHtml(std::FILE *in, std::FILE *out) {
    static constexpr char kEnd[] = "</html>";
    static constexpr std::size_t kEndLength = sizeof kEnd - 1;
    std::size_t matched = 0;   // bytes of "</html>" matched so far
    bool cut = false;          // the line's "</html>" has been written
    // CRs are held back until the next byte tells what they are: "a\r\r\n" is written as "a\n",
    // while "a\rb" keeps its CR.
    std::size_t pendingCr = 0; // CRs not yet known to be inside the line
    bool lineOpen = false;     // the current line holds bytes
    auto put = [&](int c) {
        if (!cut)
            (void)putc_unlocked(c, out);
    };
    for (int c = getc_unlocked(in); c != EOF; c = getc_unlocked(in)) {
        // NULs are skipped before the comparison, so one in the middle of "</html>" does not hide
        // the tag.
        if (c == '\0')
            continue;
        // The line feed bypasses `put`, so a line that was cut still ends properly, and the next
        // line starts uncut.
        if (c == '\n') {
            (void)putc_unlocked('\n', out);
            matched = pendingCr = 0;
            cut = lineOpen = false;
            continue;
        }
        if (c == '\r') {
            ++pendingCr;
            lineOpen = true;
            continue;
        }
        // Another byte follows, so the held CRs belong to the line. They also break a partial
        // match: "</ht\rml>" does not count as the end tag.
        for (; pendingCr > 0; --pendingCr) {
            put('\r');
            matched = 0;
        }
        lineOpen = true;
        put(c);
        if (cut)
            continue;
        // "<" occurs just once in the tag, at its start, so after a mismatch the only possible new
        // start is the current byte. In "<</html>" the second "<" sets the count back to 1 and the
        // tag is still found.
        if (lowerAscii(static_cast<char>(c)) == kEnd[matched])
            ++matched;
        else
            matched = lowerAscii(static_cast<char>(c)) == kEnd[0] ? 1 : 0;
        if (matched == kEndLength)
            cut = true;
    }
    // A last line without a line feed gets one; empty input stays empty.
    if (lineOpen)
        (void)putc_unlocked('\n', out);
    // Single writes are not checked because the stream's error flag stays set until this point.
    return !std::ferror(out);
}

} // namespace

// Decodes the body into the next part file and registers it. PartCount rises as the last step, so
// a false return leaves the record's count as it was.
bool ReadTextPart(GwsState &state, MessageRecord &record, std::FILE *answer, bool rtf) {
    ItemFields &fields = record.Fields;
    const int index = fields.PartCount;
    const std::string &workDir = state.session.workDir;
    const std::string path = record::partFileName(workDir, fields.MessageNumber, index);
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        com_Log("QP Warning: cannot create the part file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const DecodedBase64 decoded = DecodeBase64Lines(answer, out, state.switches.plainTypography);
    // Buffered bytes may fail to reach the disk as late as here, so a failed close counts as a
    // write error. The file must also be closed before it is converted or measured.
    const bool closed = std::fclose(out) == 0;
    if (decoded.writeFailed || !closed) {
        com_Log("QP Warning: cannot write the part file %s", path.c_str());
        (void)std::remove(path.c_str());
        return false;
    }
    if (decoded.broken)
        com_Log("QP Warning: the body text of %s ends in a broken Base64 group, which is left out",
                record::text(fields.Subject).empty() ? "an item" : std::string(record::text(fields.Subject)).c_str());
    // The HTML goes to a temporary file that replaces the part after a successful conversion. If
    // the conversion or the rename fails, the part is kept with its RTF content.
    if (rtf) {
        const std::string html = workDir + "rtfhtml.tmp";
        if (RtfToHtml(path, html) == 0) {
            std::error_code error;
            std::filesystem::rename(html, path, error);
            if (error)
                com_Log("QP Warning: cannot replace %s by its HTML form: %s", path.c_str(), error.message().c_str());
        }
    }
    if (com_AllocPart(&record) != 1) {
        (void)std::remove(path.c_str());
        return false;
    }
    PartRecord &part = *record.Parts[index];
    part.Kind = PartText;
    (void)record::setText(part.Name, "Message.txt");
    // Measured after the conversion, so it is the HTML's size if there is one. Sizes beyond 32
    // bits are capped at the largest value instead of wrapping round.
    part.Size = static_cast<std::uint32_t>(std::min<std::int64_t>(fileSize(path), UINT32_MAX));
    fields.PartCount = index + 1;
    return true;
}

// Works on a copy and renames it over the part at the end, so a failure on the way leaves the part
// as it was.
void CleanHtmlPart(const std::string &path, const std::string &workDir) {
    const std::string work = workDir + "nullfile.tmp";
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return;
    std::FILE *out = std::fopen(work.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        com_Log("Could not open %s", work.c_str());
        return;
    }
    const bool written = cleanHtml(in, out);
    std::fclose(in);
    // The close stands first in the condition so that it runs even when cleaning has already
    // failed.
    if (std::fclose(out) != 0 || !written) {
        com_Log("QP Warning: cannot write %s; %s is left as it was", work.c_str(), path.c_str());
        (void)std::remove(work.c_str());
        return;
    }
    std::error_code error;
    std::filesystem::rename(work, path, error);
    if (error)
        com_Log("QP Warning: cannot replace %s: %s", path.c_str(), error.message().c_str());
}

// Expects the stream at the line with the part's tag, followed by the Base64 lines. For a type
// other than plain text or HTML it returns with the body still unread.
void ReadMessageTextPart(GwsState &state, MessageRecord &record, std::FILE *answer, const std::string &itemId) {
    std::string tag;
    if (!readAnswerLine(answer, kMessageLineLimit, tag))
        return;
    if (findNoCase(tag, "text/plain") == std::string::npos && findNoCase(tag, "text/html") == std::string::npos)
        return;
    ItemFields &fields = record.Fields;
    const int index = fields.PartCount;
    const std::string path = record::partFileName(state.session.workDir, fields.MessageNumber, index);
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        com_Log("QP Warning: item %s: cannot create the part file %s: %s", itemId.c_str(), path.c_str(),
                std::strerror(errno));
        return;
    }
    const DecodedBase64 decoded = DecodeBase64Lines(answer, out, state.switches.plainTypography);
    // A body of one line feed is no body.
    bool keep = decoded.written > 0 && !decoded.writeFailed;
    // The byte is still in the output buffer, so it is flushed before the file is opened a second
    // time. A lone line feed drops the part, while a body such as "x" is kept.
    if (keep && decoded.written == 1) {
        std::fflush(out);
        std::FILE *check = std::fopen(path.c_str(), "rb");
        keep = !(check && std::fgetc(check) == '\n');
        if (check)
            std::fclose(check);
    }
    // The added line feed comes after the check above, which would otherwise see two bytes.
    if (keep)
        keep = std::fputc('\n', out) != EOF;
    if (std::fclose(out) != 0)
        keep = false;
    // When the body is not kept, the condition ends before com_AllocPart, so no slot is allocated
    // for it.
    if (!keep || com_AllocPart(&record) != 1) {
        (void)std::remove(path.c_str());
        return;
    }
    PartRecord &part = *record.Parts[index];
    part.Kind = PartText;
    (void)record::setText(part.Name, "Message Text");
    // Uses the decoder's count rather than the file size, so the added line feed is left out:
    // "Agenda" gives 6 with 7 bytes on disk. A negative count becomes 0 instead of a huge unsigned
    // number.
    part.Size = static_cast<std::uint32_t>(decoded.decoded < 0 ? 0 : decoded.decoded);
    fields.PartCount = index + 1;
}

} // namespace qp::gws
