// The charset line of an HTML body part.
#include "connectors/pst/html_charset.h"

#include <cstdio>
#include <string>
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

// The next line of `file` with its line feed (the last may lack one);
// false at the end of the file.
bool nextLine(std::FILE *file, std::string &line) {
    line.clear();
    int c = 0;
    while ((c = std::getc(file)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line.empty();
}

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

} // namespace

bool AddHtmlCharset(const std::string &htmlPath, const std::string &workDir, int codePage) {
    FileHandle in = openFile(htmlPath, "rb");
    if (!in)
        return false;
    const std::string scratch = workDir + kScratchName;
    FileHandle out = openFile(scratch, "wb");
    if (!out)
        return false;

    const std::string metaLine = std::string("<META http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                                 charsetName(codePage) + "\">\n";

    bool declared = false;
    std::string line;
    while (nextLine(in.get(), line)) {
        if (findNoCase(line, "<meta http") != std::string::npos) {
            declared = true;
            break;
        }
        std::fwrite(line.data(), 1, line.size(), out.get());
        if (findNoCase(line, "<html") != std::string::npos)
            std::fputs(metaLine.c_str(), out.get());
    }
    const bool readFailed = std::ferror(in.get()) != 0;
    in.reset();
    const bool written = closeWritten(out);
    if (declared || readFailed || !written ||
        !platform::commitFile(scratch, htmlPath, platform::CommitMode::Replace).ok()) {
        std::remove(scratch.c_str());
        return false;
    }
    return true;
}

} // namespace qp::pst
