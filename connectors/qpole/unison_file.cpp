// Unison calendar files read into calendar records.
#include "connectors/qpole/unison_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/qpole/calendar_options.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"
#include "qp/com_utils.h"
#include "toolkit/calendar_folder.h"

namespace qp::qpole {

namespace {

// Turns a text calendar file into records, line by line, filling and clearing the caller's single
// record for each entry. The parser keeps an entry's fields, while its notes lines pass through a
// temporary file in the work folder and are fetched when the entry ends. Stop requests and the
// item count carry over from entry to entry and decide when reading ends. Counting shares the line
// reader and the parser but applies none of the reader's tests.
constexpr std::uint64_t kTicksPerMinute = 600000000ULL;
// 1 January 1991 00:00 UTC, the origin of S values.
constexpr std::uint64_t kUnisonEpochTicks = 123071616000000000ULL;
constexpr std::size_t kTitleLimit = 128;
constexpr std::size_t kLocationLimit = 63;
constexpr std::size_t kOrganizerLimit = 250;
// The notes text of one entry, as its buffer of 18,432 bytes holds it.
constexpr std::size_t kNotesLimit = 18431;
constexpr const char *kDuplicateFolder = "Calendar";

// Converts to 100-nanosecond ticks since 1601: 1440 minutes add 864000000000, giving 2 January
// 1991 00:00. Start plus duration is at most 2,000,000,000 minutes, or 1.2e18 ticks, so the signed
// sum cannot overflow. A moment before 1601 becomes 0.
FILETIME unisonTime(std::int64_t minutes) {
    const std::int64_t ticks = static_cast<std::int64_t>(kUnisonEpochTicks) + minutes * 600000000LL;
    return platform::fromTicks(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
}

// One Unison file read into the engine's record, entry by entry.
class UnisonReader {
public:
    UnisonReader(OleState &state, const ConvertRequest &request)
        : state_(state), request_(request), record_(*request.record),
          workDir_(request.workDir ? request.workDir : state.GlobalWorkDir), options_(CalendarReaderOptionsOf(state)) {}

    ConvertResult run();

private:
    void clear();
    void report(int reason);
    // The limit counts records handed to the writer, so duplicates and entries out of range do not
    // use it up; 0 or less means no limit.
    bool stopped() const { return stop_ != 0 || (state_.ItemLimit > 0 && itemCounter_ >= state_.ItemLimit); }
    bool takeNotesLine(const std::string &line);
    std::string takeNotes();
    // Writes the ended entry; false when the folder ends.
    bool writeEntry(const UnisonEntry &entry);
    int handToWriter();

    OleState &state_;
    const ConvertRequest &request_;
    MessageRecord &record_;
    std::string workDir_;
    calendarfiles::CalendarReaderOptions options_;
    FileHandle comments_;
    std::size_t commentBytes_ = 0;
    int itemCounter_ = 0;
    int stop_ = 0;
    // Set when the writer ends the folder; unlike stop_, it makes the run's result 99.
    bool targetStopped_ = false;
};

void UnisonReader::clear() {
    (void)com_Deallocate_All(&record_, workDir_.c_str());
    (void)com_Deallocate(&record_, workDir_.c_str());
    (void)com_ResetObject(&record_);
    record_.Fields.ObjectType = ObjectCalendar;
}

void UnisonReader::report(int reason) {
    // Without a callback stop_ stays 0, and only the item limit or the writer can end the run
    // early.
    if (!request_.statusCallback)
        return;
    char empty[1] = "";
    int out1 = 0, out2 = 0;
    (void)request_.statusCallback(&record_, empty, reason, &out1, &out2, &stop_);
}

// A notes line goes to the comment file while the entry's notes have room
// for it; what lies beyond the notes' size is not kept.
bool UnisonReader::takeNotesLine(const std::string &line) {
    // The count is tested before the line is added, so the last line taken may pass the limit: at
    // 18,400 bytes a line of 100 is still written whole, and takeNotes() cuts the excess. Without
    // a comment file, true spares a warning for each line.
    if (!comments_ || commentBytes_ > kNotesLimit)
        return true;
    commentBytes_ += line.size() + 1;
    return std::fputs(line.c_str(), comments_.get()) >= 0 && std::fputc('\n', comments_.get()) != EOF;
}

// The entry's notes from the comment file, which is emptied for the next.
std::string UnisonReader::takeNotes() {
    std::string notes;
    if (!comments_)
        return notes;
    (void)std::fflush(comments_.get());
    std::rewind(comments_.get());
    std::vector<char> bytes(kNotesLimit);
    notes.assign(bytes.data(), std::fread(bytes.data(), 1, bytes.size(), comments_.get()));
    // Notes cut at their limit end with a whole character.
    if (notes.size() == kNotesLimit)
        notes.resize(utf8CutLength(notes, kNotesLimit));
    // A NUL of the file would end the text early.
    notes = notes.substr(0, notes.find('\0'));
    // Opening with "w+b" empties the file. If that fails, later entries are read without notes.
    comments_ = openFile(workDir_ + kUnisonCommentFile, "w+b");
    commentBytes_ = 0;
    return notes;
}

int UnisonReader::handToWriter() {
    const char *workDir = workDir_.c_str();
    if (com_MsgIsDuplicate(&record_, workDir, 101, kDuplicateFolder) != 0)
        return StatusDuplicate;
    // Counted before the writer answers, so a refused record keeps its number and counts towards
    // the limit.
    ++itemCounter_;
    char empty[1] = "";
    const int answer = request_.writeMsg(&record_, empty, workDir_.data(), itemCounter_);
    if (answer == WriteMsgStopFolder)
        targetStopped_ = true;
    if (answer == WriteMsgItemFailed || answer == WriteMsgStopFolder)
        return StatusNotWritten;
    (void)com_MsgIsDuplicate(&record_, workDir, 102, kDuplicateFolder);
    return StatusWritten;
}

bool UnisonReader::writeEntry(const UnisonEntry &entry) {
    ItemFields &f = record_.Fields;
    (void)record::setText(f.Title, cutUtf8(entry.title, kTitleLimit));
    (void)record::setText(f.Location, cutUtf8(entry.location, kLocationLimit));
    (void)record::setText(f.OrganizerName, cutUtf8(entry.organizer, kOrganizerLimit));
    for (const std::string &attendee : entry.attendees) {
        std::vector<char> name(attendee.begin(), attendee.end());
        name.push_back('\0');
        char noAddress[1] = "";
        (void)calendarfiles::AddCalendarRecipient(&record_, name.data(), noAddress, 0, 0, RecipTo);
    }
    // S counts minutes after 1991 on the UTC clock: the entry's times are
    // that moment whatever the machine's zone.
    f.StartDate = unisonTime(entry.startMinutes);
    f.EndDate = unisonTime(entry.startMinutes + entry.durationMinutes);
    f.ObjectType = ObjectCalendar;
    // Fetched before the tests below can return; otherwise the notes of a skipped entry would run
    // into those of the next.
    std::string notes = takeNotes();

    if (calendarfiles::StartsBeforeLogon(options_, f.StartDate) || com_Check_MaxCalDate(&f.StartDate) == 0) {
        report(StatusOutOfDateRange);
        return !stopped();
    }
    // A stop or a reached limit takes effect at the following entry: with a limit of 3, a fourth
    // entry in range ends the run here, unwritten.
    if (stopped())
        return false;
    (void)com_WriteNotes(&record_, notes.data(), workDir_.c_str());
    (void)com_AddrCharConvert();
    (void)com_AttachSize(&record_, workDir_.c_str(), 0, options_.maxAttachSize);
    (void)com_AddressTranslate(&record_);
    report(handToWriter());
    (void)com_Pause();
    return !targetStopped_;
}

ConvertResult UnisonReader::run() {
    ConvertResult out;
    const std::string &path = state_.CurrentSourcePath;
    FileHandle file = openFile(path, "rb");
    if (!file) {
        com_Log("QP Warning: fopen on file %s, error %d", path.c_str(), errno);
        return out;
    }
    com_Log("Opened Unison file %s", path.c_str());
    comments_ = openFile(workDir_ + kUnisonCommentFile, "w+b");
    if (!comments_)
        com_Log("QP Warning: cannot create the comment file %s%s; the entries are read without notes", workDir_.c_str(),
                kUnisonCommentFile);
    calendarfiles::setAttendeeIdDomain(state_.switches.d55Domain);
    clear();

    UnisonEntryParser parser;
    UnisonEntry entry;
    std::string line;
    bool reading = true;
    while (reading && readUnisonLine(file.get(), line)) {
        switch (parser.addLine(line, entry)) {
        case UnisonLine::Notes:
            if (!takeNotesLine(std::string(UnisonEntryParser::valueOf(line)))) {
                com_Log("QP Warning: cannot write the comment file %s%s", workDir_.c_str(), kUnisonCommentFile);
                // Turns notes off for the rest of the file. The lines already gathered for this
                // entry are lost too, since takeNotes() then returns an empty text.
                comments_.reset();
            }
            break;
        case UnisonLine::EntryEnd:
            reading = writeEntry(entry);
            clear();
            break;
        case UnisonLine::Separator:
            // The notes gathered belong to no entry.
            (void)takeNotes();
            clear();
            break;
        case UnisonLine::Field: break;
        }
    }
    // Ends a last entry that has no separator after it. After a stop, reading is false and nothing
    // more is written.
    if (reading && parser.finish(entry)) {
        (void)writeEntry(entry);
        clear();
    }
    comments_.reset();
    std::remove((workDir_ + kUnisonCommentFile).c_str());
    out.itemsOut = itemCounter_;
    if (targetStopped_)
        out.result = 99;
    return out;
}

} // namespace

bool readUnisonLine(std::FILE *file, std::string &line) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF)
        return false;
    // False once a character is dropped. With 248 characters and CR LF, the CR is stored as the
    // 249th and removed below; with 249, the CR itself is dropped and there is nothing to remove.
    bool kept = true;
    while (c != EOF && c != '\n') {
        if (line.size() < kUnisonLineLimit)
            line.push_back(static_cast<char>(c));
        else
            kept = false;
        c = std::getc(file);
    }
    // The line end is LF or CR LF; a CR of a line cut at its limit was not
    // its end.
    if (c == '\n' && kept && !line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string_view UnisonEntryParser::valueOf(std::string_view line) {
    // The second character is skipped whatever it is: "T Lunch" gives "Lunch". The result points
    // into the line, so it must be copied before the line changes.
    if (line.size() <= 2)
        return {};
    std::string_view value = line.substr(2);
    return value.substr(0, value.find('\0'));
}

std::int64_t UnisonEntryParser::numberOf(std::string_view value) {
    std::size_t at = 0;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < value.size() && (value[at] == '-' || value[at] == '+'))
        negative = value[at++] == '-';
    std::int64_t number = 0;
    // Capping after each digit prevents overflow: 12345678901 reaches 1234567890 at its tenth
    // digit, is held at 1000000000 and stays there. The sign is applied afterwards, so negative
    // values have the same bound.
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
        number = std::min<std::int64_t>(number * 10 + (value[at] - '0'), kUnisonMinutesLimit);
    return negative ? -number : number;
}

bool UnisonEntryParser::endEntry(UnisonEntry &ended) {
    // S alone decides: fields gathered without a start are dropped and `ended` stays untouched.
    // Either way current_ starts afresh, so nothing carries over.
    const bool isEntry = current_.startMinutes != 0;
    if (isEntry)
        ended = std::move(current_);
    current_ = UnisonEntry();
    return isEntry;
}

UnisonLine UnisonEntryParser::addLine(std::string_view line, UnisonEntry &ended) {
    if (line.empty() || line[0] == ' ')
        return endEntry(ended) ? UnisonLine::EntryEnd : UnisonLine::Separator;
    const std::string_view value = valueOf(line);
    switch (line[0]) {
    // A repeated letter replaces the earlier value, whereas attendees add up.
    case 'S': current_.startMinutes = numberOf(value); break;
    case 'D': current_.durationMinutes = numberOf(value); break;
    case 'T': current_.title = value; break;
    case 'G': current_.location = value; break;
    case 'M': current_.organizer = value; break;
    case 'C':
        // An empty value counts as notes, which keeps blank lines inside them.
        if (value.empty() || value[0] != '[')
            return UnisonLine::Notes;
        current_.attendees.emplace_back(value);
        break;
    default: break;
    }
    return UnisonLine::Field;
}

bool UnisonEntryParser::finish(UnisonEntry &ended) { return endEntry(ended); }

// Duplicates and entries out of range are included, so the count can exceed a run's itemsOut.
int CountUnisonEntries(const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return 0;
    UnisonEntryParser parser;
    UnisonEntry entry;
    std::string line;
    int count = 0;
    while (readUnisonLine(file.get(), line))
        if (parser.addLine(line, entry) == UnisonLine::EntryEnd)
            ++count;
    if (parser.finish(entry))
        ++count;
    return count;
}

ConvertResult ReadUnisonFile(OleState &state, const ConvertRequest &request) {
    // The reader uses both pointers without testing them, so they are checked before it is built.
    if (!request.record || !request.writeMsg)
        return {};
    UnisonReader reader(state, request);
    return reader.run();
}

} // namespace qp::qpole
