// The writer of the Outlook Express and PIM files connector.
#include "connectors/qpole/calendar_writer.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "connectors/qpole/contact_csv_writer.h"
#include "connectors/qpole/mail_writer.h"
#include "connectors/qpole/output_append.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_log.h"

namespace qp::qpole {

namespace {

// The start of each line of a kept file that its check reads: enough for
// "BEGIN:VCALENDAR" and a UID line with its 32 digits.
constexpr std::size_t kLineStartKept = 64;
// Used both when collecting the UIDs of a kept file and when looking one up, so the two sides cut
// the value at the same place. The match is case-sensitive.
constexpr std::string_view kUidName = "UID:";

// The file as an earlier run left it: an unfinished block at its end (a
// line without its line feed, or a component without its END line) is cut
// off, and a last frame without "END:VCALENDAR" gets it. The UIDs of the
// whole blocks go into `uids`: an item that a stopped run wrote but could
// not record as migrated is there already.
void finishKeptFile(const std::string &path, std::FILE *file, std::unordered_set<std::string> &uids) {
    struct stat info {};
    // A new or empty file has nothing to finish, and something that is not a regular file, such as
    // a pipe, cannot be read back and cut.
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return;
    // A second handle is needed for reading, because `file` was opened for appending only.
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return;
    // `offset` counts the bytes read so far, and `safeEnd` is the offset after the last complete
    // line at which no component was open. `depth` counts the components open inside the calendar
    // frame; the frame itself is tracked by `inCalendar`.
    off_t offset = 0, safeEnd = 0;
    bool inCalendar = false, openAtSafeEnd = false;
    int depth = 0;
    std::string line;
    std::vector<std::string> blockUids;
    // Called only at a line feed, so a last line that lacks one can never move `safeEnd` and falls
    // to the cut.
    const auto lineEnded = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The two VCALENDAR tests have to come before the general BEGIN: and END: tests, which
        // would match these lines as well and count the frame as a component.
        if (startsWithNoCase(line, "BEGIN:VCALENDAR")) {
            inCalendar = true;
            depth = 0;
        } else if (startsWithNoCase(line, "END:VCALENDAR")) {
            inCalendar = false;
            depth = 0;
        } else if (startsWithNoCase(line, "BEGIN:")) {
            ++depth;
        } else if (startsWithNoCase(line, "END:") && depth > 0) {
            --depth;
        } else if (depth > 0 && line.rfind(kUidName, 0) == 0) {
            blockUids.push_back(line.substr(kUidName.size()));
        }
        // For BEGIN:VEVENT, UID:x, BEGIN:VALARM, END:VALARM, END:VEVENT the depth runs 1, 1, 2, 1,
        // 0. Only at the last line does `safeEnd` move and x go into `uids`; until then the UID
        // waits in `blockUids`, so an unfinished block's UID is not taken for a kept item.
        if (depth == 0) {
            safeEnd = offset;
            openAtSafeEnd = inCalendar;
            uids.insert(blockUids.begin(), blockUids.end());
            blockUids.clear();
        }
        line.clear();
    };
    for (int c; (c = std::fgetc(in)) != EOF;) {
        // Counts every byte, also those beyond the part of the line that is kept, since the cut
        // needs the exact file position.
        ++offset;
        if (c == '\n')
            lineEnded();
        else if (line.size() < kLineStartKept)
            line += static_cast<char>(c);
    }
    std::fclose(in);
    // If the last whole block ends at byte 900 of a 1000-byte file, the 100 bytes after it are cut
    // off. Since the handle appends, the next write lands at the new end.
    if (safeEnd < offset) {
        com_Log("QP Warning: %s ended inside an entry (a run that stopped early); the unfinished entry is removed",
                path.c_str());
        if (::ftruncate(::fileno(file), safeEnd) != 0)
            com_Log("QP Warning: cannot cut the unfinished entry off %s: %s", path.c_str(), reasonOf(errno).c_str());
    }
    // Comes after the cut, so that the end line follows the last whole block and not the
    // unfinished one.
    if (openAtSafeEnd) {
        int error = 0;
        if (appendWhole(file, toolkit::kCalendarFrameEnd, error))
            com_Log("QP Info: the last calendar of %s was left open by an earlier run and is now ended", path.c_str());
        else
            com_Log("QP Warning: cannot end the last calendar of %s: %s", path.c_str(), reasonOf(error).c_str());
    }
}

// Opens `OutputPath` for appending; false with a line when it cannot.
bool openOutput(OleState &state) {
    CalendarOutput &out = state.Calendar;
    closeFile(out.OutputFile);
    out.FrameStarted = false;
    out.OutputFile = std::fopen(state.OutputPath.c_str(), "ab");
    if (!out.OutputFile) {
        com_Log("QP Error: Unable to open output file %s: %s", state.OutputPath.c_str(), reasonOf(errno).c_str());
        return false;
    }
    // The flag is set before the check and later opens skip it: what this job appends for its own
    // folders is not examined, and KeptUids holds only what was in the file before the job's first
    // write.
    if (!out.KeptFileChecked) {
        out.KeptFileChecked = true;
        out.KeptUids.clear();
        finishKeptFile(state.OutputPath, out.OutputFile, out.KeptUids);
    }
    return true;
}

// FrameStarted is set only once the frame is in the file, as CloseWrite goes by it when it writes
// the end. On a failure the file is closed, and the writers then refuse each item of the folder
// because no file is open.
void startFrame(OleState &state, std::string_view frame) {
    CalendarOutput &out = state.Calendar;
    int error = 0;
    if (appendWhole(out.OutputFile, frame, error)) {
        out.FrameStarted = true;
        return;
    }
    com_Log("QP Error: cannot write to %s: %s", state.OutputPath.c_str(), reasonOf(error).c_str());
    closeFile(out.OutputFile);
}

// `OpenCalendarOutput`: the file, its frame and, under /CSVTASK, the task
// list. The list is appended to (its title line only in a new list), so
// that a later folder or run keeps the lines of the earlier ones.
void openCalendarOutput(OleState &state) {
    if (!openOutput(state))
        return;
    // The ximian switch takes precedence over d301. With d301 alone no common frame is begun,
    // since each event brings its own calendar (see vcalendarSettings), so FrameStarted stays
    // false and CloseWrite adds no end.
    if (state.switches.ximian)
        startFrame(state, toolkit::calendarFrameStart(true));
    else if (!state.switches.d301)
        startFrame(state, toolkit::calendarFrameStart(false));
    // The handle is tested again because startFrame closes the file when the frame cannot be
    // written.
    if (!state.switches.csvTask || !state.Calendar.OutputFile)
        return;
    CalendarOutput &out = state.Calendar;
    const std::string csvPath = csvTaskPath(state.OutputPath);
    closeFile(out.CsvTaskFile);
    out.CsvTaskFile = std::fopen(csvPath.c_str(), "ab");
    // Saves errno at once, before another call can change it; a failing header write below puts
    // its own reason in the same variable, so one message serves both cases.
    int error = out.CsvTaskFile ? 0 : errno;
    // Position 0 after seeking to the end means the list is empty, and only then does it get its
    // title line.
    if (out.CsvTaskFile && ::lseek(::fileno(out.CsvTaskFile), 0, SEEK_END) == 0 &&
        !appendWhole(out.CsvTaskFile, toolkit::kCsvTaskHeader, error))
        closeFile(out.CsvTaskFile);
    if (!out.CsvTaskFile)
        com_Log("QP Error: cannot create the task list %s: %s; the folder's calendar entries are not written",
                csvPath.c_str(), reasonOf(error).c_str());
}

std::string titleOf(const MessageRecord &record) { return std::string(record::text(record.Fields.Title)); }

// Returns the failure code so that a caller can log and leave in one statement.
int refuse(const char *what, const MessageRecord &record) {
    com_Log("QP Warning: %s; \"%s\" is not written", what, titleOf(record).c_str());
    return WriteMsgItemFailed;
}

// True when the file kept from an earlier run holds the block's item (its
// first UID) already; logged.
bool alreadyKept(const OleState &state, const std::string &block, const MessageRecord &record) {
    // With nothing kept, which includes a new output file, the block is not searched at all.
    if (state.Calendar.KeptUids.empty())
        return false;
    // The line feed in front ties the match to the start of a line, so a property whose name
    // merely ends in "UID:" is not mistaken for it. A block without a UID counts as not kept and
    // is written.
    const std::size_t at = block.find("\n" + std::string(kUidName));
    if (at == std::string::npos)
        return false;
    const std::size_t from = at + 1 + kUidName.size();
    const std::string uid = block.substr(from, block.find('\n', from) - from);
    if (state.Calendar.KeptUids.count(uid) == 0)
        return false;
    com_Log("QP Info: \"%s\" is in %s from an earlier run already", titleOf(record).c_str(), state.OutputPath.c_str());
    return true;
}

// Both files are tested before anything is written, so an item is not put into the calendar when
// its task list line has nowhere to go.
int writeCalendarEntry(OleState &state, MessageRecord &record, const std::string &workDir) {
    CalendarOutput &out = state.Calendar;
    const bool csvTask = state.switches.csvTask;
    if (!out.OutputFile)
        return refuse("no calendar file is open", record);
    if (csvTask && !out.CsvTaskFile)
        return refuse("no task list is open", record);
    std::string block;
    // Under csvTask, an entry of type 1 leaves the block empty: it has no UID to look up, adds
    // nothing to the calendar file and appears in the task list only.
    if (!(csvTask && record.Fields.EntryType == 1))
        toolkit::WriteVEvent(record, workDir, vcalendarSettings(state.switches), block);
    if (alreadyKept(state, block, record))
        return WriteMsgWritten;
    // Receives the position where the block begins, which is where the calendar file is cut back
    // to if the task list line fails.
    off_t start = 0;
    int error = 0;
    if (!appendWhole(out.OutputFile, block, start, error)) {
        com_Log("QP Error: cannot write to %s: %s", state.OutputPath.c_str(), reasonOf(error).c_str());
        return refuse("the calendar file cannot be written", record);
    }
    if (csvTask && !appendWhole(out.CsvTaskFile, toolkit::CsvTaskLine(record, workDir), error)) {
        // Neither half of the item stays.
        (void)::ftruncate(::fileno(out.OutputFile), start);
        com_Log("QP Error: cannot write to %s: %s", csvTaskPath(state.OutputPath).c_str(), reasonOf(error).c_str());
        return refuse("the task list cannot be written", record);
    }
    return WriteMsgWritten;
}

// The same course as writeCalendarEntry for a single file; csvTask has no effect on tasks.
int writeTask(OleState &state, MessageRecord &record, const std::string &workDir) {
    CalendarOutput &out = state.Calendar;
    if (!out.OutputFile)
        return refuse("no task file is open", record);
    std::string block;
    toolkit::WriteVTodo(record, workDir, vcalendarSettings(state.switches), block);
    if (alreadyKept(state, block, record))
        return WriteMsgWritten;
    int error = 0;
    if (!appendWhole(out.OutputFile, block, error)) {
        com_Log("QP Error: cannot write to %s: %s", state.OutputPath.c_str(), reasonOf(error).c_str());
        return refuse("the task file cannot be written", record);
    }
    return WriteMsgWritten;
}

} // namespace

toolkit::VCalendarSettings vcalendarSettings(const OleSwitches &switches) {
    toolkit::VCalendarSettings settings;
    // Has to agree with openCalendarOutput, which leaves out the common frame under this same
    // switch.
    settings.OneCalendarPerEvent = switches.d301;
    settings.OracleProperties = switches.d77;
    settings.UtcTimes = switches.utcFlag != 0;
    // The attachment bits count only together with the evcs switch; without it they are 0 whatever
    // their own value.
    settings.AttachmentBits = switches.evcs ? switches.evcsAttachmentBits : 0;
    settings.TextsAreUtf8 = switches.utf8;
    settings.Attendees = true;
    return settings;
}

// "/out/Cal.VCS" gives "/out/Cal.CSV". When ".vcs" is not found, the whole path is kept:
// "/out/cal.ics" gives "/out/cal.ics.CSV".
std::string csvTaskPath(const std::string &outputPath) {
    const std::size_t at = findNoCase(outputPath, ".vcs");
    return outputPath.substr(0, at) + ".CSV";
}

// A failed open of the calendar, task or contact file does not show in the return value. For
// calendars and tasks it surfaces later, when WriteMsg finds no open file and refuses the items
// one by one.
int InitWrite(OleState &state, const MessageRecord *record, const std::string &folderName, int folderType) {
    switch (folderType) {
    case FolderCalendar: openCalendarOutput(state); break;
    case FolderTasks:
        if (openOutput(state))
            startFrame(state, toolkit::kTaskFrameStart);
        break;
    case FolderContacts: (void)OpenContactOutput(state); break;
    default: return InitMailWrite(state, record, folderName);
    }
    return 0;
}

int WriteMsg(OleState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir) {
    switch (record.Fields.ObjectType) {
    case ObjectNoop: return WriteMsgWritten;
    case ObjectCalendar: return writeCalendarEntry(state, record, workDir);
    case ObjectTask: return writeTask(state, record, workDir);
    case ObjectContact: return WriteContactLine(state, record, workDir);
    // Only this branch converts the record's characters first; calendar entries, tasks and
    // contacts go to their writers as they are.
    default: com_CharConvert(&record, workDir.c_str()); return WriteOeMessage(state, workDir, record, writeText);
    }
}

int CloseWrite(OleState &state, int folderType) {
    if (folderType == FolderContacts)
        CloseContactOutput(state);
    if (folderType != FolderCalendar && folderType != FolderTasks)
        return 0;
    CalendarOutput &out = state.Calendar;
    // Without a started frame, as under d301, there is nothing to end. The flag is cleared below,
    // so a second CloseWrite does not write another end line.
    if (out.OutputFile && out.FrameStarted) {
        int error = 0;
        if (!appendWhole(out.OutputFile, toolkit::kCalendarFrameEnd, error))
            com_Log("QP Error: cannot end the calendar in %s: %s", state.OutputPath.c_str(), reasonOf(error).c_str());
    }
    closeFile(out.OutputFile);
    closeFile(out.CsvTaskFile);
    out.FrameStarted = false;
    return 0;
}

int FlushWritten(OleState &state) {
    int result = 0;
    // Files that are not open are passed over, and a failed sync does not keep the remaining files
    // from being synced. fdatasync covers only what has reached the descriptor, so this relies on
    // items not being left in a stdio buffer.
    for (std::FILE *file : {state.Calendar.OutputFile, state.Calendar.CsvTaskFile, state.Contacts.OutputFile})
        if (file && ::fdatasync(::fileno(file)) != 0) {
            com_Log("QP Error: the items written last to %s could not be put on disk: %s", state.OutputPath.c_str(),
                    reasonOf(errno).c_str());
            result = 1;
        }
    return result;
}

} // namespace qp::qpole
