// The note of the item in flight.
#include "connectors/kit/item_note.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::connector {

namespace {

// Far above any note: the items a few killed runs left and the one in flight.
constexpr std::size_t kNoteLimit = 1 << 20;

// Leaves no raw tab or line break in a field, so parseItemNote can split on them. The backslash is
// doubled too, otherwise a folder name holding a backslash and a "t" would come back as a tab.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Strict inverse of escaped(): a backslash at the very end or before an unknown letter gives
// nullopt, which makes the whole note unreadable instead of yielding a wrong name.
std::optional<std::string> unescaped(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

std::string check(const std::string &lines) {
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (unsigned char c : lines) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Sixteen hex digits, zero-padded, and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The job's log folder; the work folder when it has none, or names one
// that is not there.
std::string noteFolder(const std::string &workDir) {
    char folder[1024] = "";
    (void)com_GetGlobal(2, folder);
    std::string text = folder;
    struct stat status {};
    if (text.empty() || ::stat(text.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return workDir.empty() || workDir.back() == '/' ? workDir : workDir + "/";
    if (text.back() != '/')
        text += '/';
    return text;
}

} // namespace

// Two lowercase digits per byte, high half first, so 0x3f becomes "3f". A digest of zero bytes
// only gives "", which takeLeft() never matches.
std::string noteDigest(const MessageRecord &record) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    bool any = false;
    for (unsigned char byte : record.Fields.ItemDigest) {
        any = any || byte != 0;
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return any ? out : std::string();
}

// One line per item, folder, digest and place parted by tabs, then an "end" line with the check
// value of all lines before it. The digest goes in unescaped, so it must hold no tab or line
// break, as the hex text of noteDigest() does.
std::string itemNoteText(const std::vector<NotedItem> &items) {
    std::string lines;
    for (const NotedItem &item : items)
        lines += escaped(item.folder) + "\t" + item.digest + "\t" + escaped(item.place) + "\n";
    return lines + "end " + check(lines) + "\n";
}

std::optional<std::vector<NotedItem>> parseItemNote(const std::string &text) {
    std::vector<NotedItem> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string line = text.substr(start, end - start);
        // An item line has two tabs, so a folder whose name begins with "end " is not mistaken for
        // the closing line. Parsing stops here and ignores whatever follows, which write() relies
        // on.
        if (line.rfind("end ", 0) == 0 && line.find('\t') == std::string::npos)
            return line.substr(4) == check(text.substr(0, start)) ? std::optional(items) : std::nullopt;
        const std::size_t tab = line.find('\t'), second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (second == std::string::npos)
            return std::nullopt;
        auto folder = unescaped(line.substr(0, tab)), place = unescaped(line.substr(second + 1));
        if (!folder || !place)
            return std::nullopt;
        items.push_back({*folder, line.substr(tab + 1, second - tab - 1), *place});
        start = end + 1;
    }
}

ItemNote::ItemNote(std::string fileName) : fileName_(std::move(fileName)) {}

ItemNote::~ItemNote() { closeFile(); }

// The descriptor is taken out of `other` and replaced by -1, so that only one of the two objects
// closes it.
ItemNote::ItemNote(ItemNote &&other) noexcept
    : fileName_(std::move(other.fileName_)), path_(std::move(other.path_)), loaded_(other.loaded_),
      fd_(std::exchange(other.fd_, -1)), left_(std::move(other.left_)), inFlight_(std::move(other.inFlight_)) {}

ItemNote &ItemNote::operator=(ItemNote &&other) noexcept {
    if (this != &other) {
        closeFile();
        fileName_ = std::move(other.fileName_);
        path_ = std::move(other.path_);
        loaded_ = other.loaded_;
        fd_ = std::exchange(other.fd_, -1);
        left_ = std::move(other.left_);
        inFlight_ = std::move(other.inFlight_);
    }
    return *this;
}

void ItemNote::closeFile() {
    if (fd_ >= 0)
        (void)::close(fd_);
    fd_ = -1;
}

// Runs once per object: the first call's work folder fixes the path, and later calls with another
// folder change nothing. A file that is missing or does not parse leaves left_ empty.
void ItemNote::load(const std::string &workDir) {
    if (loaded_)
        return;
    loaded_ = true;
    path_ = noteFolder(workDir) + fileName_;
    std::ifstream file(path_, std::ios::binary);
    if (!file)
        return;
    std::string text;
    text.resize(kNoteLimit);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Cut to the bytes really read. A note longer than the limit loses its closing line and so
    // counts as unreadable.
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (auto items = parseItemNote(text))
        left_ = std::move(*items);
}

std::optional<NotedItem> ItemNote::takeLeft(const std::string &workDir, const std::string &folder,
                                            const std::string &digest) {
    load(workDir);
    if (digest.empty())
        return std::nullopt;
    for (auto it = left_.begin(); it != left_.end(); ++it) {
        if (it->folder == folder && it->digest == digest) {
            NotedItem found = std::move(*it);
            // Taken out, so one noted entry answers for one item only; a second item with the same
            // folder and digest needs an entry of its own. The file still lists it until the next
            // write.
            left_.erase(it);
            return found;
        }
    }
    return std::nullopt;
}

bool ItemNote::noteInFlight(const std::string &workDir, const NotedItem &item) {
    load(workDir);
    // Replaces the previous item in flight, so the note holds at most one besides those left from
    // earlier.
    inFlight_ = item;
    return write();
}

void ItemNote::folderClosed(const std::string &folder) {
    if (!loaded_)
        return;
    std::erase_if(left_, [&](const NotedItem &item) { return item.folder == folder; });
    if (inFlight_ && inFlight_->folder == folder)
        inFlight_.reset();
    // Entries of other folders still matter, so the file is rewritten while any remain and removed
    // only once nothing is left.
    if (!left_.empty() || inFlight_) {
        (void)write();
        return;
    }
    closeFile();
    (void)std::remove(path_.c_str());
}

bool ItemNote::write() {
    std::vector<NotedItem> items = left_;
    if (inFlight_)
        items.push_back(*inFlight_);
    const std::string text = itemNoteText(items);
    // A note file removed behind the writer's back (its folder emptied) is
    // made again, not written unseen into the removed one.
    struct stat status {};
    if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || status.st_nlink == 0))
        closeFile();
    if (fd_ < 0)
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    // Overwrites from the start without truncating. When the new text is shorter, the old tail
    // stays behind the new "end" line, where the parser does not look; an overwrite that was cut
    // off halfway fails the check value.
    const ssize_t written = fd_ < 0 ? -1 : ::pwrite(fd_, text.data(), text.size(), 0);
    if (written == static_cast<ssize_t>(text.size()))
        return true;
    // A short write sets no errno, so it is reported as a full disk.
    com_Log("QP Warning: cannot write the note of the item being stored, %s: error %d", path_.c_str(),
            written < 0 ? errno : ENOSPC);
    // The file may now hold a partial text, so it is dropped; with the descriptor back at -1, the
    // next write opens a new file.
    closeFile();
    (void)std::remove(path_.c_str());
    return false;
}

} // namespace qp::connector
