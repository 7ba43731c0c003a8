// A fixed world for the calendar and task folder readers' tests: a job of
// the shared engine on US Eastern time (a POSIX rule, so no zone database is
// needed), the toolkit's biases set to the same zone, a folder of calendar
// files, and a writer that keeps what each record held when it arrived.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connectors/qppop/calendar_folder.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "tests/support/utc_times.h"
#include "toolkit/toolkit_state.h"

namespace qp::qppop::test {

using qp::test::utc;
using qp::test::utcText;

// What the writer saw of one record.
struct WrittenEntry {
    // Copies and not pointers into the record: a request carries a single MessageRecord for the
    // whole folder, so its contents hold only for the current entry. `start` and `end` are texts
    // such as "20240115T1400Z".
    std::string title, location, start, end;
    int apptType = 0, reminder = 0, recurType = 0, allDay = 0;
    int objectType = 0, itemNumber = 0, reminderSet = 0;
    int taskStatus = 0, importance = 0, percentComplete = 0; // tasks
    std::vector<std::string> recipients;                     // "type|name|address|status"
    // A deleted instance stops after the original date, as in "1|20240215T1400Z".
    std::vector<std::string> breakouts;                      // "deleted|original|start|end"
    std::string notes;                                       // the body part's text
};

// keepingWriter gets no pointer to the fixture, so what it keeps has to live outside of it. As an
// inline function with a static local, this is one list for the whole test program, which SetUp()
// must clear.
inline std::vector<WrittenEntry> &writtenEntries() {
    static std::vector<WrittenEntry> entries;
    return entries;
}
inline std::vector<int> &reportedReasons() {
    static std::vector<int> reasons;
    return reasons;
}
// Returned by reference so that a test can assign to it. It is read at each entry, so a change
// counts from the next one on.
inline int &writerAnswer() {
    static int answer = 0;
    return answer;
}

// The writer's answer for an entry with this title, in place of writerAnswer().
inline std::pair<std::string, int> &answerForTitle() {
    // An empty title, as SetUp() leaves it, switches this off.
    static std::pair<std::string, int> answer;
    return answer;
}

// Stands in for the real writer: it copies the fields, recipients, breakouts and notes, and only
// then picks its answer. An entry is therefore kept even when the answer refuses it.
inline int keepingWriter(MessageRecord *record, char *, char *workDir, int itemNumber) {
    const ItemFields &f = record->Fields;
    WrittenEntry entry;
    entry.objectType = f.ObjectType;
    entry.reminderSet = f.ReminderSet;
    entry.itemNumber = itemNumber;
    entry.taskStatus = f.TaskStatus;
    entry.importance = f.Importance;
    entry.percentComplete = f.PercentComplete;
    entry.title = record::text(f.Title);
    entry.location = record::text(f.Location);
    entry.start = utcText(f.StartDate);
    entry.end = utcText(f.EndDate);
    entry.apptType = f.ApptType;
    entry.reminder = f.ReminderPeriod;
    entry.recurType = f.RecurType;
    entry.allDay = f.AllDay;
    for (int i = 0; i < f.RecipientCount; ++i) {
        const RecipientRecord *r = record->Recipients[i];
        entry.recipients.push_back(std::to_string(r->Type) + "|" + std::string(record::text(r->Name)) + "|" +
                                   std::string(record::text(r->Address)) + "|" + std::to_string(r->Status));
    }
    for (int i = 0; i < f.BreakoutCount; ++i) {
        const BreakoutRecord *b = record->Breakouts[i];
        std::string text = std::to_string(b->Deleted) + "|" + utcText(b->OriginalDate);
        if (!b->Deleted)
            text += "|" + utcText(b->Start) + "|" + utcText(b->End);
        entry.breakouts.push_back(text);
    }
    // The notes are not in the record but in a work file, named by message number and part index,
    // so they are read while the writer has the item. With several text parts the last one wins.
    const int parts = record::get(f.PartCount);
    for (int i = 0; i < parts; ++i)
        if (record->Parts[i] && record->Parts[i]->Kind == PartText)
            entry.notes = qp::test::readFile(record::partFileName(workDir, f.MessageNumber, i));
    writtenEntries().push_back(entry);
    // The test for an empty title comes first: otherwise an entry without a title would match the
    // unset default and get 0 in place of writerAnswer().
    if (!answerForTitle().first.empty() && entry.title == answerForTitle().first)
        return answerForTitle().second;
    return writerAnswer();
}

// Keeps one reason per call, in call order, so tests can compare the list with their files. The
// counters passed by pointer are left untouched.
inline int keepingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    reportedReasons().push_back(reason);
    return 0;
}

// A calendar text as a Kerio message: in the body, or as a Base64 or
// quoted-printable attachment named ".ics" or ".vcs".
enum class Wrapping { Body, Base64Ics, QuotedPrintableVcs };

// Three bytes become four characters. Bytes missing at the end count as zero and their characters
// become '=': the single byte "M" gives "TQ==".
inline std::string base64Of(const std::string &bytes) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast to unsigned char, a byte above 127 could become negative and its sign
        // bits would spoil the whole group.
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned group = (b0 << 16) | (b1 << 8) | b2;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
        // A line ends after 18 groups, 72 characters, within the 76 that MIME allows.
        if ((column += 4) >= 72) {
            out += "\r\n";
            column = 0;
        }
    }
    return out + "\r\n";
}

inline std::string quotedPrintableOf(const std::string &bytes) {
    std::string out;
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        std::string piece;
        // CR is dropped and LF writes the full line end, so LF and CR LF input give the same
        // output.
        if (c == '\r')
            continue;
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        // '=' has to be escaped because it starts an escape. The colon need not be, but with it
        // "BEGIN:VEVENT" becomes "BEGIN=3AVEVENT", so a reader that skips the decoding finds no
        // event.
        if (c == '=' || c >= 127 || c == ':') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "=%02X", c);
            piece = hex;
        } else {
            piece = std::string(1, static_cast<char>(c));
        }
        // The soft break comes before the piece, so an escape such as "=3D" is never split. With
        // its closing '=' a line has at most 73 characters.
        if (column + piece.size() > 72) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

// The body form carries the text without a transfer encoding. The attachment forms put a plain
// text part first, so the reader has to look past it, and the Base64 one is typed
// application/octet-stream, which leaves only the ".ics" name to show that it is a calendar.
inline std::string calendarMessage(const std::string &calendar, Wrapping wrapping = Wrapping::Body) {
    const std::string head = "From: ann@example.org\r\nSubject: Entry\r\nMIME-Version: 1.0\r\n";
    if (wrapping == Wrapping::Body)
        return head + "Content-Type: text/calendar; method=PUBLISH; component=\"VEVENT\"\r\n\r\n" + calendar;
    const bool base64 = wrapping == Wrapping::Base64Ics;
    return head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n" +
           "Content-Type: text/plain\r\n\r\nSee the entry.\r\n--b1\r\n" +
           (base64 ? "Content-Type: application/octet-stream; name=\"entry.ics\"\r\nContent-Transfer-Encoding: "
                     "base64\r\nContent-Disposition: attachment; filename=\"entry.ics\"\r\n\r\n" +
                         base64Of(calendar)
                   : "Content-Type: text/x-vcalendar; name=\"entry.vcs\"\r\nContent-Transfer-Encoding: "
                     "quoted-printable\r\nContent-Disposition: attachment; filename=\"entry.vcs\"\r\n\r\n" +
                         quotedPrintableOf(calendar)) +
           "\r\n--b1--\r\n";
}

// An iCalendar text around `entries` (with CR LF line ends).
inline std::string icalendar(const std::string &entries) {
    // `entries` must end with a line feed, or END:VCALENDAR would join its last line. It must hold
    // no CR either, as each LF gains one below.
    std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//EN\n" + entries + "END:VCALENDAR\n";
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

class CalendarFolderTest : public ::testing::Test {
protected:
    // `parameters`: the job's parameters ("^"-separated switches).
    explicit CalendarFolderTest(const std::string &parameters = "") : job_(parameters) {}

    // Also called in the middle of a test to start over with the next file. It renews the lists,
    // the answers and the record, but leaves folder_, notes_ and utf8_ as they are.
    void SetUp() override {
        writtenEntries().clear();
        reportedReasons().clear();
        writerAnswer() = 0;
        answerForTitle() = {};
        record_ = std::make_unique<MessageRecord>();
    }

    void addFile(const std::string &name, const std::string &bytes) {
        qp::test::writeFile(folder_.path() + name, bytes);
    }

    calendarfiles::CalendarFolderResult read(int itemLimit = 0) {
        return calendarfiles::ReadCalendarFolder(folderRequest(itemLimit));
    }
    calendarfiles::CalendarFolderResult readTasks(int itemLimit = 0) {
        return calendarfiles::ReadTaskFolder(folderRequest(itemLimit));
    }

    calendarfiles::CalendarFolderRequest folderRequest(int itemLimit) {
        // The reset has to come first, as the settings and the hook below are toolkit state. It
        // runs for each read, so a second read in a test starts from the same state.
        toolkit::resetToolkitState();
        toolkit::ToolkitSettings &settings = toolkit::toolkitState().settings;
        // In minutes: 300 is five hours behind UTC, and with the -60 of daylight time it is 240,
        // four hours. They must agree with the rule in zone_.
        settings.LocalBias = 300;
        settings.LocalDaylightBias = -60;
        settings.MessageSeparator = "From -";
        // Attendees reach the record through this hook.
        toolkit::toolkitState().AddCalendarRecipient = calendarfiles::AddCalendarRecipient;
        calendarfiles::CalendarFolderRequest request;
        request.directory = folder_.path();
        request.pattern = "*.eml";
        // The request only borrows the record, the notes buffer and the flag from the fixture.
        // SetUp() replaces the record, so a request made before it must not be used after it.
        request.record = record_.get();
        request.writeMsg = keepingWriter;
        request.workDir = job_.workDir();
        request.statusCallback = keepingStatus;
        request.itemLimit = itemLimit;
        request.notesBuffer = notes_.data();
        request.notesBufferSize = notes_.size();
        request.utf8Flag = &utf8_;
        return request;
    }

    const std::vector<WrittenEntry> &written() const { return writtenEntries(); }
    const std::vector<int> &reasons() const { return reportedReasons(); }

    // Declared before job_, so the zone is set before the job is built and put back only after the
    // job is gone.
    qp::test::ScopedEnv zone_{"TZ", "EST5EDT,M3.2.0,M11.1.0"};
    qp::test::EngineJob job_;
    qp::test::TempDir folder_;
    std::unique_ptr<MessageRecord> record_;
    // The same size as kNotesBufferSize, the buffer the connector itself uses.
    std::string notes_ = std::string(98304, '\0');
    bool utf8_ = false;
};

} // namespace qp::qppop::test
