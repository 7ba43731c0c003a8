// Reading and replacing "MeetingDb.dat".
#include "connectors/mapi/meeting_db_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_handle.h"
#include "platform/file_commit.h"
#include "platform/private_file.h"

namespace qp::exh {

namespace {

bool holdsLineEndOrNul(const std::string &text) {
    // The length is given because a string built from the literal alone would end at its NUL and
    // never search for that byte.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// One line of the file (without its line end) as a record, or the reason
// it is skipped.
std::string parseLine(const std::string &line, bool overlong, MeetingRecord &record) {
    if (overlong)
        return "longer than " + std::to_string(kMaxMeetingLine) + " characters";
    if (line.find('\0') != std::string::npos)
        return "holds a NUL byte";
    // The first ";" separates, since a hash id cannot hold one while an identity may: "abc;x;y"
    // gives the hash id "abc" and the identity "x;y".
    const std::size_t separator = line.find(';');
    if (separator == std::string::npos)
        return "no ';'";
    record.hashId = line.substr(0, separator);
    record.identity = line.substr(separator + 1);
    return meetingRecordFault(record.hashId, record.identity);
}

} // namespace

// The one rule for what a line can carry, used both when a line is read and when a record enters
// the table. A ";" is refused in the hash id only, and a line end in either text would split the
// record into two lines.
std::string meetingRecordFault(const std::string &hashId, const std::string &identity) {
    if (hashId.empty())
        return "an empty hash id";
    if (hashId.size() > kMaxMeetingHashId)
        return "a hash id longer than " + std::to_string(kMaxMeetingHashId) + " characters";
    if (hashId.find(';') != std::string::npos || holdsLineEndOrNul(hashId))
        return "a hash id holding ';', a line end or a NUL byte";
    if (identity.empty())
        return "an empty identity";
    if (identity.size() > kMaxMeetingIdentity)
        return "an identity longer than " + std::to_string(kMaxMeetingIdentity) + " characters";
    if (holdsLineEndOrNul(identity))
        return "an identity holding a line end or a NUL byte";
    return {};
}

std::string meetingDbLockPath(const std::string &path) { return path + ".lock"; }

Result<MeetingFileContents> readMeetingDbFile(const std::string &path) {
    MeetingFileContents contents;
    FileHandle file = openFile(path, "rb");
    if (!file) {
        // Only a missing file counts as an empty database. Other errors become failures, because a
        // caller that took them for "no file" would go on to replace it.
        if (errno == ENOENT)
            return contents;
        return Result<MeetingFileContents>::failure("cannot open " + path + ": " + std::strerror(errno), errno);
    }
    contents.exists = true;
    std::size_t damaged = 0;
    std::size_t lineNumber = 0;
    std::string line;
    bool overlong = false;
    // Finishes the line gathered so far: drops the CR of a CRLF, checks the length, files the line
    // as a record or a warning, and resets the state for the next one. A blank line counts as
    // damaged, as it has no ";".
    auto endLine = [&] {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Catches the line that used the spare character for something other than a CR: 1,089
        // characters are kept by the loop below, but only 1,088 are allowed once a CR is gone.
        if (line.size() > kMaxMeetingLine)
            overlong = true;
        MeetingRecord record;
        if (std::string fault = parseLine(line, overlong, record); fault.empty()) {
            contents.records.push_back(std::move(record));
        } else if (++damaged <= kNamedDamagedLines) {
            contents.warnings.push_back(path + " line " + std::to_string(lineNumber) + ": " + fault + "; skipped");
        }
        line.clear();
        overlong = false;
    };
    // Streams the file: a line is kept up to one character past its limit
    // (room for a CR before the LF), the rest of an overlong line only
    // passed over.
    char chunk[65536];
    std::size_t got = 0;
    bool pending = false; // characters of an unfinished line were read
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                endLine();
                pending = false;
                continue;
            }
            pending = true;
            if (overlong)
                continue;
            // Tested before the push, so the line grows to 1,089 characters at most, and the next
            // one marks it overlong. Memory thus stays bounded even for a file without line ends.
            if (line.size() <= kMaxMeetingLine)
                line.push_back(c);
            else
                overlong = true;
        }
    }
    // fread gives 0 both at the end and on an error. Without this check a half-read file would
    // pass for a complete one, and the next save would cut it down to that half.
    if (std::ferror(file.get()))
        return Result<MeetingFileContents>::failure("cannot read " + path + ": " + std::strerror(errno), errno);
    // A last line without a line end is still a record. After a final "\n" pending is false, so no
    // empty line is counted as damaged.
    if (pending)
        endLine();
    // With 13 damaged lines, ten are named above and this text counts the other three.
    if (damaged > kNamedDamagedLines)
        contents.warnings.push_back(path + ": " + std::to_string(damaged - kNamedDamagedLines) +
                                    " more damaged lines skipped");
    return contents;
}

Status writeMeetingDbFile(const std::string &path, const std::vector<MeetingRecord> &records) {
    const std::string temporary = path + ".tmp";
    FileHandle file(platform::createPrivateFile(temporary));
    if (!file)
        return Status::failure("cannot create " + temporary + ": " + std::strerror(errno), errno);
    for (const MeetingRecord &record : records)
        std::fprintf(file.get(), "%s;%s\n", record.hashId.c_str(), record.identity.c_str());
    // Flushed before the rename, so that the name does not come to stand for contents that have
    // not reached the disk. The result is checked only after the close, so that one branch removes
    // the temporary file for either failure.
    Status flushed = platform::flushToDisk(file.get());
    if (!closeWritten(file) || !flushed) {
        std::remove(temporary.c_str());
        return Status::failure("cannot write " + temporary + (flushed ? std::string() : ": " + flushed.message()));
    }
    // Only this step touches the real file; until it succeeds, the old records stay under the
    // name.
    if (Status committed = platform::commitFile(temporary, path, platform::CommitMode::Replace); !committed) {
        std::remove(temporary.c_str());
        return committed.withContext("cannot replace " + path);
    }
    return Status::success();
}

} // namespace qp::exh
