// The note of the message in flight.
#include "connectors/imap/append_note.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::imap {

namespace {

constexpr const char *kFolderKey = "folder=";
constexpr const char *kMessageIdKey = "msgid=";
constexpr const char *kSizeKey = "size=";
// The last line: a note cut short by a kill between its writes has none.
constexpr const char *kEndLine = "end";

bool holdsLineBreak(const std::string &text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string valueOf(const std::string &line, const char *key) {
    const std::string prefix(key);
    return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : std::string();
}

} // namespace

std::string AppendNoteFolder(const std::string &workDir) {
    char folder[1024] = "";
    (void)com_GetGlobal(2, folder);
    std::string text = folder;
    if (text.empty())
        return workDir;
    if (text.back() != '/')
        text += '/';
    return text;
}

std::string AppendNotePath(const std::string &workDir) { return workDir + "imapappend.tmp"; }

namespace {

// The note's file, kept open from one note to the next: each note is one
// write over the last at the file's start, where a new file per note would
// cost the file system an inode made and freed for every message. A note
// shorter than the last leaves bytes after its end line, which the reader
// never looks at.
struct OpenNote {
    std::string path;
    int fd = -1;

    void close() {
        if (fd >= 0)
            (void)::close(fd);
        fd = -1;
        path.clear();
    }
    ~OpenNote() { close(); }
};

OpenNote &openNote() {
    static OpenNote note;
    return note;
}

void warnNotWritten(const std::string &path, int error) {
    com_Log("QP Warning: cannot write the note of the message being stored, %s: error %d", path.c_str(), error);
}

} // namespace

bool WriteAppendNote(const std::string &workDir, const AppendNote &note) {
    if (holdsLineBreak(note.folder) || holdsLineBreak(note.messageId))
        return false;
    const std::string path = AppendNotePath(workDir);
    OpenNote &open = openNote();
    // A note file removed behind the writer's back (its folder emptied) is
    // made again, not written unseen into the removed one.
    struct stat status {};
    if (open.fd >= 0 && (open.path != path || ::fstat(open.fd, &status) != 0 || status.st_nlink == 0))
        open.close();
    if (open.fd < 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            warnNotWritten(path, errno);
            return false;
        }
        open.fd = fd;
        open.path = path;
    }
    const std::string text = std::string(kFolderKey) + note.folder + "\r\n" + kMessageIdKey + note.messageId + "\r\n" +
                             kSizeKey + std::to_string(note.size) + "\r\n" + kEndLine + "\r\n";
    const ssize_t written = ::pwrite(open.fd, text.data(), text.size(), 0);
    if (written != static_cast<ssize_t>(text.size())) {
        warnNotWritten(path, written < 0 ? errno : ENOSPC);
        open.close();
        (void)std::remove(path.c_str());
        return false;
    }
    return true;
}

void ClearAppendNote(const std::string &workDir) { RemoveAppendNote(workDir); }

std::optional<AppendNote> ReadAppendNote(const std::string &workDir) {
    std::ifstream file(AppendNotePath(workDir), std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string lines[4];
    for (std::string &line : lines) {
        if (!std::getline(file, line))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    if (lines[3] != kEndLine)
        return std::nullopt;
    AppendNote note;
    note.folder = valueOf(lines[0], kFolderKey);
    note.messageId = valueOf(lines[1], kMessageIdKey);
    const std::string size = valueOf(lines[2], kSizeKey);
    char *end = nullptr;
    note.size = std::strtol(size.c_str(), &end, 10);
    if (note.folder.empty() || note.messageId.empty() || size.empty() || *end != '\0' || note.size <= 0)
        return std::nullopt;
    return note;
}

void RemoveAppendNote(const std::string &workDir) {
    const std::string path = AppendNotePath(workDir);
    if (openNote().path == path)
        openNote().close();
    (void)std::remove(path.c_str());
}

} // namespace qp::imap
