// UTF-7 runs and the charset META line of an HTML body part.
#include "connectors/mapi/html_cleanup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "base/file_handle.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Rewrites an HTML body part on disk, either decoding its UTF-7 runs or putting a charset META
// line on top. Both public functions hand rewritePart a callback that copies from the part to a
// temporary file, while rewritePart itself does the opening, closing, error checks and final
// rename. The decoder reads pieces of at most kCleanupLineLimit characters and decodes each on its
// own, so memory use does not grow with the part.
constexpr const char *kRewrittenName = "newhtm2.tmp";
constexpr std::size_t kCharsetNameSize = 128;

// The next piece of `file`: up to and with the next line feed, at most
// kCleanupLineLimit characters. False at the end of the file.
bool readPiece(std::FILE *file, std::string &piece) {
    piece.clear();
    int c = 0;
    // The length is tested before getc is called; the other way round, the character read at the
    // limit would be lost between two pieces.
    while (piece.size() < kCleanupLineLimit && (c = std::getc(file)) != EOF) {
        piece += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

// The piece with its UTF-7 runs decoded.
void decodePiece(const std::string &piece, std::string &out, std::vector<char> &decoded) {
    out.clear();
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] != '+') {
            out += piece[i];
            continue;
        }
        // The dash may stand at i + 1 to i + 9, so a run has at most eight characters. In the
        // piece "+ADw-" with i = 0, reach is 5, dash stops at 4 and the run is "ADw"; the scan
        // then goes on behind the dash.
        const std::size_t reach = std::min(piece.size(), i + 1 + kUtf7RunReach);
        std::size_t dash = i + 1;
        while (dash < reach && piece[dash] != '-')
            ++dash;
        if (dash >= reach) {
            out += '+';
            continue;
        }
        if (dash == i + 1) {
            out += '+';
        } else {
            const std::string run = piece.substr(i + 1, dash - i - 1);
            // Zero-filled, so that a decoder that writes nothing adds nothing to the output.
            decoded.assign(run.size() + 1, '\0');
            (void)com_decode_ut7(run.c_str(), decoded.data());
            out.append(decoded.data(), ::strnlen(decoded.data(), decoded.size()));
        }
        i = dash;
    }
}

// Writes "newhtm2.tmp" through `write` (given the part to read and the
// copy to write) and moves it over the part. The part stays as it was when
// anything fails.
bool rewritePart(const std::string &partPath, const std::string &workDir,
                 const std::function<void(std::FILE *, std::FILE *)> &write) {
    const std::string rewritten = rewrittenHtmlPath(workDir);
    FileHandle in = openFile(partPath, "rb");
    if (!in)
        return false;
    FileHandle out = openFile(rewritten, "wb");
    if (!out)
        return false;
    write(in.get(), out.get());
    // getc and fread report a read error and the end of the file alike, so ferror tells them apart
    // while the file is still open.
    const bool read = std::ferror(in.get()) == 0;
    // closeWritten stands first so that the copy is closed even after a read error, before it is
    // removed. The callbacks ignore what fwrite returns, which makes this result the one sign of a
    // failed write here.
    if (!closeWritten(out) || !read) {
        com_Log("QP Warning: %s: cannot rewrite the HTML part (%s)", rewritten.c_str(),
                read ? std::strerror(errno) : "read error");
        std::remove(rewritten.c_str());
        return false;
    }
    in.reset();
    if (std::rename(rewritten.c_str(), partPath.c_str()) != 0) {
        com_Log("QP Warning: %s: cannot replace the HTML part (%s)", partPath.c_str(), std::strerror(errno));
        std::remove(rewritten.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string rewrittenHtmlPath(const std::string &workDir) { return workDir + kRewrittenName; }

bool decodeUtf7Runs(const std::string &partPath, const std::string &workDir) {
    return rewritePart(partPath, workDir, [](std::FILE *in, std::FILE *out) {
        std::string piece, decodedPiece;
        std::vector<char> decoded;
        while (readPiece(in, piece)) {
            decodePiece(piece, decodedPiece, decoded);
            std::fwrite(decodedPiece.data(), 1, decodedPiece.size(), out);
        }
    });
}

std::string charsetMetaLine(int codePage) {
    char charset[kCharsetNameSize] = "";
    (void)com_iso_codepage(codePage, charset);
    return std::string("<META http-equiv=\"Content-Type\" content=\"text/html; charset=") +
           std::string(charset, ::strnlen(charset, sizeof charset)) + "\">\n";
}

bool addCharsetMeta(const std::string &partPath, const std::string &workDir, int codePage) {
    const std::string meta = charsetMetaLine(codePage);
    return rewritePart(partPath, workDir, [&meta](std::FILE *in, std::FILE *out) {
        // The META line goes ahead of everything in the part, a doctype included; the rest follows
        // byte for byte.
        std::fwrite(meta.data(), 1, meta.size(), out);
        std::vector<char> buffer(64 * 1024);
        std::size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
            std::fwrite(buffer.data(), 1, got, out);
    });
}

} // namespace qp::exh
