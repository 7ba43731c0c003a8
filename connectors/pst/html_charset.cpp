// The charset line of an HTML body part.
#include "connectors/pst/html_charset.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "platform/codepage.h"
#include "platform/file_commit.h"
#include "qp/com_encoding.h"

namespace qp::pst {

namespace {

constexpr const char *kScratchName = "newhtm2.tmp";
// com_iso_codepage writes a charset name of at most this many bytes.
constexpr std::size_t kCharsetNameSize = 256;

// The charset name of a code page. The engine's table names US-ASCII (and
// any page it does not know) with an empty text, which a message file
// would carry as charset=""; such a page takes its common name instead.
std::string charsetName(int codePage) {
    std::vector<char> name(kCharsetNameSize, '\0');
    (void)com_iso_codepage(codePage, name.data());
    if (name[0] != '\0' || codePage == 0)
        return name.data();
    if (codePage == platform::kCodePageUsAscii)
        return "us-ascii";
    const char *known = platform::iconvNameForCodePage(codePage);
    return known ? known : "";
}

// The whole file, or false when it cannot be read.
bool readWholeFile(std::FILE *file, std::string &bytes) {
    char block[65536];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        bytes.append(block, got);
        if (got < sizeof block)
            return std::ferror(file) == 0;
    }
}

} // namespace

std::optional<std::string> WithHtmlCharset(std::string_view html, int codePage) {
    // Neither text can reach across a line end, so a search of the whole
    // text finds what a search of each line would.
    if (findNoCase(html, "<meta http") != std::string_view::npos)
        return std::nullopt;
    const std::string metaLine = std::string("<META http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                                 charsetName(codePage) + "\">\n";
    std::string out;
    out.reserve(html.size() + metaLine.size());
    for (std::size_t at = 0; at < html.size();) {
        const std::size_t feed = html.find('\n', at);
        const std::size_t end = feed == std::string_view::npos ? html.size() : feed + 1;
        const std::string_view line = html.substr(at, end - at);
        out.append(line);
        if (findNoCase(line, "<html") != std::string_view::npos)
            out += metaLine;
        at = end;
    }
    return out;
}

bool AddHtmlCharset(const std::string &htmlPath, const std::string &workDir, int codePage) {
    std::string html;
    {
        FileHandle in = openFile(htmlPath, "rb");
        if (!in || !readWholeFile(in.get(), html))
            return false;
    }
    const std::optional<std::string> declared = WithHtmlCharset(html, codePage);
    if (!declared)
        return false;
    const std::string scratch = workDir + kScratchName;
    FileHandle out = openFile(scratch, "wb");
    if (!out)
        return false;
    const bool copied = std::fwrite(declared->data(), 1, declared->size(), out.get()) == declared->size();
    const bool written = closeWritten(out);
    if (!copied || !written || !platform::commitFile(scratch, htmlPath, platform::CommitMode::Replace).ok()) {
        std::remove(scratch.c_str());
        return false;
    }
    return true;
}

} // namespace qp::pst
