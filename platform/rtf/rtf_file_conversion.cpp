/*
 * Replaces an RTF file with HTML, either by running the converter over it or by lifting out HTML
 * that is already wrapped in the RTF. Both ways build the complete result in memory and pass it to
 * one routine that writes a temporary file and renames it over the original, so the result becomes
 * 1 only after that rename has succeeded. The escape rewriter for files works block by block
 * instead, with source and temporary open side by side, and ends with the same kind of rename.
 */
#include "platform/rtf/rtf_file_conversion.h"

#include <cstdio>
#include <fstream>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "platform/file_commit.h"
#include "platform/rtf/converter2html.h"
#include "platform/rtf/decimal_number.h"
#include "platform/rtf/unicode_escape.h"
#include "platform/rtf/wrapped_html.h"

namespace rtf {

namespace {

constexpr std::size_t kReadBlock = 65536;

// Writes `bytes` to `temporary`, then renames it to `path`. False, with
// `path` untouched and `temporary` removed, when either step fails.
bool replaceFile(const std::string &path, const std::string &temporary, std::string_view bytes) {
    qp::FileHandle file = qp::openFile(temporary, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // The close comes first in the condition so that it runs even after a short write, and the
    // rename is reached only when both the write and the close succeeded.
    if (!qp::closeWritten(file) || !written ||
        !qp::platform::commitFile(temporary, path, qp::platform::CommitMode::Replace)) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// The whole file, or false when it cannot be read.
bool readWholeFile(const std::string &path, std::string &bytes) {
    qp::FileHandle file = qp::openFile(path, "rb");
    if (!file)
        return false;
    char block[kReadBlock];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file.get());
        bytes.append(block, got);
        // A short block means the end of the file or an error, which ferror tells apart; a file of
        // exactly 65536 bytes takes a second read that gets 0 bytes.
        if (got < sizeof block)
            return std::ferror(file.get()) == 0;
    }
}

std::string withCrLf(std::string_view text) {
    std::string output;
    output.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // The character before the LF is not looked at, so the text must carry bare line feeds.
        if (c == '\n')
            output += '\r';
        output += c;
    }
    return output;
}

RtfFileConversion convertFully(const std::string &path, const std::string &temporary) {
    RtfFileConversion done;
    std::ifstream input(path, std::ios::binary);
    if (!input)
        return done;
    std::string head(kCodePageSearchSize, '\0');
    input.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(input.gcount()));
    done.codePage = declaredCodePage(head);
    // A file shorter than the 2000 bytes leaves the stream in a failed state at its end, and seekg
    // would not move until the flags are cleared.
    input.clear();
    input.seekg(0);

    Converter2HTML converter;
    StreamByteSource source(input);
    const std::string &html = converter.convertStream(source, false);
    // A document the converter cannot read stays as it is: an empty "HTML"
    // body in its place would lose the message's text.
    if (!converter.status().ok() || input.bad())
        return done;
    done.result = replaceFile(path, temporary, withCrLf(html)) ? 1 : 0;
    return done;
}

RtfFileConversion extractHtml(const std::string &path, const std::string &temporary) {
    // The escapes are rewritten in memory and the file written once: with
    // the HTML, or else with the rewritten RTF when that differs from the
    // file (a failed write keeps the file as it was).
    std::string original;
    if (!readWholeFile(path, original))
        return {};
    const std::string rtf = UnicodeEscapeRewriter::rewrite(original);
    const std::optional<std::string> html = extractWrappedHtml(rtf);
    if (!html) {
        if (rtf != original)
            (void)replaceFile(path, temporary, rtf);
        return {};
    }
    return {replaceFile(path, temporary, *html) ? 1 : 0, 0};
}

} // namespace

int declaredCodePage(std::string_view head) {
    head = head.substr(0, head.find('\0'));
    int codePage = 0;
    constexpr std::string_view kAnsiCodePage = "ansicpg";
    if (std::size_t at = qp::findNoCase(head, kAnsiCodePage); at != std::string_view::npos)
        codePage = readDecimal(head.substr(at + kAnsiCodePage.size()));
    // Checked last so that it wins: a head with both \ansicpg1252 and \fcharset128 gives 932.
    if (qp::findNoCase(head, "\\fcharset128") != std::string_view::npos)
        codePage = 932;
    return codePage;
}

bool rewriteUnicodeEscapesInFile(const std::string &path, const std::string &temporaryPath) {
    qp::FileHandle input = qp::openFile(path, "rb");
    if (!input)
        return false;
    qp::FileHandle output = qp::openFile(temporaryPath, "wb");
    if (!output)
        return false;
    UnicodeEscapeRewriter rewriter;
    std::string rewritten;
    char block[kReadBlock];
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, input.get());
        rewritten.clear();
        rewriter.feed(std::string_view(block, got), rewritten);
        // The rewriter is finished once, after the last block and before the write, so what it
        // still adds goes out with that block.
        if (got < sizeof block) {
            ok = std::ferror(input.get()) == 0;
            rewriter.finish(rewritten);
        }
        if (std::fwrite(rewritten.data(), 1, rewritten.size(), output.get()) != rewritten.size())
            ok = false;
        if (got < sizeof block || !ok)
            break;
    }
    // The source handle is given up before the rename, which replaces the file at that same path.
    input.reset();
    if (!qp::closeWritten(output) || !ok ||
        !qp::platform::commitFile(temporaryPath, path, qp::platform::CommitMode::Replace)) {
        std::remove(temporaryPath.c_str());
        return false;
    }
    return true;
}

RtfFileConversion convertRtfFile(const std::string &path, const std::string &workDir, bool fullConversion) {
    // The name is joined on as it is, so workDir must end with its separator.
    const std::string temporary = workDir + std::string(kRtfTemporaryName);
    return fullConversion ? convertFully(path, temporary) : extractHtml(path, temporary);
}

} // namespace rtf
