// The note of the message in flight.
#include "connectors/imap/append_note.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/file_handle.h"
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

bool WriteAppendNote(const std::string &workDir, const AppendNote &note) {
    if (holdsLineBreak(note.folder) || holdsLineBreak(note.messageId))
        return false;
    const std::string path = AppendNotePath(workDir);
    // A new file for every note, not the last one cut to nothing: ext4
    // writes out a file truncated to nothing when it is closed again and
    // discards its blocks at the next truncation, a disk wait per message.
    // (The note of the last message is of no use any more: the engine
    // recorded that message before this one came.)
    (void)std::remove(path.c_str());
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        com_Log("QP Warning: cannot write the note of the message being stored, %s: error %d", path.c_str(), errno);
        return false;
    }
    const int written = std::fprintf(file.get(), "%s%s\r\n%s%s\r\n%s%ld\r\n%s\r\n", kFolderKey, note.folder.c_str(),
                                     kMessageIdKey, note.messageId.c_str(), kSizeKey, note.size, kEndLine);
    if (written < 0 || std::fflush(file.get()) != 0) {
        com_Log("QP Warning: cannot write the note of the message being stored, %s: error %d", path.c_str(), errno);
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

void RemoveAppendNote(const std::string &workDir) { (void)std::remove(AppendNotePath(workDir).c_str()); }

} // namespace qp::imap
