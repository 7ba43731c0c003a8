// The calendar and task readers on stand-in stores: every field of an
// entry and of a task, the edge cases as one table (upcoming-only past
// entries, the class test, /D227, a task's due date as its start, the
// percentage as a whole percent, the recurrence test on each entry's own
// values), the duplicate test on a rerun, the writer's refusals, entries
// that cannot be read, expansion under /D179, and the fixtures' recurring
// entries imported from a PST and from a .msg file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/mapi/calendar_time.h"
#include "connectors/mapi/mail_folder_reader.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"

namespace qp::exh::test {
namespace {

// Table rows handed to com_LoadLibraries: row 6 is the connector under test. The writer of row 48
// is loaded as well, but readFolder puts captureWrite in the request as the writer callback.
constexpr int kExhRow = 6;
constexpr int kRecordingWriterRow = 48;
// A named property is found by its set and id together, so each 0x8... id in these tests must go
// with the right one of the three sets. 0x8516 belongs to the common set, for example, and 0x8101
// to the task set.
constexpr const char *kAppointmentSet = "{00062002-0000-0000-C000-000000000046}";
constexpr const char *kCommonSet = "{00062008-0000-0000-C000-000000000046}";
constexpr const char *kTaskSet = "{00062003-0000-0000-C000-000000000046}";
// 2011-03-01 00:00 in minutes since 1601 (a Tuesday).
constexpr std::uint32_t kMarch1 = 215'925'120;
// One day in minutes, the unit of the structure's dates and of the times in Written::n. A week is
// 7 * kDay = 10,080.
constexpr std::uint32_t kDay = 1'440;

// A copy of one record as the writer callback saw it. Texts go in f and numbers in n, keyed by
// field name, with times already turned into minutes. It holds no pointer into the record, so it
// stays valid after readFolder frees that.
struct Written {
    int number = -1, objectType = -1;
    std::map<std::string, std::string> f;
    std::map<std::string, long long> n;
    std::vector<std::string> attendees, parts;
};

// What one readFolder call collects through the two callbacks. items gets one element per writer
// call and reasons one per status call, so their sizes may differ: an expanded series gives
// several items and one reason.
struct Capture {
    std::string workDir;
    std::vector<Written> items;
    std::vector<int> reasons;
    std::map<std::string, int> answers; // Title -> WriteMsg result
};
// The callbacks are plain functions without a context argument, so they find their Capture here.
// It is set only while readFolder runs, and two reads at once would mix their results.
Capture *capture = nullptr;

long long minutesOfField(const FILETIME &t) { return minutesOf(t); }

// Stands in for the writer: copies the record's fields, keeps the copy, then answers with the
// result the test chose for that title. It needs capture to be set, and takes the work folder from
// there rather than from its arguments.
int captureWrite(MessageRecord *record, char *, char *, int number) {
    const ItemFields &f = record->Fields;
    Written w;
    w.number = number;
    w.objectType = f.ObjectType;
    for (auto [name, text] : {std::pair{"Title", record::text(f.Title)},
                              {"Location", record::text(f.Location)},
                              {"OrganizerName", record::text(f.OrganizerName)},
                              {"OrganizerAddress", record::text(f.OrganizerAddress)},
                              {"Categories", record::text(f.Categories)}})
        w.f[name] = std::string(text);
    // Times go through minutesOf, so anything finer than a minute is not compared. The expected
    // values come from minutesAt, which uses the same count.
    w.n = {{"Start", minutesOfField(record::get(f.StartDate))},
           {"End", minutesOfField(record::get(f.EndDate))},
           {"Completed", minutesOfField(record::get(f.CompletedDate))},
           {"ReminderTime", minutesOfField(record::get(f.ReminderTime))},
           {"Until", minutesOfField(record::get(f.UntilDate))},
           {"Priority", record::get(f.Priority)},
           {"Importance", record::get(f.Importance)},
           {"Private", record::get(f.Private)},
           {"BusyStatus", record::get(f.BusyStatus)},
           {"ReminderSet", record::get(f.ReminderSet)},
           {"ReminderPeriod", record::get(f.ReminderPeriod)},
           {"ApptType", record::get(f.ApptType)},
           {"AllDay", record::get(f.AllDay)},
           {"RecurType", record::get(f.RecurType)},
           {"Interval", record::get(f.Interval)},
           {"DaysOfWeek", record::get(f.DaysOfWeek)},
           {"Occurrences", record::get(f.Occurrences)},
           {"EndType", record::get(f.EndType)},
           {"Breakouts", record::get(f.BreakoutCount)},
           {"EntryType", record::get(f.EntryType)},
           {"TaskStatus", record::get(f.TaskStatus)},
           {"PercentComplete", record::get(f.PercentComplete)},
           {"IsOrganizer", record::get(f.IsOrganizer)},
           {"CodePage", record::get(f.CodePage)}};
    // Each attendee becomes "name|type", the type being the record's own number.
    for (int i = 0; i < f.RecipientCount; ++i)
        w.attendees.push_back(std::string(record::text(record->Recipients[i]->Name)) + "|" +
                              std::to_string(record->Recipients[i]->Type));
    // The part's index goes into its file name, so the loop must count every part, not only the
    // "Comments" one. The text is read here, during the callback, because the record is released
    // before the test looks at the results.
    for (int i = 0; i < f.PartCount; ++i) {
        const std::string name(record::text(record->Parts[i]->Name));
        w.parts.push_back(name);
        if (name == "Comments")
            w.f["Notes"] = qp::test::readFile(record::partFileName(capture->workDir, f.MessageNumber, i));
    }
    // The copy is kept before the answer is looked up, so an item the test refuses is in items
    // too. Only the status reason tells it from a written one.
    capture->items.push_back(w);
    // A title that is not in answers gets 0, which the reader takes as written.
    const auto answer = capture->answers.find(w.f["Title"]);
    return answer == capture->answers.end() ? 0 : answer->second;
}

// Notes the outcome the reader reports for an entry. The reasons come in the order of the entries
// in the folder, which the tests rely on when they compare whole lists.
int captureStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    capture->reasons.push_back(reason);
    return 0;
}

// The outcome of one readFolder call. Both numbers start at -1, so a value that ConvertFolder
// never set cannot pass for a result of 0 or an empty folder.
struct FolderRead {
    int result = -1, itemsOut = -1;
    std::vector<Written> items;
    std::vector<int> reasons;
    // Gives the first item with this title, or null if none was written. The pointer leads into
    // items and is good only as long as this FolderRead is.
    const Written *titled(const std::string &title) const {
        for (const Written &w : items)
            if (w.f.at("Title") == title)
                return &w;
        return nullptr;
    }
};

// Reads one folder through ConvertFolder with the two callbacks in place. The folder is found by
// its path in the run's folder list, and run.state is shared between calls, so a second read in
// the same run sees what the first one recorded; the duplicate test rests on that. A path that is
// not listed fails the test but does not stop the function.
FolderRead readFolder(ConnectorRun &run, const std::string &path, const std::map<std::string, int> &answers = {}) {
    const std::vector<std::string> texts = run.folderTexts();
    int number = -1;
    // The folder number is the index in the list. Comparing with " {QP:" after the path makes
    // "Calendar" match that folder alone and not one whose name merely starts so.
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].rfind(path + " {QP:", 0) == 0)
            number = static_cast<int>(i);
    EXPECT_GE(number, 0) << path;
    Capture captured;
    captured.workDir = run.job.workDir();
    captured.answers = answers;
    // From here to the reset below the callbacks write into this local object. The pointer must be
    // cleared before returning, or it would point at a dead stack variable.
    capture = &captured;
    // The record is reset first, then prepared by InitRead, and only then given to ConvertFolder.
    auto record = std::make_unique<MessageRecord>();
    com_ResetObject(record.get());
    (void)InitRead(run.state, record.get(), ItemLimit);
    // The request takes pointers to writable text, so the folder name is copied and the empty
    // texts below are arrays, not literals.
    std::string workDir = captured.workDir;
    char writeText[] = "";
    char filter[] = "";
    FolderRead out;
    int attachmentsOut = 0;
    ConvertFolderRequest request;
    request.record = record.get();
    request.writeMsg = captureWrite;
    request.writeText = writeText;
    request.filterText = filter;
    request.statusCallback = captureStatus;
    request.folderNumber = number;
    request.workDir = workDir.data();
    request.itemsOut = &out.itemsOut;
    request.attachmentsOut = &attachmentsOut;
    out.result = ConvertFolder(run.state, request);
    // Releasing the record here is possible because captureWrite has copied every field it needs.
    com_Deallocate_All(record.get(), workDir.c_str());
    out.items = captured.items;
    out.reasons = captured.reasons;
    capture = nullptr;
    return out;
}

// Quotes a text for the store description. Only the quote and the backslash are escaped; other
// bytes, UTF-8 included, pass unchanged, so a text with control characters must be written as
// ready JSON instead, as the "Agenda:\r\n" body is.
std::string json(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += static_cast<char>(c);
    }
    return out + "\"";
}

// Encodes binary property values for the description. Three bytes make four digits, and missing
// bytes count as zero and show as '='. The single byte 0x04 gives n = 0x040000, digits 1 and 0, so
// "BA==". No bytes give an empty text, which the EmptyStructure row uses.
std::string base64(const std::vector<std::uint8_t> &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned n =
            bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += digits[n >> 18];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// A weekly series on Tuesdays from 2011-03-01 10:00 local, `count`
// occurrences, with `deleted` days left out.
std::vector<std::uint8_t> weeklyStructure(std::uint32_t count, std::vector<std::uint32_t> deleted = {}) {
    std::vector<std::uint8_t> b;
    // Both helpers append the low byte first, whatever the byte order of the machine.
    auto u16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) {
        b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    };
    u16(0x3004), u16(0x3004), u16(0x200B), u16(1), u16(0);
    // The last value, 4, is the day mask for Tuesday; the tests expect it back as DaysOfWeek 4.
    u32(0), u32(1), u32(0), u32(4);
    // The count comes back as Occurrences in the tests.
    u32(0x2022), u32(count), u32(0);
    u32(static_cast<std::uint32_t>(deleted.size()));
    for (std::uint32_t d : deleted)
        u32(d);
    u32(0);
    // The second date is the day of the last occurrence: a count of 4 puts it 7 * 1,440 * 3 =
    // 30,240 minutes after the first. The count must be at least 1, since count - 1 is unsigned.
    // 600 and 660 are minutes after midnight, 10:00 and 11:00.
    u32(kMarch1), u32(kMarch1 + 7 * kDay * (count - 1)), u32(0x3006), u32(0x3009), u32(600), u32(660);
    u16(0);
    return b;
}

// Builds the description of one named property. The value is pasted in as JSON, so numbers and
// booleans are passed bare ("3", "true"), while texts, times and base64 data must go through
// json() first.
std::string named(const char *set, const char *id, const char *tag, const std::string &value) {
    return std::string("{\"set\": \"") + set + "\", \"id\": \"" + id + "\", \"tag\": \"" + tag +
           "\", \"value\": " + value + "}";
}
// The categories property is found by name and not by id. values must be a whole JSON array, since
// the property holds several texts.
std::string keywords(const std::string &values) {
    return R"({"set": "{00020329-0000-0000-C000-000000000046}", "name": "Keywords", "tag": "0x101E", "value": )" +
           values + "}";
}
std::string when(const char *utc) { return json(utc); }

// An appointment from `start` to `end` (UTC texts).
std::vector<std::string> times(const char *start, const char *end) {
    return {named(kAppointmentSet, "0x820D", "0x0040", when(start)),
            named(kAppointmentSet, "0x820E", "0x0040", when(end))};
}
// The properties that make an appointment recurring: the flag, the structure in base64 and the
// recurrence type. They are added to those of times(), which give the entry its own start and end.
std::vector<std::string> recurrence(const std::vector<std::uint8_t> &structure, bool withType = true) {
    std::vector<std::string> out{named(kAppointmentSet, "0x8223", "0x000B", "true"),
                                 named(kAppointmentSet, "0x8216", "0x0102", json(base64(structure)))};
    if (withType)
        out.push_back(named(kAppointmentSet, "0x8231", "0x0003", "2"));
    return out;
}

// Builds one message. props is a list of JSON members without a leading comma, as one is added
// here. more goes in after the message's members and must bring its own ", ", as the recipients
// text does.
std::string item(const std::string &messageClass, const std::string &subject, const std::string &props,
                 std::vector<std::string> namedProps, const std::string &more = "") {
    std::string out = "{\"props\": {\"0x001A001F\": " + json(messageClass) + ", \"0x0037001F\": " + json(subject) +
                      (props.empty() ? "" : ", " + props) + "}";
    if (!namedProps.empty()) {
        out += ", \"named\": [";
        for (std::size_t i = 0; i < namedProps.size(); ++i)
            out += (i ? ", " : "") + namedProps[i];
        out += "]";
    }
    return out + more + "}";
}

// Both folders are always in the store, even without messages, so readFolder finds either one in
// the folder list.
std::string store(const std::vector<std::string> &entries, const std::vector<std::string> &tasks = {}) {
    std::string out = "{\"folders\": [{\"path\": \"Calendar\", \"messages\": [";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += (i ? ", " : "") + entries[i];
    out += "]}, {\"path\": \"Tasks\", \"messages\": [";
    for (std::size_t i = 0; i < tasks.size(); ++i)
        out += (i ? ", " : "") + tasks[i];
    return out + "]}]}";
}

// The clock stands at 2024-01-15 12:00 UTC; the machine zone is UTC.
struct LoggedOn {
    // Sets up everything a test needs up to a finished logon. The comma expressions do work in the
    // middle of the initialisers: the clock is installed while clockSet is set, and the profile is
    // written before run is built. The logon values in call are kept, except that database is
    // always the "Outlook" profile.
    explicit LoggedOn(const std::string &description, const std::string &parameters = "", LogonCall call = {})
        : clock(platform::toTicks(civilUtc(2024, 1, 15, 12))), clockSet((platform::setClock(&clock), true)),
          storePath(world.store("outlook.mst", description)), run((world.profile("Outlook", storePath), parameters)) {
        EXPECT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
        call.database = "Outlook";
        EXPECT_EQ(run.logon(call), LogonOk) << run.logText();
    }
    // The platform holds a pointer to the clock member. This body runs before the members are
    // destroyed, so the pointer is gone before the clock is.
    ~LoggedOn() { platform::setClock(nullptr); }
    static FILETIME civilUtc(int y, int m, int d, int h) {
        SYSTEMTIME st{};
        st.wYear = static_cast<std::uint16_t>(y), st.wMonth = static_cast<std::uint16_t>(m);
        st.wDay = static_cast<std::uint16_t>(d), st.wHour = static_cast<std::uint16_t>(h);
        FILETIME ft{};
        (void)platform::systemTimeToFileTime(st, &ft);
        return ft;
    }
    // Members are initialised in the order they are declared here, not in the order of the
    // constructor's list. The zone must come before the clock and the run, clock before clockSet,
    // and world before storePath and run, which use it.
    qp::test::ScopedEnv tz{"TZ", "UTC0"};
    platform::ManualClock clock;
    bool clockSet;
    MapiWorld world;
    std::string storePath;
    ConnectorRun run;
};

// The expected value for a captured time, in the same minutes as Written::n. Minutes are added on
// top because civilUtc takes whole hours: 11:30 is the count for 11:00 plus 30.
long long minutesAt(int y, int m, int d, int h, int min = 0) {
    FILETIME t = LoggedOn::civilUtc(y, m, d, h);
    return minutesOf(t) + min;
}

TEST(QpexhCalendarReader, EveryFieldOfAnEntry) {
    const std::string props = R"("0x0C1A001F": "Ann Lee", "0x0C1F001F": "ann@example.com", "0x00170003": 2,)"
                              R"( "0x00360003": 2, "0x3FDE0003": 65001, "0x1000001F": "Agenda:\r\n1. Budget")";
    std::vector<std::string> namedProps = times("2030-03-05 10:00:00", "2030-03-05 11:30:00");
    for (const std::string &p :
         {named(kAppointmentSet, "0x8208", "0x001F", json("Room 4")), named(kAppointmentSet, "0x8205", "0x0003", "3"),
          named(kCommonSet, "0x8503", "0x000B", "true"), named(kCommonSet, "0x8501", "0x0003", "15"),
          keywords(R"(["Blue", "Caf\u00e9"])")})
        namedProps.push_back(p);
    const std::string recipients =
        R"(, "recipients": [{"props": {"0x3001001F": "Bob", "0x3003001F": "bob@example.com", "0x0C150003": 1}}])";
    LoggedOn on(store({item("IPM.Appointment", "Planning", props, namedProps, recipients)}), "/LSUB");
    const FolderRead read = readFolder(on.run, "Calendar");
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.itemsOut, 1);
    // One entry must give exactly one status report, with reason 0.
    EXPECT_EQ(read.reasons, std::vector<int>{0});
    ASSERT_EQ(read.items.size(), 1u) << on.run.logText();
    const Written &w = read.items[0];
    EXPECT_EQ(w.objectType, ObjectCalendar);
    EXPECT_EQ(w.f.at("Title"), "Planning");
    EXPECT_EQ(w.f.at("Location"), "Room 4");
    EXPECT_EQ(w.f.at("OrganizerName"), "Ann Lee");
    EXPECT_EQ(w.f.at("OrganizerAddress"), "ann@example.com");
    // The several values of the property arrive as one text joined with ';'.
    EXPECT_EQ(w.f.at("Categories"), "Blue;Caf\u00e9");
    // Only the beginning is compared, so the test does not depend on how the reader writes the
    // line ends that follow.
    EXPECT_EQ(w.f.at("Notes").substr(0, 7), "Agenda:");
    EXPECT_EQ(w.n.at("Start"), minutesAt(2030, 3, 5, 10));
    EXPECT_EQ(w.n.at("End"), minutesAt(2030, 3, 5, 11, 30));
    EXPECT_EQ(w.n.at("Priority"), 2);
    // From property 0x00360003 with value 2. A task in the test further down gets the same field
    // from the named flag 0x8506.
    EXPECT_EQ(w.n.at("Private"), 1);
    EXPECT_EQ(w.n.at("BusyStatus"), 2); // 3 (out of office) becomes busy
    EXPECT_EQ(w.n.at("ReminderSet"), 1);
    EXPECT_EQ(w.n.at("ReminderPeriod"), 15);
    EXPECT_EQ(w.n.at("ApptType"), 3); // a meeting: it has attendees
    EXPECT_EQ(w.n.at("CodePage"), 65001);
    EXPECT_EQ(w.n.at("RecurType"), 0);
    EXPECT_EQ(w.attendees.size(), 1u);
    EXPECT_FALSE(on.run.logLinesStarting("Outlook calendar entry: Planning at ").empty()) << on.run.logText();
    EXPECT_FALSE(on.run.logLinesStarting("Converting Outlook calendar, entries=1").empty());
}

TEST(QpexhCalendarReader, EdgeCases) {
    // One case of the table. reason is the only status expected for its single entry; expected
    // lists the fields to check and is looked at only when that reason is StatusWritten.
    struct Row {
        const char *name;
        std::string entry;
        std::string parameters;
        bool upcomingOnly;
        int reason;
        std::map<std::string, long long> expected;
    };
    // Past and future are relative to the clock of LoggedOn, which stands in January 2024, so the
    // rows do not change with the real date.
    const auto past = times("2020-03-05 10:00:00", "2020-03-05 11:00:00");
    const auto future = times("2030-03-05 10:00:00", "2030-03-05 11:00:00");
    // Takes the first list by value, so past and future stay as they are for the other rows.
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The rows come in contrasting pairs. A single past entry is left out under upcoming-only, but
    // a series of five weeks from 2020 is still written. An entry with its own all-day flag gets
    // ApptType 2, while one that counts as all-day only through /D227 keeps ApptType 0. The marker
    // comment is refused under /VIAQP^NO, and its absence under /VIAQP^YES, both with reason 3.
    const Row rows[] = {
        {"PastSingleEntryUpcomingOnly", item("IPM.Appointment", "Past", "", past), "", true, StatusOutOfDateRange, {}},
        {"PastSeriesUpcomingOnly",
         item("IPM.Appointment", "Series", "", with(past, recurrence(weeklyStructure(5)))),
         "",
         true,
         StatusWritten,
         {{"RecurType", RecurWeekly}, {"DaysOfWeek", 4}, {"Occurrences", 5}}},
        {"PastSingleEntryEveryEntry", item("IPM.Appointment", "Past", "", past), "", false, StatusWritten, {}},
        {"NoteInACalendar", item("IPM.Note", "Note", "", future), "", false, StatusNotWritten, {}},
        {"MeetingRequest", item("IPM.Schedule.Meeting.Request", "Request", "", future), "", false, StatusWritten, {}},
        {"AllDayEntry",
         item("IPM.Appointment", "Holiday", "", with(future, {named(kAppointmentSet, "0x8215", "0x000B", "true")})),
         "",
         false,
         StatusWritten,
         {{"ApptType", 2}, {"AllDay", 1}}},
        {"TwentyFourHoursUnderD227",
         item("IPM.Appointment", "Day", "", times("2030-03-05 00:00:00", "2030-03-06 00:00:00")),
         "/D227",
         false,
         StatusWritten,
         {{"AllDay", 1}, {"ApptType", 0}}},
        {"TwentyFourHoursWithoutD227",
         item("IPM.Appointment", "Day", "", times("2030-03-05 00:00:00", "2030-03-06 00:00:00")),
         "",
         false,
         StatusWritten,
         {{"AllDay", 0}}},
        {"RecurringFlagWithoutStructure",
         item("IPM.Appointment", "Flag", "", with(future, {named(kAppointmentSet, "0x8223", "0x000B", "true")})),
         "",
         false,
         StatusWritten,
         {{"RecurType", 0}}},
        {"EmptyStructure",
         item("IPM.Appointment", "Empty", "", with(future, recurrence({}))),
         "",
         false,
         StatusWritten,
         {{"RecurType", 0}}},
        {"OwnItemUnderViaQpNo",
         item("IPM.Appointment", "Own", "\"0x3004001F\": \"" MigratedMarkerComment "\"", future),
         "/VIAQP^NO",
         false,
         3,
         {}},
        {"ForeignItemUnderViaQpYes", item("IPM.Appointment", "Foreign", "", future), "/VIAQP^YES", false, 3, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogonCall call;
        // These two logon values together ask for upcoming entries only; the other rows keep the
        // defaults of LogonCall.
        if (row.upcomingOnly) {
            call.adrType = 99;
            call.checkValue = 1;
        }
        // Each row has its own store, profile and logon, so nothing recorded for one row can reach
        // the next.
        LoggedOn on(store({row.entry}), row.parameters, call);
        const FolderRead read = readFolder(on.run, "Calendar");
        EXPECT_EQ(read.reasons, std::vector<int>{row.reason}) << on.run.logText();
        // An entry reported with any other reason must not have reached the writer at all.
        if (row.reason != StatusWritten) {
            EXPECT_TRUE(read.items.empty());
            continue;
        }
        ASSERT_EQ(read.items.size(), 1u);
        for (const auto &[field, value] : row.expected)
            EXPECT_EQ(read.items[0].n.at(field), value) << field;
    }
}

// An entry without PidLidRecurrenceType has no recurrence, whatever the
// entry before it had.
TEST(QpexhCalendarReader, RecurrenceTestUsesEachEntrysOwnValues) {
    const auto future = times("2030-03-05 10:00:00", "2030-03-05 11:00:00");
    std::vector<std::string> series = future, single = future;
    for (const std::string &p : recurrence(weeklyStructure(3)))
        series.push_back(p);
    // The single entry carries a complete structure but neither the recurring flag nor the type.
    // It stands after the series in the store, so values left over from the series would make it
    // weekly and fail the test.
    single.push_back(named(kAppointmentSet, "0x8216", "0x0102", json(base64(weeklyStructure(3)))));
    LoggedOn on(store({item("IPM.Appointment", "Series", "", series), item("IPM.Appointment", "Single", "", single)}));
    const FolderRead read = readFolder(on.run, "Calendar");
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.titled("Series")->n.at("RecurType"), RecurWeekly);
    EXPECT_EQ(read.titled("Single")->n.at("RecurType"), RecurNone);
}

TEST(QpexhCalendarReader, RerunFindsDuplicatesAndRefusalsGoOn) {
    // All three entries have the same times and differ only in title, yet the first read must not
    // take them for duplicates of each other.
    const auto future = times("2030-03-05 10:00:00", "2030-03-05 11:00:00");
    LoggedOn on(store({item("IPM.Appointment", "One", "", future), item("IPM.Appointment", "Two", "", future),
                       item("IPM.Appointment", "Three", "", future)},
                      {item("IPM.Task", "Task one", "", {}), item("IPM.Task", "Task two", "", {})}),
                "/DEDUP");
    // Two is refused for the item, Three stops the target folder: both
    // reason 6, nothing recorded, and the folder goes on.
    FolderRead first = readFolder(on.run, "Calendar", {{"Two", WriteMsgItemFailed}, {"Three", WriteMsgStopFolder}});
    EXPECT_EQ(first.reasons, (std::vector<int>{0, 6, 6}));
    EXPECT_EQ(first.result, 0);
    // Without answers every write succeeds. One was recorded in the first read and is now a
    // duplicate, reason 1; Two and Three were refused, so they are new and get 0.
    FolderRead again = readFolder(on.run, "Calendar");
    EXPECT_EQ(again.reasons, (std::vector<int>{1, 0, 0}));
    // Here the stop answer comes on the first of two tasks, so the 0 for the second shows that the
    // reader goes on after it. itemsOut counts both, the refused one included.
    FolderRead tasks = readFolder(on.run, "Tasks", {{"Task one", WriteMsgStopFolder}});
    EXPECT_EQ(tasks.reasons, (std::vector<int>{6, 0}));
    EXPECT_EQ(tasks.itemsOut, 2);
    FolderRead tasksAgain = readFolder(on.run, "Tasks");
    EXPECT_EQ(tasksAgain.reasons, (std::vector<int>{0, 1}));
}

TEST(QpexhCalendarReader, EntriesThatCannotBeReadAreReportedAndTheFolderGoesOn) {
    const auto future = times("2030-03-05 10:00:00", "2030-03-05 11:00:00");
    LoggedOn on(store({item("IPM.Appointment", "One", "", future), item("IPM.Appointment", "Two", "", future)}));
    ControlRules rules(on.world, "fail OpenEntry MAPI_E_NETWORK_ERROR on 2\n");
    const unsigned long before = mapiCalls("OpenEntry");
    (void)before;
    // The test does not fix which entry the failing second OpenEntry call hits. It asks that both
    // entries are reported and that each was either written or given reason 6.
    const FolderRead read = readFolder(on.run, "Calendar");
    EXPECT_EQ(read.reasons.size(), 2u) << on.run.logText();
    EXPECT_EQ(read.items.size() + std::count(read.reasons.begin(), read.reasons.end(), 6), 2u);
}

// The four occurrences reach the writer as four plain entries, each without a recurrence, but the
// status callback hears of the series once. They count from the entry's own start and not from the
// date in the structure: 5, 12, 19 and 26 March 2030 at 10:00.
TEST(QpexhCalendarReader, D179ExpandsASeriesIntoItsOccurrences) {
    std::vector<std::string> series = times("2030-03-05 10:00:00", "2030-03-05 11:00:00");
    for (const std::string &p : recurrence(weeklyStructure(4)))
        series.push_back(p);
    LoggedOn on(store({item("IPM.Appointment", "Weekly", "", series)}), "/D179");
    const FolderRead read = readFolder(on.run, "Calendar");
    EXPECT_EQ(read.reasons, std::vector<int>{0});
    ASSERT_EQ(read.items.size(), 4u) << on.run.logText();
    for (std::size_t i = 0; i < read.items.size(); ++i) {
        EXPECT_EQ(read.items[i].n.at("RecurType"), 0);
        EXPECT_EQ(read.items[i].n.at("Start"), minutesAt(2030, 3, 5, 10) + static_cast<long long>(7 * kDay * i));
    }
}

TEST(QpexhTaskReader, FieldsAndEdgeCases) {
    auto task = [](const std::string &title, std::vector<std::string> namedProps, const std::string &props = "") {
        return item("IPM.Task", title, props, std::move(namedProps));
    };
    // The four times of "Full" all differ, so a reader that mixed up start, due date, reminder and
    // completion would fail. The other tasks each carry only the properties of one case.
    LoggedOn on(
        store({}, {task("Full",
                        {named(kCommonSet, "0x8516", "0x0040", when("2030-01-02 09:00:00")),
                         named(kCommonSet, "0x8517", "0x0040", when("2030-01-09 09:00:00")),
                         named(kCommonSet, "0x8502", "0x0040", when("2030-01-08 08:00:00")),
                         named(kTaskSet, "0x810F", "0x0040", when("2030-01-07 17:00:00")),
                         named(kTaskSet, "0x8101", "0x0003", "2"), named(kTaskSet, "0x8102", "0x0005", "1.0"),
                         named(kCommonSet, "0x8506", "0x000B", "true"), keywords(R"(["Work"])")},
                        R"("0x00170003": 2, "0x0042001F": "Ann Lee", "0x1000001F": "Call Bob")"),
                   task("ThirtyPercent", {named(kTaskSet, "0x8102", "0x0005", "0.3")}),
                   task("Half", {named(kTaskSet, "0x8102", "0x0005", "0.5"), named(kTaskSet, "0x8101", "0x0003", "1")}),
                   task("DueOnly", {named(kCommonSet, "0x8517", "0x0040", when("2030-02-01 12:00:00"))},
                        R"("0x00170003": 0)"),
                   // A recurring task; a structure without the recurring
                   // flag is not read.
                   task("Weekly", {named(kTaskSet, "0x8126", "0x000B", "true"),
                                   named(kTaskSet, "0x8116", "0x0102", json(base64(weeklyStructure(4))))}),
                   task("NotFlagged", {named(kTaskSet, "0x8116", "0x0102", json(base64(weeklyStructure(4))))})}),
        "/LSUB");
    const FolderRead read = readFolder(on.run, "Tasks");
    EXPECT_EQ(read.reasons, (std::vector<int>{0, 0, 0, 0, 0, 0})) << on.run.logText();
    ASSERT_EQ(read.items.size(), 6u);
    const Written &full = *read.titled("Full");
    EXPECT_EQ(full.objectType, ObjectTask);
    EXPECT_EQ(full.n.at("ApptType"), 5);
    EXPECT_EQ(full.n.at("Start"), minutesAt(2030, 1, 2, 9));
    EXPECT_EQ(full.n.at("End"), minutesAt(2030, 1, 9, 9));
    EXPECT_EQ(full.n.at("ReminderTime"), minutesAt(2030, 1, 8, 8));
    EXPECT_EQ(full.n.at("ReminderSet"), 1);
    EXPECT_EQ(full.n.at("Completed"), minutesAt(2030, 1, 7, 17));
    // EntryType is the stored status as it is, and TaskStatus is one higher: 2 gives 2 and 3 here,
    // and 1 gives 1 and 2 for "Half".
    EXPECT_EQ(full.n.at("EntryType"), 2);
    EXPECT_EQ(full.n.at("TaskStatus"), 3);
    EXPECT_EQ(full.n.at("PercentComplete"), 100);
    EXPECT_EQ(full.n.at("Private"), 1);
    EXPECT_EQ(full.n.at("Importance"), 2);
    EXPECT_EQ(full.f.at("OrganizerName"), "Ann Lee");
    EXPECT_EQ(full.f.at("Categories"), "Work");
    EXPECT_EQ(full.f.at("Notes").substr(0, 8), "Call Bob");
    // The stored value is a fraction of 1. 0.3 has no exact binary form, yet the result must be 30
    // and not 29.
    EXPECT_EQ(read.titled("ThirtyPercent")->n.at("PercentComplete"), 30);
    EXPECT_EQ(read.titled("Half")->n.at("PercentComplete"), 50);
    EXPECT_EQ(read.titled("Half")->n.at("EntryType"), 1);
    EXPECT_EQ(read.titled("Half")->n.at("TaskStatus"), 2);
    // With no start date stored, the due date serves as the start.
    EXPECT_EQ(read.titled("DueOnly")->n.at("Start"), minutesAt(2030, 2, 1, 12));
    EXPECT_EQ(read.titled("DueOnly")->n.at("Importance"), 0);
    // Tasks keep the flag and the structure under ids of the task set, 0x8126 and 0x8116, but the
    // structure has the same layout as an appointment's.
    const Written &weekly = *read.titled("Weekly");
    EXPECT_EQ(weekly.n.at("RecurType"), RecurWeekly);
    EXPECT_EQ(weekly.n.at("DaysOfWeek"), 4);
    EXPECT_EQ(weekly.n.at("Occurrences"), 4);
    EXPECT_EQ(full.n.at("RecurType"), RecurNone);
    EXPECT_EQ(read.titled("NotFlagged")->n.at("RecurType"), RecurNone);
    // The writer is told how many tasks came so far.
    EXPECT_EQ(read.items[0].number, 1);
    // The count starts at 1 and follows the order in the folder, so the fourth task, "DueOnly",
    // has number 4.
    EXPECT_EQ(read.items[3].number, 4);
    EXPECT_FALSE(on.run.logLinesStarting("Outlook task: Full").empty());
}

// dist-list.pst's "Test appointment" is weekly on Tuesday (readpst gives
// FREQ=WEEKLY;BYDAY=TU); the recurring .msg gives the rule its structure
// holds (python3-olefile reads it as weekly).
TEST(QpexhCalendarReader, FixtureRecurringEntries) {
    QP_REQUIRE_FIXTURES();
    const std::string pst = qp::test::fixturesDir() + "/pst/dist-list.pst";
    const std::string msg = qp::test::fixturesDir() + "/msg/mixed/hughbe-Recurring_Appointment.msg";
    // The steps of LoggedOn are done by hand here because the store is made by imports and not
    // from a description. The clock is not set, so it is not at the date the other tests use.
    qp::test::ScopedEnv tz{"TZ", "UTC0"};
    MapiWorld world;
    const std::string path = world.data.file("dist-list.mst");
    auto imported = world.mapisim({"import-pst", path, pst});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    // The .msg goes into the Calendar folder of the store the PST import has just filled, so a
    // single read covers both fixtures.
    auto msgImported = world.mapisim({"import-msg", path, "Calendar", msg});
    ASSERT_EQ(msgImported.exitCode, 0) << msgImported.errors;
    world.profile("Outlook", path);
    ConnectorRun run;
    EXPECT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
    ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    const FolderRead read = readFolder(run, "Calendar");
    const Written *test = read.titled("Test appointment");
    ASSERT_NE(test, nullptr) << run.logText();
    EXPECT_EQ(test->n.at("RecurType"), RecurWeekly);
    EXPECT_EQ(test->n.at("DaysOfWeek"), 4);
    // Besides "Test appointment" exactly one recurring entry is expected, and it must be weekly.
    // It is found by its recurrence and not by its title.
    int recurring = 0;
    for (const Written &w : read.items)
        if (w.f.at("Title") != "Test appointment" && w.n.at("RecurType") != 0) {
            ++recurring;
            EXPECT_EQ(w.n.at("RecurType"), RecurWeekly) << w.f.at("Title");
        }
    EXPECT_EQ(recurring, 1) << run.logText();
}

} // namespace
} // namespace qp::exh::test
