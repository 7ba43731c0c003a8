// The WorldClient address book and calendar writers.
#include "connectors/imap/worldclient_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/system_reason.h"
#include "connectors/imap/worldclient_xml.h"
#include "platform/clock.h"
#include "platform/file_commit.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "toolkit/toolkit_state.h"

namespace qp::imap {
namespace {

// DaysOfWeek of Monday to Friday (Sunday is bit 0).
constexpr int kWeekdaysMask = 62;

// A fixed-size record text, up to its terminator.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    // A field filled to its last character has no terminator; the bound keeps the read inside it.
    return std::string(field, strnlen(field, N));
}

// Each kind has its own work file beside the output: 1 the address book, otherwise the calendar.
// InitWorldClientWrite opens it, the writers append to it, and CloseWorldClientWrite copies it
// into the output.
std::string workPath(const ImapState &state, int kind) {
    return state.logon.gOutputPath + (kind == 1 ? kWorldClientAddressWork : kWorldClientCalendarWork);
}

// In the output's own folder, so that it can take the output's place without crossing to another
// volume.
std::string temporaryPath(const ImapState &state) { return state.logon.gOutputPath + ".qptmp"; }

// `<tag><![CDATA[text]]></tag>` and CR LF, nothing for an empty text. A
// "]]>" inside the text would end the section: it is split over two.
void element(std::string &out, std::string_view tag, std::string_view text) {
    if (text.empty())
        return;
    out += '<';
    out += tag;
    out += "><![CDATA[";
    // The text "a]]>b" is cut after "a]]" and a new section opens with ">b", so neither section
    // holds the closing mark and a parser joins them to the same text.
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find("]]>", at);
        if (end == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, end - at);
        out += "]]]]><![CDATA[>";
        at = end + 3;
    }
    out += "]]></";
    out += tag;
    out += ">\r\n";
}

// The item's identifier: its digest in hex and the counter.
std::string identifier(ImapState &state, MessageRecord *record, const std::string &workDir) {
    // A first byte of 0 is taken to mean that no digest has been made yet.
    if (record->Fields.ItemDigest[0] == 0)
        (void)com_MsgIsDuplicate(record, workDir.c_str(), DuplicateDigestOnly, "");
    std::string text;
    char hex[3];
    for (const unsigned char byte : record->Fields.ItemDigest) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    // The counter keeps identifiers apart when the digest is the same, as it is for a group and
    // its members.
    return text + std::to_string(state.writer.wcIdentifierCounter++);
}

// Stamped with the current time in UTC, while localText gives the event dates in local time.
std::string modifiedLine() {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(platform::clock().now(), &st);
    char line[80];
    std::snprintf(line, sizeof line, "<modified>%d-%02d-%02d %02d:%02d:%02d</modified>\r\n", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond);
    return line;
}

// The zone is looked up once and kept, so every date of a run is converted by the same rules.
const platform::ZoneRules &machineZone() {
    static const platform::ZoneRules zone = platform::machineZoneRules();
    return zone;
}

// A UTC date in local time as "YYYY-MM-DD hh:mm" (taken by value: the
// record is packed).
std::string localText(FILETIME utc) {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(
        platform::fromTicks(platform::utcToLocalTicks(machineZone(), platform::toTicks(utc))), &st);
    char text[40];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return text;
}

// The shared buffer is zeroed before each read; an item without notes then gives an empty text and
// not the notes of the item before.
std::string notesText(ImapState &state, MessageRecord *record, const std::string &workDir) {
    std::vector<char> &notes = state.writer.wcNotes;
    notes.assign(NotesBufferSize, '\0');
    (void)com_ReadNotes(record, notes.data(), workDir.c_str());
    return std::string(notes.data(), strnlen(notes.data(), notes.size()));
}

// Writes `text` to the open work file: 0, or 1234 when it failed.
int put(ImapState &state, const std::string &text) {
    std::FILE *file = state.writer.wcWork.get();
    // Flushed after each item, so that a write error shows up on the item that caused it and a
    // stopped run leaves the items before it in the work file. The caller must have checked
    // outputOpen first, as `file` may otherwise be null.
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
        com_Log("QP Warning: cannot write the WorldClient work file %s",
                pathReason(workPath(state, state.writer.wcKind), errno).c_str());
        return WriteMsgItemFailed;
    }
    return 0;
}

// Both writers ask this first: the work file must be open and of their own kind, so a contact
// cannot land among the events. InitWorldClientWrite sets both.
bool outputOpen(const ImapState &state, int kind) {
    if (state.writer.wcWork && state.writer.wcKind == kind)
        return true;
    com_Log("QP Warning: no open WorldClient %s for the item", kind == 1 ? "address book" : "calendar");
    return false;
}

// Whether a CDATA section is still open at the end of `line`, given
// whether one was open at its start.
bool insideCdataAfter(std::string_view line, bool inside) {
    for (std::size_t at = 0;;) {
        const std::size_t next = line.find(inside ? std::string_view("]]>") : std::string_view("<![CDATA["), at);
        if (next == std::string_view::npos)
            return inside;
        // Steps over the mark just found, 3 characters for the closing one and 9 for the opening
        // one. A line that opens, closes and opens a section again flips three times and ends
        // inside.
        at = next + (inside ? 3 : 9);
        inside = !inside;
    }
}

// The whole items of a WorldClient file this writer made (a target file or
// a work file), each with its lines and identifier; the highest event ID
// and NextID.
struct EarlierItems {
    std::vector<std::pair<std::string, std::string>> items; // identifier, lines
    int nextId = 1;
};

// Adds the whole items of one file to `earlier`; a file that does not open adds none. While `end`
// is empty the reading is between items, otherwise it holds the closing line that is waited for.
// An item still open at the end of the file is dropped, which is how the cut-off tail of a stopped
// run is left out.
void readEarlierItems(const std::string &path, int kind, EarlierItems &earlier,
                      std::unordered_set<std::string> &identifiers) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return;
    std::string line, lines, id, end;
    bool inText = false;
    while (readWorldClientLine(file.get(), line)) {
        // A line inside a text (a note's line may read "</contact>") is
        // the item's, never a tag.
        const bool textLine = inText;
        inText = insideCdataAfter(line, inText);
        if (textLine) {
            // A text line outside an item belongs to nothing that is kept.
            if (!end.empty())
                lines += line + "\r\n";
            continue;
        }
        if (end.empty()) {
            // The head of a finished calendar gives its next number; a work file has no head, so
            // there the event IDs alone raise it.
            if (kind == 2 && line.rfind("<Calendar", 0) == 0)
                earlier.nextId = std::max(earlier.nextId, quotedAttributeNumber(line, "NextID"));
            // Tested only between items, so the contact lines within a group are kept as part of
            // that group.
            if (kind == 1 && line == "<contact>")
                end = "</contact>";
            else if (kind == 1 && line == "<group>")
                end = "</group>";
            else if (kind == 2 && line.rfind("<Event ", 0) == 0)
                end = "</Event>";
            else
                continue;
            lines.clear();
            id.clear();
            // An event with ID 7 raises the next number to at least 8.
            if (kind == 2)
                earlier.nextId = std::max(earlier.nextId, quotedAttributeNumber(line, "ID") + 1);
        }
        lines += line + "\r\n";
        // Only the first identifier line counts: a group's own stands before those of its members.
        if (id.empty() && (line.rfind("<guid>", 0) == 0 || line.rfind("<iCalUid>", 0) == 0))
            id = line;
        // The closing line must match exactly, and for a group it is not the one of a member.
        if (line == end) {
            end.clear();
            // An item without an identifier is kept as it is.
            if (id.empty() || identifiers.insert(id).second)
                earlier.items.emplace_back(id, lines);
        }
    }
}

// Under /DEDUP, the first folder of a kind in a job begins its work file
// with the items of the file it will replace and those a stopped run left
// whole in the work file (recorded as written, so not handed on again):
// each once, the events numbered on above them.
bool beginWithEarlierItems(ImapState &state, int kind, const std::string &work) {
    EarlierItems earlier;
    std::unordered_set<std::string> identifiers;
    // The finished file is read first, so when both files hold the same item its copy is the one
    // kept.
    readEarlierItems(state.logon.gOutputPath, kind, earlier, identifiers);
    readEarlierItems(work, kind, earlier, identifiers);
    if (earlier.items.empty())
        return true;
    // The work file is itself a source, so the new content is written beside it and then replaces
    // it in one step; a stop halfway leaves the old work file in place.
    const std::string fresh = work + ".new";
    FileHandle out = openFile(fresh, "wb");
    if (!out)
        return false;
    for (const auto &item : earlier.items)
        std::fwrite(item.second.data(), 1, item.second.size(), out.get());
    if (!closeWritten(out) || !platform::commitFile(fresh, work, platform::CommitMode::Replace).ok()) {
        std::remove(fresh.c_str());
        return false;
    }
    // Raised but never lowered, so new events do not reuse the number of a kept one.
    if (kind == 2)
        state.writer.wcEventCounter = std::max(state.writer.wcEventCounter, earlier.nextId);
    com_Log("QP Info: %zu earlier item(s) kept in %s", earlier.items.size(), state.logon.gOutputPath.c_str());
    return true;
}

} // namespace

// Opens the work file for a folder of contacts (1) or calendar entries, and must succeed before
// WriteAddr or WriteCals. Returns 0 when ready and 1 after logging why not. Several folders of one
// kind in a job share one work file, so that the output ends up holding them all.
int InitWorldClientWrite(ImapState &state, int folderType) {
    WriterState &writer = state.writer;
    const std::string &output = state.logon.gOutputPath;
    if (output.empty()) {
        com_Log("QP Error: no WorldClient output file is named for the %s",
                folderType == 1 ? "contacts" : "calendar entries");
        return 1;
    }
    // A work file still open from an earlier folder is closed here without being made into an
    // output.
    writer.wcWork.reset();
    writer.wcKind = 0;
    // The output must be writable where its temporary file goes.
    const std::string temporary = temporaryPath(state);
    // Opened and removed again only as a trial, so an output folder that cannot be written is
    // reported before any item is handed on.
    if (FileHandle probe = openFile(temporary, "wb"); !probe) {
        com_Log("QP Error: cannot write the WorldClient file %s", pathReason(output, errno).c_str());
        return 1;
    }
    std::remove(temporary.c_str());
    // Tells the first folder of a kind from later ones, separately for the two kinds.
    bool &begun = folderType == 1 ? writer.wcAddressBegun : writer.wcCalendarBegun;
    const std::string work = workPath(state, folderType);
    // Only the first folder brings in earlier items; later ones append to a work file that already
    // holds them.
    const bool keepEarlier = !begun && toolkit::toolkitState().settings.DigestMessageId; // /DEDUP
    if (keepEarlier && !beginWithEarlierItems(state, folderType, work)) {
        com_Log("QP Error: cannot keep the earlier items of %s in the work file %s", output.c_str(),
                pathReason(work, errno).c_str());
        return 1;
    }
    // Appends when the work file holds items of this job or kept ones; otherwise it is emptied, so
    // leftovers of another run do not get in.
    writer.wcWork = openFile(work, begun || keepEarlier ? "ab" : "wb");
    if (!writer.wcWork) {
        com_Log("QP Error: cannot open the WorldClient work file %s", pathReason(work, errno).c_str());
        return 1;
    }
    // Set only after the file is open, so a failed start is tried again as the first. The kind
    // then counts as unfinished until CloseWorldClientWrite has replaced the output.
    begun = true;
    (folderType == 1 ? writer.wcAddressFinished : writer.wcCalendarFinished) = false;
    writer.wcKind = folderType;
    writer.wcNotes.assign(NotesBufferSize, '\0');
    return 0;
}

// Builds the whole contact or group in memory and writes it with one call to put. Returns 0, or
// WriteMsgItemFailed when the book is not open or the write fails.
int WriteAddr(ImapState &state, MessageRecord *record, const std::string &workDir) {
    if (!outputOpen(state, 1))
        return WriteMsgItemFailed;
    const ItemFields &f = record->Fields;
    std::string out;
    // EntryType 0 is a contact and 1 a group.
    if (f.EntryType == 0) {
        out += "<contact>\r\n";
        element(out, "guid", identifier(state, record, workDir));
        out += modifiedLine();
        const std::string first = fieldText(f.FirstName), last = fieldText(f.LastName);
        element(out, "firstName", first);
        element(out, "lastName", last);
        // The space is added only between two names: "Ann" without a last name stays "Ann".
        element(out, "fullName", first.empty() || last.empty() ? first + last : first + " " + last);
        element(out, "middleName", fieldText(f.MiddleName));
        element(out, "email", fieldText(f.EmailAddress));
        element(out, "busPhone", fieldText(f.BusinessPhone));
        element(out, "homePhone", fieldText(f.HomePhone));
        element(out, "busCompany", fieldText(f.Company));
        element(out, "homeAddress", fieldText(f.HomeStreet));
        element(out, "homeCity", fieldText(f.HomeCity));
        element(out, "homeState", fieldText(f.HomeState));
        element(out, "homeZipcode", fieldText(f.HomePostalCode));
        element(out, "homeCountry", fieldText(f.HomeCountry));
        element(out, "homeFax", fieldText(f.HomeFax));
        element(out, "homeMobile", fieldText(f.MobilePhone));
        // The personal home page (the business page goes to busWebAddress).
        element(out, "homeWebAddress", fieldText(f.HomePage));
        element(out, "busAddress", fieldText(f.BusinessStreet));
        element(out, "busCity", fieldText(f.BusinessCity));
        element(out, "busState", fieldText(f.BusinessState));
        element(out, "busZipCode", fieldText(f.BusinessPostalCode));
        element(out, "busCountry", fieldText(f.BusinessCountry));
        // For a contact Title is the job title; for a group the same field holds its name.
        element(out, "busTitle", fieldText(f.Title));
        element(out, "busDepartment", fieldText(f.Department));
        element(out, "busFax", fieldText(f.BusinessFax));
        element(out, "busIPPhone", fieldText(f.OtherPhone));
        element(out, "busWebAddress", fieldText(f.WebPage));
        element(out, "busPager", fieldText(f.Pager));
        element(out, "comment", notesText(state, record, workDir));
        out += "</contact>\r\n";
    } else if (f.EntryType == 1) {
        out += "<group>\r\n";
        element(out, "guid", identifier(state, record, workDir));
        out += modifiedLine();
        element(out, "fullName", fieldText(f.Title));
        // RecipientCount must not exceed the entries present in Recipients, as each pointer is
        // followed without a test.
        for (int i = 0; i < f.RecipientCount; ++i) {
            const RecipientRecord &member = *record->Recipients[i];
            out += "<contact>\r\n";
            // Made from the group's record, so members share its digest and differ by the counter.
            element(out, "guid", identifier(state, record, workDir));
            element(out, "email", fieldText(member.Address));
            element(out, "fullName", fieldText(member.Name));
            out += "</contact>\r\n";
        }
        out += "</group>\r\n";
    } else {
        // Entries of another type are left out and still return 0, not a failure.
        return 0;
    }
    return put(state, out);
}

// Maps the record's recurrence to the Type and SubType values that walkWorldClientSeries takes,
// filling only the values the form uses. Forms without a case keep Type -1, for which that walk
// gives a single occurrence.
std::string WriteRecurrenceElement(const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    int type = -1, subType = 0, interval = 0, occurrences = 0, mask = 0, dayOfMonth = 0, month = 0, instance = 0;
    switch (f.RecurType) {
    case RecurDaily:
        // Mask 62 is 2 + 4 + 8 + 16 + 32, Monday to Friday; the `&` drops bits above the seven
        // weekdays before the comparison.
        type = 1, interval = f.Interval, occurrences = f.Occurrences;
        // Monday to Friday is the daily form's SubType 1.
        if ((f.DaysOfWeek & 0x7F) == kWeekdaysMask)
            subType = 1;
        break;
    case RecurEveryWeekday: type = 1, subType = 1, interval = f.Interval, occurrences = f.Occurrences; break;
    case RecurWeekly: type = 2, subType = 1, interval = f.Interval, mask = f.DaysOfWeek; break;
    case RecurMonthlyOnDate: type = 3, subType = 2, interval = f.Interval, dayOfMonth = f.Day; break;
    // Index picks which of the masked weekdays in the month is meant and is written as Instance,
    // used together with SubType 3.
    case RecurMonthlyOnWeekday:
        type = 3, subType = 3, interval = f.Interval, dayOfMonth = f.Day, mask = f.DaysOfWeek, instance = f.Index;
        break;
    case RecurYearlyOnDate: type = 4, subType = 2, interval = f.Interval, dayOfMonth = f.Day, month = f.Month; break;
    default: break;
    }
    // A series that ends after a count says so in every form, not only
    // the daily one: without it the reader runs the series to its horizon.
    if (type != -1 && occurrences == 0 && f.EndType == RecurEndAfterCount)
        occurrences = f.Occurrences;
    std::string out = "<Recurrence Type=\"" + std::to_string(type) + "\"";
    // Zero means not given and leaves the attribute out. A weekly series with interval 2 and mask
    // 10 thus gets Type 2, SubType 1, Interval 2 and DayOfWeekMask 10, and nothing for the day,
    // month or instance.
    const auto attribute = [&out](const char *name, int value) {
        if (value > 0)
            out += std::string(" ") + name + "=\"" + std::to_string(value) + "\"";
    };
    attribute("SubType", subType);
    attribute("Interval", interval);
    attribute("Occurrences", occurrences);
    attribute("DayOfWeekMask", mask);
    attribute("DayOfMonth", dayOfMonth);
    attribute("MonthOfYear", month);
    attribute("Instance", instance);
    out += ">\r\n<Start>" + localText(f.StartDate) + "</Start>\r\n";
    // No end date is no <End> (the reader runs such a series to its
    // horizon), never the year 1601.
    const FILETIME until = f.UntilDate;
    if (platform::toTicks(until) != 0)
        out += "<End>" + localText(until) + "</End>\r\n";
    out += "</Recurrence>\r\n";
    return out;
}

// Builds the whole event in memory and writes it with one call to put. Dates are turned from UTC
// to local time on the way out.
int WriteCals(ImapState &state, MessageRecord *record, const std::string &workDir) {
    if (!outputOpen(state, 2))
        return WriteMsgItemFailed;
    const ItemFields &f = record->Fields;
    char line[200];
    // The record's values are reduced to what the line takes: BusyStatus other than 0 becomes 1,
    // and AllDay is 1 for ApptType 2 or the AllDay flag.
    std::snprintf(
        line, sizeof line,
        "<Event ID=\"%d\" Sequence=\"%d\" Priority=\"%d\" Private=\"%d\" BusyStatus=\"%d\" AllDay=\"%d\">\r\n",
        state.writer.wcEventCounter, 1, static_cast<int>(f.Priority), f.Private ? 1 : 0, f.BusyStatus != 0 ? 1 : 0,
        f.ApptType == 2 || f.AllDay ? 1 : 0);
    std::string out = line;
    // Hex digits and a number need no CDATA. The tag must begin the line, as readEarlierItems
    // finds the identifier by it.
    out += "<iCalUid>" + identifier(state, record, workDir) + "</iCalUid>\r\n";
    out += "<Start>" + localText(f.StartDate) + "</Start>\r\n";
    out += "<End>" + localText(f.EndDate) + "</End>\r\n";
    element(out, "Subject", fieldText(f.Title));
    element(out, "Creator", fieldText(f.OrganizerAddress));
    element(out, "Planner", fieldText(f.OrganizerAddress));
    for (int i = 0; i < f.RecipientCount; ++i) {
        out += "<Attendee Type=\"0\" Invite=\"1\" Sent=\"1\" Status=\"0\">\r\n";
        element(out, "Email", fieldText(record->Recipients[i]->Address));
        out += "</Attendee>\r\n";
    }
    element(out, "Comment", notesText(state, record, workDir));
    element(out, "Location", fieldText(f.Location));
    // A single event gets no recurrence block.
    if (f.RecurType != 0)
        out += WriteRecurrenceElement(*record);
    out += "</Event>\r\n";
    const int result = put(state, out);
    // The number is used up only by an event that was written; after a failure the next event
    // takes the same one.
    if (result == 0)
        ++state.writer.wcEventCounter;
    return result;
}

// Makes the output from the head, the work file's items and the closing tag. It returns 0 in every
// case; success shows only in the log and the finished flag. Until the last step the old output
// stays untouched, and the work file is kept either way.
int CloseWorldClientWrite(ImapState &state) {
    WriterState &writer = state.writer;
    // Nothing is open, so a second call does nothing.
    if (!writer.wcWork)
        return 0;
    // Taken before wcKind is cleared, as the paths, the head and the flag below depend on it.
    const int kind = writer.wcKind;
    // Closed before it is opened for reading, so that all items are in the file.
    const bool workWritten = closeWritten(writer.wcWork);
    writer.wcKind = 0;
    writer.wcNotes.clear();
    writer.wcNotes.shrink_to_fit();
    const std::string work = workPath(state, kind), &output = state.logon.gOutputPath;
    const std::string temporary = temporaryPath(state);
    FileHandle lines = openFile(work, "rb");
    // The temporary file is opened only when the work file was closed without error and can be
    // read again.
    FileHandle whole = workWritten && lines ? openFile(temporary, "wb") : FileHandle();
    if (!whole) {
        com_Log("QP Error: the WorldClient file %s cannot be finished: %s", output.c_str(),
                pathReason(lines ? temporary : work, errno).c_str());
        // The finished flag stays false, so EndWorldClientWrite leaves the work file for a later
        // run under /DEDUP.
        return 0;
    }
    char head[80];
    // The head can be written only now: NextID is the number after the last event, known once all
    // items are in.
    if (kind == 2)
        std::snprintf(head, sizeof head, "<Calendar NextID=\"%d\" encoding=\"utf-8\">\r\n", writer.wcEventCounter);
    else
        std::snprintf(head, sizeof head, "<addressBook version=\"9.5.4\" encoding=\"utf-8\">\r\n");
    std::fputs(head, whole.get());
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, lines.get())) > 0)
        std::fwrite(buffer, 1, got, whole.get());
    // fread returns 0 both at the end and on an error; without this test a work file read in part
    // would pass as whole.
    const bool read = std::ferror(lines.get()) == 0;
    std::fputs(kind == 2 ? "</Calendar>\r\n" : "</addressBook>\r\n", whole.get());
    // The content goes to disk before the replacement, so that a crash cannot leave a new name
    // over missing data.
    const Status flushed = platform::flushToDisk(whole.get());
    // closeWritten stands first so that it runs in every case: the file must be closed before it
    // is moved or removed.
    const bool written = closeWritten(whole) && read && flushed.ok();
    const Status committed = written ? platform::commitFile(temporary, output, platform::CommitMode::Replace)
                                     : Status::failure("the temporary file " + temporary + " was not written whole");
    if (!committed.ok()) {
        std::remove(temporary.c_str());
        com_Log("QP Error: the WorldClient file %s cannot be finished: %s", output.c_str(),
                committed.message().c_str());
        return 0;
    }
    (kind == 1 ? writer.wcAddressFinished : writer.wcCalendarFinished) = true;
    return 0;
}

// Ends the job for both kinds. A work file is removed only when its output was finished; otherwise
// it stays, as it may hold items that are nowhere else.
void EndWorldClientWrite(ImapState &state) {
    WriterState &writer = state.writer;
    // Closed first, since Windows does not as a rule remove a file that is open.
    writer.wcWork.reset();
    writer.wcKind = 0;
    for (const int kind : {1, 2}) {
        bool &finished = kind == 1 ? writer.wcAddressFinished : writer.wcCalendarFinished;
        if (finished)
            (void)std::remove(workPath(state, kind).c_str());
        // Cleared so that a second call does not remove a work file made since.
        finished = false;
    }
}

} // namespace qp::imap
