// The mbox folder writer of the Thunderbird and Netscape connector.
#include "connectors/qpnet/mbox_folder_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/qpnet/net_state.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/migrated_marker.h"
#include "toolkit/message_builder.h"

namespace qp::qpnet {

namespace {

// The builder's boundary seed for the messages this connector writes.
constexpr const char *kBoundarySeed = MigratedMarkerBoundary "/00";
constexpr std::size_t kCopyChunk = 64 * 1024;

// Creates an empty file at `path` unless one can be read there already.
void createEmptyFile(const std::string &path) {
    // Append mode creates the file but never empties one, so a file that exists and merely cannot
    // be read keeps its content.
    if (FileHandle existing = openFile(path, "rb"))
        return;
    (void)openFile(path, "ab");
}

// Copies the built message in `built` to `output`, putting ">" before each
// line that begins with the delimiter (letter case ignored). The builder's
// own bodies are escaped already; a raw copy of the source is not.
bool copyEscaped(std::FILE *built, std::FILE *output, const std::string &delimiter) {
    // The builder leaves the position at the end of what it wrote, so reading has to start over
    // from the front.
    std::rewind(built);
    std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
    std::string lineStart; // the first bytes of the current line, up to the delimiter's length
    bool atLineStart = true;
    // Writes the collected line start, preceded by ">" when it matches the delimiter, and switches
    // to copying the rest of the line. With a delimiter of "From ", the line "from me" is
    // collected as "from ", written as ">from ", and "me" follows.
    auto flushStart = [&] {
        if (!delimiter.empty() && startsWithNoCase(lineStart, delimiter) && std::fputc('>', output) == EOF)
            return false;
        const bool ok =
            lineStart.empty() || std::fwrite(lineStart.data(), 1, lineStart.size(), output) == lineStart.size();
        lineStart.clear();
        atLineStart = false;
        return ok;
    };
    std::size_t n;
    while ((n = std::fread(chunk.get(), 1, kCopyChunk, built)) > 0) {
        std::size_t i = 0;
        while (i < n) {
            // lineStart and atLineStart live outside the read loop, so a delimiter split between
            // two chunks is still recognised. A CR or LF ends the collecting early for lines
            // shorter than the delimiter.
            if (atLineStart) {
                const char c = chunk[i];
                if (c != '\r' && c != '\n' && lineStart.size() < delimiter.size()) {
                    lineStart += c;
                    ++i;
                    continue;
                }
                if (!flushStart())
                    return false;
            }
            // Copy up to and including the next line feed.
            const char *begin = chunk.get() + i;
            // With no line feed in the rest of the chunk, the line goes on in the next one;
            // atLineStart is then false, so the text there is not taken for a line start.
            const void *found = std::memchr(begin, '\n', n - i);
            const std::size_t length = found ? static_cast<const char *>(found) - begin + 1 : n - i;
            if (std::fwrite(begin, 1, length, output) != length)
                return false;
            i += length;
            atLineStart = found != nullptr;
        }
    }
    // A last line without a line feed and no longer than the delimiter is still held in lineStart
    // and is written here. After a final line feed lineStart is empty and nothing is added.
    return std::ferror(built) == 0 && (!atLineStart || flushStart());
}

std::string subjectOf(const MessageRecord &record) { return std::string(record::text(record.Fields.Subject)); }

} // namespace

// Replacing "/" and "." keeps a level name from adding directories of its own or forming the
// ".sbd/" that initMailWrite searches for. "A/B.c" becomes "A_B_c". The zero test is there because
// strchr also matches the terminator of its list.
std::string mboxLevelName(std::string_view level) {
    std::string name(level);
    for (char &c : name)
        if (std::strchr("*./:<>?\\|\"", c) && c != '\0')
            c = '_';
    // Just one leading "_" is removed, whether it was replaced or original: "*Work" and "_Work"
    // both give "Work".
    if (!name.empty() && name.front() == '_')
        name.erase(0, 1);
    return name;
}

// Levels are separated by "^", and each one but the last becomes a ".sbd" directory: root "out/"
// with "^Mail^Sub" gives "out/Mail.sbd/Sub". The root is joined as it stands, so it must end in
// "/".
std::string mboxFolderFilePath(const std::string &root, std::string_view folderName, const std::string &extension) {
    if (!folderName.empty() && folderName.front() == '^')
        folderName.remove_prefix(1);
    std::string path = root;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = folderName.find('^', start);
        // For the last level end is npos, and substr cuts the oversized count down to the rest of
        // the name.
        const std::string level = mboxLevelName(folderName.substr(start, end - start));
        if (end == std::string_view::npos) {
            path += level;
            break;
        }
        path += level + ".sbd/";
        start = end + 1;
    }
    // The extension may come with or without its dot: "mbx" and ".mbx" both add ".mbx".
    if (!extension.empty())
        path += (extension.front() == '.' ? "" : ".") + extension;
    return path;
}

std::string mboxSeparatorLine(const std::string &delimiter, std::string_view sender, std::uint64_t utcTicks) {
    SYSTEMTIME st{};
    // A zero or unconvertible time falls back to the current one. The month and weekday tests also
    // keep the indexes into kDays and kMonths within their arrays.
    if (utcTicks == 0 || !platform::fileTimeToSystemTime(record::fileTime(utcTicks), &st) || st.wMonth < 1 ||
        st.wMonth > 12 || st.wDayOfWeek > 6)
        platform::fileTimeToSystemTime(record::fileTime(platform::clock().nowTicks()), &st);
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Control characters are dropped because a CR or LF in the sender would break the separator
    // into two lines. Colons are dropped too; bytes of 128 and more stay.
    std::string cleanSender;
    for (char c : sender)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != ':')
            cleanSender += c;
    char date[64];
    // Day and time are padded to two digits, so day 5 at 9:07:03 is written as "05 09:07:03".
    std::snprintf(date, sizeof date, "%s %s %02d %02d:%02d:%02d %d", kDays[st.wDayOfWeek], kMonths[st.wMonth - 1],
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wYear);
    return delimiter + "<" + cleanSender + "> " + date + "\r\n";
}

// Returns 0 when the folder file is open, and also in VaultMode, where nothing is opened and
// writeMailItem reports each item as written. After a 1 no file is open, and writeMailItem refuses
// the items.
int initMailWrite(NetState &state, std::string_view folderName) {
    if (state.VaultMode)
        return 0;
    closeMailWrite(state);
    const std::string path = mboxFolderFilePath(state.logon.outputRoot, folderName, state.switches.folderExtension);
    // Each parent level: an empty mbox file of its name and its ".sbd" directory.
    const std::size_t rootLength = state.logon.outputRoot.size();
    // The search starts behind the root, so a ".sbd/" within the root itself creates nothing. For
    // "out/Mail.sbd/Sub" it makes the file "out/Mail" and the directory "out/Mail.sbd", outer
    // levels before inner ones.
    for (std::size_t cut = path.find(".sbd/", rootLength); cut != std::string::npos;
         cut = path.find(".sbd/", cut + 5)) {
        createEmptyFile(path.substr(0, cut));
        (void)::mkdir(path.substr(0, cut + 4).c_str(), 0777);
    }
    // Append mode keeps the messages a folder file already holds.
    std::FILE *file = std::fopen(path.c_str(), "ab");
    if (!file) {
        com_Log("QP Warning: error %d on fopen of %s", errno, path.c_str());
        return 1;
    }
    state.mboxOutput.file = file;
    state.mboxOutput.path = path;
    return 0;
}

int writeMailItem(NetState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir) {
    if (state.VaultMode)
        return WriteMsgWritten;
    MboxFolderOutput &out = state.mboxOutput;
    if (!out.file) {
        com_Log("QP Warning: no folder file is open; the item \"%s\" is not written", subjectOf(record).c_str());
        return WriteMsgItemFailed;
    }
    // Runs before the separator and the message are built, so both use the record as this call
    // leaves it.
    com_CharConvert(&record, workDir.c_str());
    std::FILE *file = out.file;
    (void)std::fseek(file, 0, SEEK_END);
    // The item's start is remembered so that a failed item can be cut off again; a partial one
    // would leave a broken message between its neighbours.
    const off_t itemStart = ftello(file);
    const std::string separator = mboxSeparatorLine(state.MessageDelimiter(), record::text(record.Fields.SenderAddress),
                                                    record::ticks(record.Fields.MessageDate));
    bool written = itemStart >= 0 && std::fwrite(separator.data(), 1, separator.size(), file) == separator.size();
    if (written && state.toolkit.settings.RawMessageCopy != 0) {
        // A raw copy is the source's bytes as they came: built aside and
        // copied with the same escape the builder gives its bodies.
        FileHandle built(std::tmpfile());
        // The steps are chained, so the folder file gets no part of the message until it has been
        // built and flushed without error in the temporary file.
        written =
            built &&
            toolkit::Write_RFC822_Msg(&record, built.get(), kBoundarySeed, workDir.c_str(), writeText.c_str()) == 0 &&
            std::fflush(built.get()) == 0 && copyEscaped(built.get(), file, state.MessageDelimiter());
    } else if (written) {
        toolkit::Write_RFC822_Msg(&record, file, kBoundarySeed, workDir.c_str(), writeText.c_str());
    }
    // Flushing after every item makes a write error show up against the item that caused it, not a
    // later one.
    written = written && std::fflush(file) == 0 && std::ferror(file) == 0;
    if (written)
        return WriteMsgWritten;
    // errno is saved first because the calls below may change it before it is logged.
    const int error = errno;
    std::clearerr(file);
    // Appending goes on at the old end if the cut succeeds; if it fails, the warning says so.
    const bool cut = itemStart >= 0 && ::ftruncate(fileno(file), itemStart) == 0;
    (void)std::fseek(file, 0, SEEK_END);
    com_Log("QP Warning: error %d writing to %s; the item \"%s\" is not written%s", error, out.path.c_str(),
            subjectOf(record).c_str(), cut ? "" : " and the file could not be cut back");
    return WriteMsgItemFailed;
}

void closeMailWrite(NetState &state) {
    MboxFolderOutput &out = state.mboxOutput;
    if (!out.file)
        return;
    // fclose writes out what is still buffered and so can fail. The stream is gone either way, so
    // the pointer is cleared even after an error.
    if (std::fclose(out.file) != 0)
        com_Log("QP Warning: error %d on closing %s", errno, out.path.c_str());
    out.file = nullptr;
    out.path.clear();
}

} // namespace qp::qpnet
