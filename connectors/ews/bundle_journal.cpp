// The pending bundle's journal files.
#include "connectors/ews/bundle_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/ascii.h"
#include "connectors/ews/note_lines.h"
#include "platform/file_commit.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Items are copied piece by piece through a buffer of this size, so a large item does not have to
// fit in memory.
constexpr std::size_t kCopyChunk = 64 * 1024;
// Longest header line kept while the Message-ID is searched for.
constexpr std::size_t kHeaderLineLimit = 8'192;

// `mode` decides between a new file ("wb") and one more line at the end ("ab"). The flush is part
// of the test because a full disk may show only there, not in fputs. Once flushed, the line is
// with the system and outlives a killed process; getting it onto the disk itself is left to
// flushBundleJournal.
bool appendLine(const std::string &path, const std::string &line, const char *mode) {
    std::FILE *file = std::fopen(path.c_str(), mode);
    if (!file) {
        com_Log("QP Warning: cannot write work file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fputs(line.c_str(), file) >= 0 && std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    if (!written)
        com_Log("QP Warning: cannot write work file %s", path.c_str());
    return written;
}

// Takes digits only, with no sign or blank. Nineteen digits are at most 9,999,999,999,999,999,999,
// which still fits 64 bits, so the sum cannot overflow. "120" builds up as 1, 12, 120. On a false
// return `value` may hold a partial number.
bool decimal(const std::string &text, std::uint64_t &value) {
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Gives -1 for whatever is not a Base64 digit, "=" and line ends included; copyItemMime skips
// those characters.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string journalFolder(const EwsState &state) {
    return state.logon.gLogDir.empty() ? state.logon.gWorkDir : state.logon.gLogDir;
}
// The name is joined straight onto the folder, so gLogDir and gWorkDir must end with a path
// separator.
std::string bundleFilePath(const EwsState &state) { return journalFolder(state) + "ews-bundle.xml"; }
std::string bundleIndexPath(const EwsState &state) { return journalFolder(state) + "ews-bundle.txt"; }
std::string taskNotePath(const EwsState &state) { return journalFolder(state) + "ews-task.txt"; }

// Leaves "<Items>" open; writeBundleRequest closes it. The id goes in as given, so it must already
// be fit for an XML attribute.
std::string bundleHeader(const std::string &folderId) {
    return "<SavedItemFolderId>\n<t:FolderId Id=\"" + folderId + "\"/>\n</SavedItemFolderId>\n<Items>\n";
}

// Empties an earlier index, so it has to come before the bundle's first noteBundleItem; an index
// without a folder line is refused by readBundleIndex.
bool startBundleIndex(const std::string &indexPath, const std::string &folderId, const std::string &folderName) {
    return appendLine(indexPath, "folder\t" + noteField(folderId) + "\t" + noteField(folderName) + "\n", "wb");
}

// Writes six tab-separated fields. readBundleIndex drops an "item" line with any other number, so
// both must change together.
bool noteBundleItem(const std::string &indexPath, const JournalItem &item) {
    return appendLine(indexPath,
                      "item\t" + std::to_string(item.offset) + "\t" + std::to_string(item.length) + "\t" +
                          noteField(item.messageId) + "\t" + noteField(item.date) + "\t" + noteField(item.subject) +
                          "\n",
                      "ab");
}

bool readBundleIndex(const std::string &indexPath, BundleJournal &journal) {
    journal = {};
    std::ifstream in(indexPath, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break; // a last line without its line end was cut by a kill
        const std::vector<std::string> f = noteFields(line);
        // Only the first folder line with an id counts; later ones match no branch and are passed
        // over.
        if (f[0] == "folder" && f.size() == 3 && journal.folderId.empty()) {
            journal.folderId = f[1];
            journal.folderName = f[2];
        } else if (f[0] == "item" && f.size() == 6) {
            // A line with offset 210 and length 1500 stands for bytes 210 to 1709 of the bundle
            // file, counted from its start and so including the header. An item with an unreadable
            // number is left out, since its XML could not be found.
            JournalItem item;
            if (!decimal(f[1], item.offset) || !decimal(f[2], item.length))
                continue;
            item.messageId = f[3];
            item.date = f[4];
            item.subject = f[5];
            journal.items.push_back(std::move(item));
        }
    }
    // Without a target folder the items cannot be sent, so none are handed back.
    if (journal.folderId.empty())
        journal.items.clear();
    return !journal.folderId.empty();
}

// Each item is found by its own offset, so the chosen ones may leave gaps and are written in the
// order of `items`. After a false return the request file may be incomplete and must not be sent.
bool writeBundleRequest(const std::string &bundlePath, const std::string &folderId,
                        const std::vector<const JournalItem *> &items, const std::string &requestPath) {
    std::FILE *bundle = std::fopen(bundlePath.c_str(), "rb");
    if (!bundle) {
        com_Log("QP Warning: cannot read work file %s: %s", bundlePath.c_str(), std::strerror(errno));
        return false;
    }
    std::FILE *request = std::fopen(requestPath.c_str(), "wb");
    if (!request) {
        com_Log("QP Warning: cannot write work file %s: %s", requestPath.c_str(), std::strerror(errno));
        std::fclose(bundle);
        return false;
    }
    const std::string header = bundleHeader(folderId);
    bool good = std::fputs(header.c_str(), request) >= 0;
    std::vector<char> chunk(kCopyChunk);
    for (const JournalItem *item : items) {
        if (!good)
            break;
        if (std::fseek(bundle, static_cast<long>(item->offset), SEEK_SET) != 0) {
            good = false;
            break;
        }
        std::uint64_t left = item->length;
        while (good && left > 0) {
            // An item of 150,000 bytes is copied as 65,536, 65,536 and 18,928 bytes.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            const std::size_t got = std::fread(chunk.data(), 1, want, bundle);
            // A short read means the bundle file ends before the index says it does; the request
            // then fails instead of carrying a cut item.
            good = got == want && std::fwrite(chunk.data(), 1, got, request) == got;
            left -= got;
        }
    }
    good = good && std::fputs("</Items>\n", request) >= 0 && std::fflush(request) == 0 && !std::ferror(request);
    std::fclose(request);
    std::fclose(bundle);
    if (!good)
        com_Log("QP Warning: cannot copy the bundle %s into the request %s", bundlePath.c_str(), requestPath.c_str());
    return good;
}

// Reads at most item.length bytes, so it cannot run into the next item. An empty MimeContent
// counts as success and leaves an empty file; without the start tag the result is false.
bool copyItemMime(const std::string &bundlePath, const JournalItem &item, const std::string &emlPath) {
    std::FILE *bundle = std::fopen(bundlePath.c_str(), "rb");
    if (!bundle)
        return false;
    std::FILE *eml = std::fopen(emlPath.c_str(), "wb");
    if (!eml || std::fseek(bundle, static_cast<long>(item.offset), SEEK_SET) != 0) {
        if (eml)
            std::fclose(eml);
        std::fclose(bundle);
        return false;
    }
    // The MimeContent's text runs from the first ">" after its start tag to
    // the next "<".
    static const char kStart[] = "<t:MimeContent";
    std::size_t matched = 0;
    bool inContent = false, afterTag = false, good = true;
    unsigned bits = 0;
    int bitCount = 0;
    for (std::uint64_t left = item.length; left > 0; --left) {
        const int c = std::fgetc(bundle);
        if (c == EOF)
            break;
        if (!afterTag) {
            // "<" occurs only at the start of the tag searched for, so after a mismatch the search
            // restarts at 1 on a "<" and at 0 otherwise. "<t:Mime<t:MimeContent" is still found
            // this way.
            if (matched < sizeof kStart - 1)
                matched = c == kStart[matched] ? matched + 1 : (c == '<' ? 1 : 0);
            else if (c == '>')
                afterTag = inContent = true;
            continue;
        }
        if (c == '<')
            break;
        const int value = base64Value(static_cast<char>(c));
        if (value < 0)
            continue;
        // Each character adds six bits, and a byte is written as soon as eight are there. For
        // "TWFu", T (19) and W (22) make 1238 in 12 bits; shifted right by 4 that is 77, "M", and
        // four bits wait for the next character. Bits left at the end are padding and are dropped.
        bits = (bits << 6) | static_cast<unsigned>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            good = good && std::fputc(static_cast<int>((bits >> bitCount) & 0xFF), eml) != EOF;
        }
    }
    good = good && inContent && std::fflush(eml) == 0 && !std::ferror(eml);
    std::fclose(eml);
    std::fclose(bundle);
    return good;
}

std::string mimeMessageId(const std::string &mimePath) {
    std::ifstream in(mimePath, std::ios::binary);
    std::string line, header;
    // Line ends and tabs turn into blanks before trimming, so "Message-ID:\t<a@b> " gives "<a@b>",
    // angle brackets kept.
    auto idOf = [](const std::string &text) {
        std::string value = text.substr(std::strlen("Message-ID:"));
        for (char &c : value)
            if (c == '\r' || c == '\n' || c == '\t')
                c = ' ';
        const std::size_t start = value.find_first_not_of(' ');
        const std::size_t end = value.find_last_not_of(' ');
        return start == std::string::npos ? std::string() : value.substr(start, end - start + 1);
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > kHeaderLineLimit)
            line.resize(kHeaderLineLimit);
        const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (continuation && header.size() < kHeaderLineLimit) {
            header += line;
            continue;
        }
        // `header` lags one line behind: it is judged only when the next line turns out not to
        // continue it. This test stands before the one for the blank line, or a Message-ID in the
        // last header would be missed.
        if (startsWithNoCase(header, "Message-ID:"))
            return idOf(header);
        if (line.empty())
            return "";
        header = line;
    }
    // Reached when the file ends without a blank line; the last header is still unjudged then.
    return startsWithNoCase(header, "Message-ID:") ? idOf(header) : "";
}

// A file that does not exist is no failure. After a failed flush the loop goes on, so the
// remaining files still reach the disk and each failure gets its own log line.
int flushBundleJournal(const EwsState &state) {
    int result = 0;
    for (const std::string &path : {bundleFilePath(state), bundleIndexPath(state), taskNotePath(state)}) {
        std::error_code missing;
        if (!std::filesystem::exists(path, missing))
            continue;
        if (Status flushed = platform::flushFileToDisk(path); !flushed) {
            com_Log("QP Error: cannot put %s on disk: %s", path.c_str(), flushed.message().c_str());
            result = 1;
        }
    }
    return result;
}

void removeBundleJournal(const EwsState &state) {
    std::error_code ignored;
    // The index goes first: if the run is killed between the two removals, the bundle file left
    // behind has no index, and readBundleIndex reports no journal. The task notes are not touched
    // here.
    std::filesystem::remove(bundleIndexPath(state), ignored);
    std::filesystem::remove(bundleFilePath(state), ignored);
}

} // namespace qp::ews
