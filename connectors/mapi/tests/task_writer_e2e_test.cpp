// The task writer on the MAPI stand-in: tasks written through WriteMsg into
// the task folder of a new PST store and read back from the store (status,
// percentage, dates, reminder, ownership, 8-bit texts, the recurrence in
// its task form), a long note and subject, attachments, the named
// properties' sets and types beside a task Outlook wrote, and the failures
// that leave nothing behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/named_values.h"
#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/task_writer.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/record_parts.h"
#include "connectors/mapi/tests/writer_fixtures.h"
#include "connectors/mapi/write_msg.h"
#include "platform/clock.h"
#include "platform/mapi/property_sets.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "tests/support/utc_times.h"

namespace qp::exh::test {
namespace {

constexpr std::uint64_t kWriteTicks = 133'500'000'000'000'000ULL;

// The clock at the time of writing, from before the writer logs on until
// after it closes.
struct WriteClock {
    WriteClock() : clock(kWriteTicks) { platform::setClock(&clock); }
    ~WriteClock() { platform::setClock(nullptr); }
    WriteClock(const WriteClock &) = delete;
    WriteClock &operator=(const WriteClock &) = delete;
    platform::ManualClock clock;
};

// A writer logged on to a new PST file with its task folder open.
struct TasksRun : WriteClock, PstWriterRun {
    TasksRun(MapiWorld &world, const std::string &parameters)
        : PstWriterRun(world, parameters, "tasks.pst", "Tasks", FolderTasks) {}
    std::unique_ptr<ItemRecord> task(const std::string &title) {
        auto item = std::make_unique<ItemRecord>(run.job.workDir());
        item->record->Fields.ObjectType = ObjectTask;
        (void)record::setText(item->record->Fields.Title, title);
        return item;
    }
};

// One named property of a stored task: nullopt when the task lacks it.
struct Named {
    const com::GUID *set;
    LONG id;
    ULONG type;
};
const Named kStatus{&mapi::PSETID_Task, 0x8101, mapi::PT_LONG};
const Named kComplete{&mapi::PSETID_Task, 0x811C, mapi::PT_BOOLEAN};
const Named kPercent{&mapi::PSETID_Task, 0x8102, mapi::PT_DOUBLE};
const Named kTaskStart{&mapi::PSETID_Task, 0x8104, mapi::PT_SYSTIME};
const Named kTaskDue{&mapi::PSETID_Task, 0x8105, mapi::PT_SYSTIME};
const Named kOwnership{&mapi::PSETID_Task, 0x8129, mapi::PT_LONG};
const Named kTaskRecurrence{&mapi::PSETID_Task, 0x8116, mapi::PT_BINARY};
const Named kTaskRecurring{&mapi::PSETID_Task, 0x8126, mapi::PT_BOOLEAN};
const Named kDateCompleted{&mapi::PSETID_Task, 0x810F, mapi::PT_SYSTIME};
const Named kReminderTime{&mapi::PSETID_Common, 0x8502, mapi::PT_SYSTIME};
const Named kReminderSet{&mapi::PSETID_Common, 0x8503, mapi::PT_BOOLEAN};
const Named kCommonStart{&mapi::PSETID_Common, 0x8516, mapi::PT_SYSTIME};
const Named kCommonEnd{&mapi::PSETID_Common, 0x8517, mapi::PT_SYSTIME};
const Named kAppointmentDates[] = {{&mapi::PSETID_Appointment, 0x8516, mapi::PT_SYSTIME},
                                   {&mapi::PSETID_Appointment, 0x8560, mapi::PT_SYSTIME},
                                   {&mapi::PSETID_Appointment, 0x8502, mapi::PT_SYSTIME},
                                   {&mapi::PSETID_Appointment, 0x8517, mapi::PT_SYSTIME}};
const Named kAppointmentRecurrence[] = {{&mapi::PSETID_Appointment, 0x8216, mapi::PT_BINARY},
                                        {&mapi::PSETID_Appointment, 0x8223, mapi::PT_BOOLEAN},
                                        {&mapi::PSETID_Appointment, 0x8231, mapi::PT_LONG}};

// The value as a number (long, boolean, time ticks, percent as a double
// times 1,000), or its bytes for binary values.
struct Value {
    long long number = 0;
    std::string bytes;
};
std::optional<Value> named(ExhState &state, mapi::IMessage *message, const Named &which) {
    NamedValues values(state);
    std::vector<mapi::MAPINAMEID> names{idName(*which.set, which.id)};
    if (com::FAILED(values.read(message, names, {which.type})) || !values.at(0))
        return std::nullopt;
    const mapi::SPropValue &v = *values.at(0);
    Value out;
    switch (which.type) {
    case mapi::PT_LONG: out.number = v.Value.l; break;
    case mapi::PT_BOOLEAN: out.number = v.Value.b ? 1 : 0; break;
    case mapi::PT_DOUBLE: out.number = static_cast<long long>(v.Value.dbl * 1000.0 + 0.5); break;
    case mapi::PT_SYSTIME: out.number = static_cast<long long>(record::ticks(v.Value.ft)); break;
    case mapi::PT_BINARY: out.bytes.assign(reinterpret_cast<const char *>(v.Value.bin.lpb), v.Value.bin.cb); break;
    default: break;
    }
    return out;
}

long long number(ExhState &state, mapi::IMessage *message, const Named &which) {
    const std::optional<Value> value = named(state, message, which);
    return value ? value->number : -1;
}

std::string text(ExhState &state, mapi::IMessage *message, ULONG tag) {
    return oneText(state.mapi, message, tag).value_or("<none>");
}

// The stand-in objects alive now in this process.
long liveObjects() {
    void *library = dlopen((qp::test::binDir() + "/libmapisim.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return -1;
    auto live = reinterpret_cast<long (*)()>(dlsym(library, "MapiSimLiveObjects"));
    const long count = live ? live() : -1;
    dlclose(library);
    return count;
}

long long ticksOf(FILETIME time) { return static_cast<long long>(record::ticks(time)); }

// The edge cases of the writer as one table: each row one task, read back.
TEST(QpexhTaskWriter, EdgeCasesAsATable) {
    struct Case {
        const char *name;
        std::string parameters;
        int percent, taskStatus, entryType;
        bool dates, reminder;
        int isOrganizer, recurType;
        // What the store holds, and the record's EntryType afterwards.
        long long status;
        bool complete;
        long long percentThousandths;
        int entryTypeAfter;
        long long ownership;
    };
    const Case cases[] = {
        {"HundredPercent", "", 100, 0, 0, true, false, 1, 0, 2, true, 1000, 2, 0},
        {"HundredPercentButInProgress", "", 100, 2, 0, true, false, 1, 0, 1, false, 1000, 1, 0},
        {"HalfWithoutStatus", "", 50, 0, 0, true, false, 1, 0, 1, false, 500, 1, 0},
        {"NothingDoneButCompleted", "", 0, 0, 2, true, false, 1, 0, 2, true, 0, 2, 0},
        {"DeferredAtThirty", "", 30, 5, 0, true, false, 1, 0, 4, false, 300, 4, 0},
        {"UnknownStatusLeavesIt", "", 30, 9, 0, true, false, 1, 0, 1, false, 300, 1, 0},
        {"NoDates", "", 0, 1, 0, false, false, 1, 0, 0, false, 0, 0, 0},
        {"Reminder", "", 0, 0, 0, true, true, 1, 0, 0, false, 0, 0, 0},
        {"NotTheOrganizer", "", 0, 0, 0, true, false, 0, 0, 0, false, 0, 0, 2},
        {"EightBit", "/NOUNICODE", 0, 0, 0, true, false, 1, 0, 0, false, 0, 0, 0},
        {"Recurring", "", 0, 0, 0, true, false, 1, 5, 0, false, 0, 0, 0},
    };
    const FILETIME start = qp::test::utc(2024, 3, 4, 9, 0), end = qp::test::utc(2024, 3, 8, 17, 0);
    const FILETIME reminder = qp::test::utc(2024, 3, 8, 8, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        auto writer = std::make_unique<TasksRun>(world, c.parameters);
        auto item = writer->task(std::string("Task ") + c.name);
        ItemFields &f = item->record->Fields;
        f.PercentComplete = c.percent;
        f.TaskStatus = c.taskStatus;
        f.EntryType = c.entryType;
        f.IsOrganizer = c.isOrganizer;
        if (c.dates) {
            f.StartDate = start;
            f.EndDate = end;
        }
        if (c.reminder)
            f.ReminderTime = reminder;
        if (c.recurType) {
            f.RecurType = static_cast<std::int16_t>(c.recurType);
            f.Interval = 1;
            f.DaysOfWeek = 2; // Monday
            f.EndType = 0;
            f.Occurrences = 10;
        }
        addPart(*item, "Comments", PartText, "Notes of the task.\r\n");
        ASSERT_EQ(writer->write(*item), WriteMsgWritten) << writer->run.logText();
        EXPECT_EQ(record::get(f.EntryType), c.entryTypeAfter);

        auto messages = writer->messages();
        ASSERT_EQ(messages.size(), 1u);
        ExhState &state = writer->run.state;
        mapi::IMessage *m = messages[0].get();
        EXPECT_EQ(text(state, m, mapi::PR_MESSAGE_CLASS_A), "IPM.Task");
        const bool eightBit = !c.parameters.empty();
        EXPECT_EQ(text(state, m, eightBit ? mapi::PR_SUBJECT_A : mapi::PR_SUBJECT_W), std::string("Task ") + c.name);
        EXPECT_EQ(text(state, m, mapi::PR_COMMENT_A), MigratedMarkerComment);
        EXPECT_EQ(number(state, m, kStatus), c.status);
        EXPECT_EQ(number(state, m, kComplete), c.complete ? 1 : 0);
        EXPECT_EQ(number(state, m, kPercent), c.percentThousandths);
        EXPECT_EQ(number(state, m, kOwnership), c.ownership);
        EXPECT_FALSE(named(state, m, kDateCompleted)); // no CompletedDate
        // The dates: the task and appointment-set ones only when given, the
        // common ones always (null dates as they are).
        EXPECT_EQ(number(state, m, kTaskStart), c.dates ? ticksOf(start) : -1);
        EXPECT_EQ(number(state, m, kTaskDue), c.dates ? ticksOf(end) : -1);
        for (const Named &date : kAppointmentDates)
            EXPECT_EQ(named(state, m, date).has_value(), c.dates) << std::hex << date.id;
        EXPECT_EQ(number(state, m, kCommonStart), c.dates ? ticksOf(start) : 0);
        EXPECT_EQ(number(state, m, kCommonEnd), c.dates ? ticksOf(end) : 0);
        EXPECT_EQ(number(state, m, kReminderTime), c.reminder ? ticksOf(reminder) : -1);
        EXPECT_EQ(number(state, m, kReminderSet), c.reminder ? 1 : -1);
        // The recurrence in its task form only.
        EXPECT_EQ(named(state, m, kTaskRecurrence).has_value(), c.recurType != 0);
        EXPECT_EQ(number(state, m, kTaskRecurring), c.recurType != 0 ? 1 : -1);
        for (const Named &appointment : kAppointmentRecurrence)
            EXPECT_FALSE(named(state, m, appointment)) << std::hex << appointment.id;
        // The types the store keeps: UTF-16, or 8-bit texts in 8-bit mode.
        messages.clear();
        item.reset();
        writer.reset();
        const std::string dump = world.mapisim({"dump", world.data.file("tasks.pst")}).output;
        EXPECT_EQ(dump.find("0x0037001E") != std::string::npos, eightBit) << dump;
        EXPECT_EQ(dump.find("0x1000001E") != std::string::npos, eightBit) << dump;
        EXPECT_EQ(dump.find("0x0037001F") != std::string::npos, !eightBit) << dump;
        EXPECT_NE(dump.find("Notes of the task."), std::string::npos) << dump;
    }
}

// The standard properties, a completion date, categories, a note far over
// 16 KB whole, a subject over 255 units cut at a character boundary, an
// attachment kept and one that cannot be read left out.
TEST(QpexhTaskWriter, PropertiesNoteSubjectAndAttachments) {
    MapiWorld world;
    TasksRun writer(world, "");
    // 254 letters and a character of two UTF-16 units: the cut keeps 254.
    const std::string subject = std::string(254, 's') + "\xF0\x9F\x98\x80" + "tail";
    auto item = writer.task(subject);
    ItemFields &f = item->record->Fields;
    f.Private = 1;
    f.Importance = 2;
    f.CompletedDate = qp::test::utc(2024, 3, 9, 12, 0);
    (void)record::setText(f.Categories, "Red;Blue");
    // 40,000 characters, some of two and three UTF-8 bytes, lines of 80.
    std::string note;
    while (note.size() < 40000) {
        std::string line = "Line " + std::to_string(note.size()) + " \xC3\xA9t\xC3\xA9 \xE2\x82\xAC ";
        line.resize(78, '.');
        note += line + "\r\n";
    }
    addPart(*item, "Comments", PartText, note);
    addPart(*item, "plan.txt", PartAttachment, "plan bytes");
    const int lost = addPart(*item, "lost.bin", PartAttachment, "gone", "", false);
    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();

    auto messages = writer.messages();
    ASSERT_EQ(messages.size(), 1u);
    ExhState &state = writer.run.state;
    mapi::IMessage *m = messages[0].get();
    EXPECT_EQ(text(state, m, mapi::PR_SUBJECT_W), std::string(254, 's'));
    EXPECT_EQ(text(state, m, mapi::PR_BODY_W), note);
    EXPECT_EQ(text(state, m, mapi::PR_BODY_W).size(), note.size());
    const auto longOf = [&](ULONG tag) {
        mapi::SPropValue *value = nullptr;
        long long result = -1;
        if (com::SUCCEEDED(state.mapi.HrGetOneProp(m, tag, &value)) && value)
            result = mapi::PROP_TYPE(tag) == mapi::PT_SYSTIME ? ticksOf(value->Value.ft) : value->Value.l;
        state.mapi.MAPIFreeBuffer(value);
        return result;
    };
    EXPECT_EQ(longOf(mapi::PR_SENSITIVITY), 2);
    EXPECT_EQ(longOf(mapi::PR_IMPORTANCE), 2);
    EXPECT_EQ(longOf(mapi::PR_INTERNET_CPID), 1250);
    EXPECT_EQ(longOf(mapi::PR_CLIENT_SUBMIT_TIME), static_cast<long long>(kWriteTicks));
    EXPECT_EQ(longOf(mapi::PR_MESSAGE_DELIVERY_TIME), static_cast<long long>(kWriteTicks));
    EXPECT_EQ(number(state, m, kDateCompleted), ticksOf(f.CompletedDate));
    NamedValues keywords(state);
    std::u16string keywordsName = u"Keywords";
    mapi::MAPINAMEID name{};
    name.lpguid = const_cast<com::GUID *>(&mapi::PS_PUBLIC_STRINGS);
    name.ulKind = mapi::MNID_STRING;
    name.Kind.lpwstrName = keywordsName.data();
    std::vector<mapi::MAPINAMEID> names{name};
    ASSERT_EQ(keywords.read(m, names, {mapi::PT_MV_UNICODE}), com::S_OK);
    ASSERT_TRUE(keywords.at(0));
    EXPECT_EQ(keywords.at(0)->Value.MVszW.cValues, 2u);

    com::ComPtr<mapi::IMAPITable> attachments;
    ASSERT_EQ(m->GetAttachmentTable(0, reinterpret_cast<mapi::IMAPITable **>(attachments.receive())), com::S_OK);
    ULONG count = 0;
    EXPECT_EQ(attachments->GetRowCount(0, &count), com::S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(writer.run.job.logHas("QP Warning: failed to open attachment lost.bin (" + partPath(*item, lost) +
                                      "), err=" + std::to_string(static_cast<ULONG>(mapi::MAPI_E_NOT_FOUND))))
        << writer.run.logText();
}

// Injected failures of each step that saves the task: 1234 with the
// warning, no task in the folder and no stand-in object left alive.
TEST(QpexhTaskWriter, FailuresLeaveNothingBehind) {
    struct Case {
        const char *name;
        std::function<std::string()> rules;
        const char *logLine;
    };
    const Case cases[] = {
        {"CreateMessage", [] { return std::string("fail CreateMessage E_FAIL always\n"); },
         "QP Warning: unable to create task Report, error=2147500037"},
        // Every SetProps fails: the named properties are logged and left
        // out, the property array fails the task.
        {"SetProps", [] { return std::string("fail SetProps E_FAIL always\n"); },
         "QP Warning: unable to set the properties of task Report, error=2147500037, task not written"},
        // The attachment's SaveChanges comes first, the task's second.
        {"SaveChanges",
         [] { return "fail SaveChanges E_FAIL on " + std::to_string(mapiCalls("SaveChanges") + 2) + "\n"; },
         "QP Warning: error 2147500037 on SaveChanges (2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        TasksRun writer(world, "");
        auto item = writer.task("Report");
        addPart(*item, "Comments", PartText, "body");
        addPart(*item, "plan.txt", PartAttachment, "plan bytes");
        const long alive = liveObjects();
        int result = 0;
        {
            ControlRules rules(world, c.rules());
            result = writer.write(*item);
        }
        EXPECT_EQ(result, WriteMsgItemFailed) << writer.run.logText();
        EXPECT_TRUE(writer.run.job.logHas(c.logLine)) << writer.run.logText();
        EXPECT_EQ(liveObjects(), alive);
        EXPECT_EQ(writer.messages().size(), 0u);
    }
    // A body whose part file is gone fails the task before anything is made.
    MapiWorld world;
    TasksRun writer(world, "");
    auto item = writer.task("Report");
    const int body = addPart(*item, "Comments", PartText, "body", "", false);
    EXPECT_EQ(writer.write(*item), WriteMsgItemFailed);
    EXPECT_TRUE(writer.run.job.logHas("QP Warning: cannot read the body of task Report (" + partPath(*item, body) +
                                      "), task not written"))
        << writer.run.logText();
    EXPECT_EQ(writer.messages().size(), 0u);
}

// A weekly task of ten Mondays, exported as a .msg file: the independent
// decoder reads its PidLidTaskRecurrence, and its named properties carry
// the sets, ids and types of the same properties in a task Outlook wrote.
TEST(QpexhTaskWriter, RecurrenceAndNamedTypesAsOutlookKeepsThem) {
    MapiWorld world;
    {
        TasksRun writer(world, "");
        auto item = writer.task("Weekly report");
        ItemFields &f = item->record->Fields;
        f.StartDate = qp::test::utc(2024, 3, 4, 9, 0);
        f.EndDate = qp::test::utc(2024, 3, 4, 17, 0);
        f.ReminderTime = qp::test::utc(2024, 3, 4, 8, 0);
        f.CompletedDate = qp::test::utc(2024, 3, 5, 8, 0);
        f.PercentComplete = 40;
        f.RecurType = 5;
        f.Interval = 1;
        f.DaysOfWeek = 2;
        f.EndType = 0;
        f.Occurrences = 10;
        (void)record::setText(f.Categories, "Red");
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    }
    const std::string msg = world.data.file("task.msg");
    auto exported = world.mapisim({"export-msg", world.data.file("tasks.pst"), "Tasks", "1", msg});
    ASSERT_EQ(exported.exitCode, 0) << exported.errors;
    const std::string tests = qp::test::sourceDir() + "/connectors/mapi/tests/";
    auto decoded = qp::test::runCommand({qp::test::python3(), tests + "recurrence_decoder.py", "msg", msg});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    for (const char *field : {"\"frequency\": \"weekly\"", "\"end_type\": \"count\"", "\"occurrence_count\": 10",
                              "\"period\": 1", "\"days\": 2", "\"tail_zero\": true"})
        EXPECT_NE(decoded.output.find(field), std::string::npos) << field << "\n" << decoded.output;
    EXPECT_EQ(decoded.output.find("\"exceptions\": [{"), std::string::npos) << decoded.output;

    auto listed = qp::test::runCommand({qp::test::python3(), tests + "task_named_types.py", "list", msg});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    const std::string task = "00062003-0000-0000-c000-000000000046", common = "00062008-0000-0000-c000-000000000046",
                      appointment = "00062002-0000-0000-c000-000000000046";
    // What the writer sets, by the published task protocol.
    const std::vector<std::string> expected = {"00020329-0000-0000-c000-000000000046 s:Keywords 0x101f",
                                               appointment + " 0x8502 0x0040",
                                               appointment + " 0x8516 0x0040",
                                               appointment + " 0x8517 0x0040",
                                               appointment + " 0x8560 0x0040",
                                               task + " 0x8101 0x0003",
                                               task + " 0x8102 0x0005",
                                               task + " 0x8104 0x0040",
                                               task + " 0x8105 0x0040",
                                               task + " 0x810f 0x0040",
                                               task + " 0x8112 0x0003",
                                               task + " 0x8113 0x0003",
                                               task + " 0x8116 0x0102",
                                               task + " 0x811c 0x000b",
                                               task + " 0x811e 0x000b",
                                               task + " 0x8123 0x0003",
                                               task + " 0x8126 0x000b",
                                               task + " 0x8129 0x0003",
                                               common + " 0x8502 0x0040",
                                               common + " 0x8503 0x000b",
                                               common + " 0x8516 0x0040",
                                               common + " 0x8517 0x0040"};
    std::vector<std::string> written;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        written.push_back(line);
    EXPECT_EQ(written, expected) << listed.output;

    QP_REQUIRE_FIXTURES();
    const std::string outlook = qp::test::fixturesDir() + "/msg/mixed/hughbe-Simple_Task.msg";
    auto compared = qp::test::runCommand({qp::test::python3(), tests + "task_named_types.py", "compare", msg, outlook});
    ASSERT_EQ(compared.exitCode, 0) << compared.errors;
    // Outlook's simple task shares status, completion, percentage, version,
    // state, ordinal, recurring flag and ownership with ours, each typed alike.
    EXPECT_EQ(compared.output, "shared 8\n");
}

} // namespace
} // namespace qp::exh::test
