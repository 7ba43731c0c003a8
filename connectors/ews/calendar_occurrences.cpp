// The changed and deleted occurrences of an EWS calendar series.
#include "connectors/ews/calendar_occurrences.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/attendee_lists.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/xml_dates.h"
#include "qp/com_body.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"

namespace qp::ews {
namespace {

// The limit handed to readResponseLine for tags and short values. Body lines get 64 times as much,
// 64000.
constexpr std::size_t kLineLimit = 1000;
constexpr std::size_t kTextLimit = 255;
// The Type of the organizer's recipient record. It is left out of the master's attendee sum
// because the occurrence's sum leaves the organizer out too.
constexpr int kRecipOrganizer = 31;

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but white space ends here. Past this test find_last_not_of must find a
    // character, so the length below cannot underflow: "  ab " gives first 2, last 3 and length 2.
    if (first == std::string_view::npos)
        return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// The quoted value after `name` ("Id=") in an ItemId line.
std::string quotedAttribute(std::string_view line, std::string_view name) {
    // In `<t:ItemId Id="AB"` the name "Id=" is found at 10, because the "Id" of ItemId has no
    // equals sign after it. The value then starts at 10 + 3 + 1 = 14, the closing quote is at 16,
    // and two characters are taken. Without a closing quote the count is huge and substr stops at
    // the end of the line.
    std::size_t at = line.find(name);
    if (at == std::string_view::npos || at + name.size() >= line.size())
        return "";
    at += name.size() + 1; // after the quote
    return std::string(line.substr(at, line.find('"', at) - at));
}

// Passing an error_code keeps remove from throwing, so a file that does not exist is no error
// here.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The value line after a start tag: empty when the element was empty (its
// end tag follows at once).
std::string valueLine(std::string_view line) { return line.rfind("</", 0) == 0 ? std::string() : std::string(line); }

bool readDate(std::string_view text, FILETIME &out, OccurrenceReport &report) {
    if (ParseXmlDate(text, out, false))
        return true;
    // Only the first bad date of an entry is kept. An empty one is stored as "(none)", because the
    // folder reader takes an empty `unreadable` to mean that every date could be read.
    if (report.unreadable.empty())
        report.unreadable = text.empty() ? std::string("(none)") : std::string(text);
    return false;
}

// A new breakout slot, or nullptr (counted as dropped) once the limit is
// reached.
BreakoutRecord *newBreakout(MessageRecord &record, OccurrenceReport &report) {
    // The limit is tested first, so com_AllocBreakout is not called once the entry is full. A
    // failed allocation counts as dropped as well.
    if (record.Fields.BreakoutCount >= kBreakoutLimit || !com_AllocBreakout(&record)) {
        ++report.dropped;
        return nullptr;
    }
    // The old count is the index of the new slot: with 3 breakouts the new one is Breakouts[3] and
    // the count becomes 4. The slot is counted before it is filled, so a caller that gets a
    // pointer has to fill it.
    BreakoutRecord *breakout = record.Breakouts[record.Fields.BreakoutCount];
    ++record.Fields.BreakoutCount;
    return breakout;
}

// Records the times alone. It serves runs without /D271, occurrences without an item id, and those
// whose fetch failed.
void addChanged(MessageRecord &record, const OccurrenceTimes &times, OccurrenceReport &report) {
    if (BreakoutRecord *b = newBreakout(record, report)) {
        b->Deleted = 0;
        b->OriginalDate = times.original;
        b->Start = times.start;
        b->End = times.end;
    }
}

// A sum does not depend on order: "AB" and "BA" both give 65 + 66 = 131. The same attendees listed
// in another order therefore compare as equal. The signed char cast makes bytes from 0x80 up count
// as negative on every platform.
int byteSum(std::string_view text) {
    int sum = 0;
    for (const char c : text)
        sum += static_cast<signed char>(c);
    return sum;
}

// The entry's text body, trimmed; `found` false when it has none.
std::string masterBody(const MessageRecord &record, const std::string &workDir, bool &found) {
    // The first text part named "Comments" decides. `found` is set before its file is opened, so a
    // part whose file cannot be opened counts as an empty body, not as a missing one.
    found = false;
    for (int i = 0; i < record.Fields.PartCount && i < RecordPartSlots; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartText || record::text(part->Name) != "Comments")
            continue;
        found = true;
        FileHandle file = openFile(record::partFileName(workDir, record.Fields.MessageNumber, i), "rb");
        std::string body;
        char buffer[4096];
        for (std::size_t got; file && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
            body.append(buffer, got);
        return trimmed(body);
    }
    return "";
}

// Returns the whole file, or an empty string when it cannot be opened.
std::string fileText(const std::string &path) {
    FileHandle file = openFile(path, "rb");
    std::string text;
    char buffer[4096];
    for (std::size_t got; file && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        text.append(buffer, got);
    return text;
}

} // namespace

// Compares the fetched occurrence with the master entry in `record`, so the master's recipients,
// organizer address and text part must be in the record before this runs. Both 0 returns come
// before any breakout is added, which lets the caller add one with the listed times instead.
int ReadModifiedOccurrence(EwsState &state, MessageRecord &record, const std::string &id, const std::string &changeKey,
                           const std::string &workDir, int number, OccurrenceReport &report) {
    const EwsSettings &s = state.settings;
    const std::string answer = workDir + "modoccur.tmp";
    std::string path = answer;
    // With custData set no request is sent. For custData "/data" and number 2 the occurrence is
    // read from "/data/calmod2.xml".
    if (!s.custData.empty()) {
        std::string folder = s.custData;
        if (folder.back() != '/')
            folder += '/';
        path = folder + "calmod" + std::to_string(number) + ".xml";
        com_Log("debug: replaced calendar mod file with %s", path.c_str());
    } else {
        const std::string body = "<ItemShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n<t:BodyType>Text"
                                 "</t:BodyType>\n</ItemShape>\n<ItemIds>\n<t:ItemId Id=\"" +
                                 htmlEscaped(id) + "\" ChangeKey=\"" + htmlEscaped(changeKey) + "\"/>\n</ItemIds>\n";
        // All occurrences share this file name. Removing the file first keeps the answer for an
        // earlier occurrence from being read as this one's.
        removeFile(answer);
        std::string code;
        if (!SoapRequest(state, "GetItem", "", body, answer, "", "") || GetEwsResponseCode(answer, code) != 0) {
            com_Log("QP Warning: unable to retrieve modified occurrence");
            ++report.unfetched;
            return 0;
        }
        if (s.calDebug)
            copyToDebugFolder(state, answer, state.logon.gUserFilePrefix + "-calmod" + std::to_string(number) + ".xml",
                              "debug: copied calendar exception to ");
    }
    FileHandle file = openFile(path, "rb");
    if (!file) {
        com_Log("QP Warning: unable to retrieve modified occurrence");
        ++report.unfetched;
        return 0;
    }
    // Sums the name and address bytes of the master's attendees. The loop below builds the same
    // sum for the occurrence, so both must leave out the organizer and cover the same two fields.
    int masterSum = 0;
    for (int i = 0; i < record.Fields.RecipientCount && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (r && r->Type != kRecipOrganizer)
            masterSum += byteSum(record::text(r->Name)) + byteSum(record::text(r->Address));
    }
    // The number is part of the names because a breakout may keep the path. With one shared name
    // the next occurrence would overwrite a file that an earlier breakout still points to.
    const std::string notes = workDir + "calnotes" + std::to_string(number) + ".tmp";
    const std::string invites = workDir + "calinvites" + std::to_string(number) + ".tmp";
    FileHandle notesFile = openFile(notes, "wb");
    FileHandle invitesFile = openFile(invites, "wb");
    const std::string organizer(record::text(record.Fields.OrganizerAddress));
    OccurrenceTimes times;
    std::string subject, location;
    // Attendees count as required until an OptionalAttendees tag is met. The flag becomes the
    // third field of each line in the invites file.
    int required = 1, occurrenceSum = 0;
    bool haveBody = false;
    std::string line;
    while (readResponseLine(file.get(), kLineLimit, line)) {
        // These lists hold other meetings with their own subject, start and end, which would
        // overwrite the values read for this occurrence.
        if (line == "<t:ConflictingMeetings>" || line == "<t:AdjacentMeetings>")
            break;
        if (line == "<t:Start>" || line == "<t:End>" || line == "<t:OriginalStart>") {
            // The target is chosen before the next read, because that read replaces `line` with
            // the value.
            FILETIME &out = line == "<t:Start>" ? times.start : line == "<t:End>" ? times.end : times.original;
            if (readResponseLine(file.get(), kLineLimit, line))
                (void)readDate(valueLine(line), out, report);
        } else if (line == "<t:Subject>" && readResponseLine(file.get(), kLineLimit, line)) {
            // The text is cut after unescaping, so the limit counts real characters' bytes:
            // "&amp;" uses one of the 255, not five.
            subject = unescapedText(valueLine(line)).substr(0, kTextLimit);
        } else if (line == "<t:Location>" && readResponseLine(file.get(), kLineLimit, line)) {
            location = unescapedText(cutAt(valueLine(line), "</t:Location>")).substr(0, kTextLimit);
        } else if (line == "<t:RequiredAttendees>") {
            required = 1;
        } else if (line == "<t:OptionalAttendees>") {
            required = 0;
        } else if (line == "<t:Attendee>") {
            std::string name, address;
            ReadAttendeeLines(file.get(), name, address);
            // The organizer goes into neither the file nor the sum. Otherwise the sum would differ
            // from the master's even when no attendee had changed.
            if (!equalsNoCase(address, organizer)) {
                if (invitesFile)
                    std::fprintf(invitesFile.get(), "%s;%s;%d\n", name.c_str(), address.c_str(), required);
                occurrenceSum += byteSum(name) + byteSum(address);
            }
        } else if (line == "<t:Body BodyType=\"Text\">") {
            // Set for an empty body element too, so an occurrence whose body was cleared still
            // counts as changed against a master with text.
            haveBody = true;
            while (readResponseLine(file.get(), kLineLimit * 64, line) && line != "</t:Body>")
                if (notesFile)
                    std::fprintf(notesFile.get(), "%s\n", unescapedText(line).c_str());
        }
    }
    file.reset();
    // The notes must be closed here, because fileText() below reads them back through a second
    // handle.
    const bool notesWritten = notesFile && closeWritten(notesFile);
    const bool invitesWritten = invitesFile && closeWritten(invitesFile);
    bool masterHasBody = false;
    const std::string master = masterBody(record, workDir, masterHasBody);
    // Both sides are trimmed, so "Agenda" and "Agenda" plus a line break are equal and no body
    // file is kept. An occurrence without a Text body element does not count as changed.
    const bool bodyChanged = notesWritten && haveBody && (!masterHasBody || trimmed(fileText(notes)) != master);
    const bool attendeesChanged = invitesWritten && occurrenceSum != masterSum;
    if (s.debug)
        com_Log("debug: exception %d, subject=%s, location=%s", static_cast<int>(record.Fields.BreakoutCount),
                subject.c_str(), location.c_str());
    BreakoutRecord *b = newBreakout(record, report);
    // No breakout will name the two files, so they are removed. The result is still 1: newBreakout
    // has counted the drop, and a 0 would make the caller try again and count it twice.
    if (!b) {
        removeFile(notes);
        removeFile(invites);
        return 1;
    }
    b->Deleted = 0;
    b->OriginalDate = times.original;
    b->Start = times.start;
    b->End = times.end;
    (void)record::setText(b->Subject, subject);
    (void)record::setText(b->Location, location);
    // The strict comparison leaves room for the terminating zero. A path that does not fit is not
    // stored, and its file is removed. A stored file stays in workDir for whoever reads the
    // breakout.
    if (bodyChanged && notes.size() < sizeof b->BodyFile)
        (void)record::setText(b->BodyFile, notes);
    else
        removeFile(notes);
    // The same rule for the attendee list, which stays only when the sums differ.
    if (attendeesChanged && invites.size() < sizeof b->SecondFile)
        (void)record::setText(b->SecondFile, invites);
    else
        removeFile(invites);
    return 1;
}

// Makes two passes over the same answer, the changed occurrences first and then the deleted ones.
// Both share the limit of 511, so 500 changed occurrences leave room for 11 deleted ones.
OccurrenceReport ReadOccurrenceExceptions(EwsState &state, MessageRecord &record, const std::string &path,
                                          const std::string &workDir) {
    OccurrenceReport report;
    const EwsSettings &s = state.settings;
    if (s.calDebug)
        copyToDebugFolder(state, path,
                          state.logon.gUserFilePrefix + "-calbreak" +
                              std::to_string(++state.reader.calendarDebugCopies) + ".xml",
                          "debug: copied breakout file to ");
    FileHandle file = openFile(path, "rb");
    // An answer that cannot be opened gives an empty report and no breakouts.
    if (!file)
        return report;
    std::string line;
    // Changed occurrences.
    while (readResponseLine(file.get(), kLineLimit, line) && line != "<t:ModifiedOccurrences>") {
    }
    // Counts fetch attempts, failed ones included, so file names within an entry do not repeat. It
    // starts at 0 for each entry, so the next entry reuses names such as "calnotes0.tmp".
    int number = 0;
    bool inside = false;
    OccurrenceTimes times;
    std::string id, changeKey;
    while (readResponseLine(file.get(), kLineLimit, line) && line != "</t:ModifiedOccurrences>") {
        if (line == "<t:Occurrence>") {
            inside = true;
            // Without this reset an occurrence lacking one of its dates would take over the date
            // of the one before it.
            times = OccurrenceTimes{};
            id.clear();
            changeKey.clear();
        } else if (!inside) {
            continue;
        } else if (line == "<t:Start>" || line == "<t:End>" || line == "<t:OriginalStart>") {
            FILETIME &out = line == "<t:Start>" ? times.start : line == "<t:End>" ? times.end : times.original;
            if (readResponseLine(file.get(), kLineLimit, line))
                (void)readDate(valueLine(line), out, report);
        } else if (line.rfind("<t:ItemId ", 0) == 0) {
            id = quotedAttribute(line, "Id=");
            changeKey = quotedAttribute(line, "ChangeKey=");
        } else if (line == "</t:Occurrence>") {
            inside = false;
            // An occurrence without an id cannot be fetched, so even with /D271 it goes straight
            // to the listed times.
            if (s.d271 && !id.empty()) {
                if (!ReadModifiedOccurrence(state, record, id, changeKey, workDir, number, report))
                    addChanged(record, times, report); // its new times at least
                ++number;
            } else {
                addChanged(record, times, report);
            }
        }
    }
    // Deleted occurrences.
    std::rewind(file.get());
    // The search starts from the top again, since an entry without changed occurrences leaves the
    // first pass at the end of the file.
    while (readResponseLine(file.get(), kLineLimit, line) && line != "<t:DeletedOccurrences>") {
    }
    FILETIME original{};
    while (readResponseLine(file.get(), kLineLimit, line) && line != "</t:DeletedOccurrences>") {
        if (line == "<t:DeletedOccurrence>") {
            // Cleared so that a deleted occurrence without a Start does not carry the date of the
            // previous one.
            original = FILETIME{};
        } else if (line == "<t:Start>" && readResponseLine(file.get(), kLineLimit, line)) {
            (void)readDate(valueLine(line), original, report);
        } else if (line == "</t:DeletedOccurrence>") {
            // Tested here so that a dropped occurrence is not logged as deleted. The `continue`
            // keeps newBreakout from counting it a second time.
            if (record.Fields.BreakoutCount >= kBreakoutLimit) {
                ++report.dropped;
                continue;
            }
            com_LogFileTime("debug: Deleted occurrence", &original);
            if (BreakoutRecord *b = newBreakout(record, report)) {
                b->Deleted = 1;
                b->OriginalDate = original;
            }
        }
    }
    return report;
}

} // namespace qp::ews
