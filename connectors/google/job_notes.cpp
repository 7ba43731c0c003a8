// Notes the writers keep in the job's folder.
#include "connectors/google/job_notes.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/file_handle.h"
#include "connectors/google/text_helpers.h"
#include "platform/exclusive_file.h"

namespace qp::google {

// Finds where a writer's note lives, replaces or recreates it, and reads it back as tab-separated
// fields. replaceNote writes a complete new text over the old one, and readWholeNoteLines accepts
// only lines that end in a line feed, so a write that was cut short does not pass for a complete
// line. No state is kept here between calls.
std::string jobNotePath(const GoogleState &state, const char *name) {
    const std::string &folder = state.logon.gLogDir.empty() ? state.logon.gWorkDir : state.logon.gLogDir;
    return folder + name;
}

bool replaceNote(const std::string &path, std::string_view text) {
    using platform::ExclusiveFile;
    using platform::FileAccess;
    Result<ExclusiveFile> opened = ExclusiveFile::open(path, FileAccess::ReadWriteExisting);
    if (!opened) // none yet: a new file has nothing to empty
        opened = ExclusiveFile::open(path, FileAccess::CreateTruncate);
    if (!opened)
        return false;
    ExclusiveFile &file = opened.value();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    // The order matters: with 25 new bytes over an old 40, bytes 25 to 39 stay old until the cut.
    // The close counts too, since a write error may only show there.
    return file.writeAt(0, {bytes, text.size()}).ok() && file.truncate(text.size()).ok() && file.close().ok();
}

FileHandle createNoteFile(const std::string &path) {
    (void)std::remove(path.c_str());
    return openFile(path, "wb");
}

std::vector<std::vector<std::string>> readWholeNoteLines(const std::string &path, std::size_t lineLimit) {
    std::vector<std::vector<std::string>> lines;
    FileHandle file = openFile(path, "rb");
    if (!file)
        return lines;
    std::unique_ptr<char[]> buffer(new char[lineLimit]);
    while (std::fgets(buffer.get(), static_cast<int>(lineLimit), file.get())) {
        std::string line = buffer.get();
        // A blank line still ends in its line feed and passes, giving one empty field.
        if (line.empty() || line.back() != '\n')
            continue;
        TrimLineEnd(line);
        std::vector<std::string> fields;
        // Empty fields keep their place: "a", two tabs and "b" give "a", "" and "b".
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        lines.push_back(std::move(fields));
    }
    return lines;
}

} // namespace qp::google
