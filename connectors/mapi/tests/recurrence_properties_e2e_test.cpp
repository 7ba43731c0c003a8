// The recurrence writer on stand-in messages: the properties of the
// appointment and the task form as a store keeps them, the failures of a
// name lookup and of a setting, a pattern it cannot write; and the
// independent decoder first checked on structures that Outlook wrote.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "connectors/kit/recurrence_structure.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/named_values.h"
#include "connectors/mapi/recurrence_writer.h"
#include "connectors/mapi/tests/recurrence_test_support.h"
#include "platform/mapi/property_sets.h"

namespace qp::exh::test {
namespace {

// A new stand-in store and messages created in its Inbox.
class StandInInbox {
public:
    StandInInbox(ExhState &state, const std::string &path) : state_(state) {
        // RTLD_NOW binds all symbols at once, so an unresolved one is reported here and not in the
        // middle of a test.
        library_ = dlopen((qp::test::binDir() + "/libmapisim.so").c_str(), RTLD_NOW);
        if (!library_) {
            ADD_FAILURE() << dlerror();
            return;
        }
        auto create =
            reinterpret_cast<HRESULT (*)(const char *, mapi::IMsgStore **)>(dlsym(library_, "MapiSimCreateStore"));
        // dlsym gives null for an unknown name, so the pointer is tested before it is called.
        if (!create || create(path.c_str(), reinterpret_cast<mapi::IMsgStore **>(store_.receive())) != com::S_OK) {
            ADD_FAILURE() << path << ": cannot create the store";
            return;
        }
        ULONG size = 0;
        mapi::ENTRYID *id = nullptr;
        EXPECT_EQ(store_->GetReceiveFolder(nullptr, 0, &size, &id, nullptr), com::S_OK);
        com::ComPtr<mapi::IUnknown> folder;
        ULONG type = 0;
        EXPECT_EQ(store_->OpenEntry(size, id, &mapi::IID_IMAPIFolder, mapi::MAPI_BEST_ACCESS, &type,
                                    reinterpret_cast<mapi::IUnknown **>(folder.receive())),
                  com::S_OK);
        // The entry id was allocated by GetReceiveFolder and belongs to the caller; it can go once
        // OpenEntry has used it.
        state_.mapi.MAPIFreeBuffer(id);
        // OpenEntry hands out an IUnknown, but the folder interface was asked for, so the cast is
        // valid. The one reference moves from `folder` to inbox_ without being counted again.
        inbox_ = com::ComPtr<mapi::IMAPIFolder>::adopt(static_cast<mapi::IMAPIFolder *>(folder.detach()));
    }
    // The folder and the store must be released before dlclose, as their code lies in the library.
    // Left to the members' own destructors, the release would come after this body and call into
    // an unloaded library.
    ~StandInInbox() {
        inbox_.reset();
        store_.reset();
        if (library_)
            dlclose(library_);
    }
    // A copy would close the library a second time for a single dlopen.
    StandInInbox(const StandInInbox &) = delete;
    StandInInbox &operator=(const StandInInbox &) = delete;

    // Returns null if the constructor failed. The new message is not saved; the tests call
    // SaveChanges themselves.
    com::ComPtr<mapi::IMessage> newMessage() {
        com::ComPtr<mapi::IMessage> message;
        if (inbox_) {
            EXPECT_EQ(inbox_->CreateMessage(nullptr, 0, reinterpret_cast<mapi::IMessage **>(message.receive())),
                      com::S_OK);
        }
        return message;
    }

private:
    // Held by reference, so the state has to outlive this object.
    ExhState &state_;
    void *library_ = nullptr;
    com::ComPtr<mapi::IMsgStore> store_;
    com::ComPtr<mapi::IMAPIFolder> inbox_;
};

struct WriterRun {
    // The writer takes the zone from the session, so the bias of the first test zone is copied
    // there before a test writes anything.
    WriterRun()
        : zone(kZones[0].rule, kZones[0].standardName), state(qp::test::binDir()), inbox(state, dir.file("store.mst")) {
        state.session.bias = zone.bias().bias;
        state.session.daylightBias = zone.bias().daylightBias;
    }
    // Picks the warnings out of the job's log in the order they were written, so a test can
    // compare the whole list.
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const std::string &line : zone.job().logLines())
            if (line.rfind("QP Warning", 0) == 0)
                found.push_back(line);
        return found;
    }
    // The order of these members matters. The inbox is built last because it needs the state and
    // the directory, and it is destroyed first, while both still exist.
    qp::test::TempDir dir;
    ZoneJob zone;
    ExhState state;
    StandInInbox inbox;
};

// A daily series from Monday 2024-03-04 09:00 Berlin time, one deleted and
// one changed occurrence.
void dailySeries(CalendarRecord &record) {
    ItemFields &f = record.record->Fields;
    // The times are in UTC: 08:00 is 09:00 in Berlin, which is one hour ahead in early March.
    f.StartDate = civil(2024, 3, 4, 8);
    f.EndDate = civil(2024, 3, 4, 9);
    f.RecurType = RecurDaily;
    f.Interval = 1;
    f.EndType = RecurEndAfterCount;
    f.Occurrences = 10;
    // A breakout is tied to its occurrence by the original start. The first deletes 6 March; the
    // second moves 7 March from 08:00 to 12:00-13:00 UTC, which is 13:00-14:00 local time.
    record.addBreakout(true, civil(2024, 3, 6, 8));
    record.addBreakout(false, civil(2024, 3, 7, 8), civil(2024, 3, 7, 12), civil(2024, 3, 7, 13));
}

// The tests reach the values by their position in this list, and kAppointmentTypes gives the types
// in the same order, so a change here needs the same change there.
std::vector<mapi::MAPINAMEID> appointmentNames() {
    return {idName(mapi::PSETID_Appointment, 0x8236), idName(mapi::PSETID_Appointment, 0x8213),
            idName(mapi::PSETID_Appointment, 0x8233), idName(mapi::PSETID_Appointment, 0x8216),
            idName(mapi::PSETID_Appointment, 0x8232), idName(mapi::PSETID_Appointment, 0x8234),
            idName(mapi::PSETID_Appointment, 0x8235), idName(mapi::PSETID_Appointment, 0x8231),
            idName(mapi::PSETID_Appointment, 0x8223), idName(mapi::PSETID_Common, 0x8510)};
}
const std::vector<ULONG> kAppointmentTypes{mapi::PT_SYSTIME, mapi::PT_LONG,    mapi::PT_BINARY,  mapi::PT_BINARY,
                                           mapi::PT_STRING8, mapi::PT_STRING8, mapi::PT_SYSTIME, mapi::PT_LONG,
                                           mapi::PT_BOOLEAN, mapi::PT_LONG};

// The changed instances the connectors' own reader finds in a structure.
struct ReadBackCount {
    explicit ReadBackCount(const ZoneJob &zone) : record(zone.job().workDir()) { clock.biasMinutes = zone.bias().bias; }
    // Gives -1 when the structure cannot be read, which keeps that apart from a series without
    // changed instances. Deleted occurrences are breakouts too and are left out of the count.
    int changedCount(const std::vector<std::uint8_t> &structure) {
        if (connector::ReadRecurrence(structure, *record.record, clock) != connector::RecurrenceRead::Read)
            return -1;
        int changed = 0;
        for (int i = 0; i < record.record->Fields.BreakoutCount; ++i)
            changed += record.record->Breakouts[i]->Deleted == 0 ? 1 : 0;
        return changed;
    }
    CalendarRecord record;
    connector::RecurrenceClock clock;
};

// Copies the bytes, so the result does not depend on the life of the value. The value must be of a
// binary type, because Value is a union; a missing one gives an empty vector.
std::vector<std::uint8_t> bytesOfValue(const mapi::SPropValue *value) {
    if (!value)
        return {};
    return std::vector<std::uint8_t>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
}

TEST(RecurrenceProperties, AppointmentForm) {
    WriterRun run;
    CalendarRecord record(run.zone.job().workDir());
    dailySeries(record);
    auto message = run.inbox.newMessage();
    ASSERT_TRUE(message);
    const FILETIME start = record.record->Fields.StartDate, end = record.record->Fields.EndDate;
    WriteRecurrence(run.state, *record.record, message.get(), start, end, RecurrenceForm::Appointment);
    // KEEP_OPEN_READWRITE leaves the message usable after saving, and the properties are read back
    // from the same object.
    ASSERT_EQ(message->SaveChanges(mapi::KEEP_OPEN_READWRITE), com::S_OK);
    EXPECT_TRUE(run.warnings().empty());
    // 540 minutes is 9 hours: the start is taken as local time, 09:00, and not as 08:00 UTC.
    EXPECT_EQ(run.zone.job().logLineStarting("debug2: altstartmins="), "debug2: altstartmins=540");

    std::vector<mapi::MAPINAMEID> names = appointmentNames();
    NamedValues values(run.state);
    ASSERT_TRUE(com::SUCCEEDED(values.read(message.get(), names, kAppointmentTypes)));
    // The checks that follow dereference these values, so a missing one has to end the test here.
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_NE(values.at(i), nullptr) << "property " << i << " missing";
    // The series ends after 10 occurrences, yet a far date is expected here, with the start's time
    // of day.
    EXPECT_EQ(platform::toTicks(values.at(0)->Value.ft), platform::toTicks(civil(2099, 12, 31, 8)));
    EXPECT_EQ(values.at(1)->Value.l, 60);
    const std::vector<std::uint8_t> zoneStruct = bytesOfValue(values.at(2));
    ASSERT_EQ(zoneStruct.size(), 48u);
    // Minutes to add to local time to get UTC, so a zone east of Greenwich has a negative value.
    // The daylight part, at offset 8, takes off another 60.
    EXPECT_EQ(static_cast<std::int32_t>(readU32(zoneStruct, 0)), -60);
    EXPECT_EQ(static_cast<std::int32_t>(readU32(zoneStruct, 8)), -60);
    // The two changeover dates are SYSTEMTIME values of 16 bytes at offsets 14 and 32, the second
    // ending at 48. The month is the second word, hence the + 2.
    EXPECT_EQ(readU16(zoneStruct, 14 + 2), 10); // standard time from October
    EXPECT_EQ(readU16(zoneStruct, 32 + 2), 3);  // daylight time from March
    const std::vector<std::uint8_t> structure = bytesOfValue(values.at(3));
    EXPECT_EQ(values.at(4)->Value.lpszA, std::string("every day for 10 occurrences"));
    EXPECT_EQ(values.at(5)->Value.lpszA, std::string("(UTC+01:00)"));
    EXPECT_EQ(platform::toTicks(values.at(6)->Value.ft), platform::toTicks(start));
    EXPECT_EQ(values.at(7)->Value.l, 1);
    EXPECT_NE(values.at(8)->Value.b, 0);
    EXPECT_EQ(values.at(9)->Value.l, 0x171);

    // The stored structure, read by the decoder and by the kit's reader.
    const std::string cases = R"([{"name": "stored", "structure": ")" + hexOf(structure) +
                              R"(", "expect": {"frequency": "daily", "pattern_type": 0, "period": 1440, )" +
                              R"("end_type": "count", "occurrence_count": 10, "deleted": [)" +
                              std::to_string(minutesOf(civil(2024, 3, 6))) + ", " +
                              std::to_string(minutesOf(civil(2024, 3, 7))) + R"(], "modified": [)" +
                              std::to_string(minutesOf(civil(2024, 3, 7))) + R"(], "exceptions": [{"start": )" +
                              std::to_string(minutesOf(civil(2024, 3, 7, 13))) + R"(, "end": )" +
                              std::to_string(minutesOf(civil(2024, 3, 7, 14))) + R"(, "original_start": )" +
                              std::to_string(minutesOf(civil(2024, 3, 7, 9))) + R"(, "flags": 0}]}}])";
    // The expected values are in local time, in minutes, so a period of one day is 1440. The
    // changed 7 March is listed among the deleted days as well as the modified ones, and its
    // exception keeps the original start of 09:00 beside the new 13:00-14:00.
    const auto decoded = runDecoder("expect", cases);
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output << decoded.errors;
}

// A structure far beyond the old fixed buffer reaches the store whole.
TEST(RecurrenceProperties, LargeStructureIsStoredWhole) {
    WriterRun run;
    CalendarRecord record(run.zone.job().workDir());
    ItemFields &f = record.record->Fields;
    f.StartDate = civil(2024, 1, 8, 8);
    f.EndDate = civil(2024, 1, 8, 9);
    f.RecurType = RecurWeekly;
    f.Interval = 1;
    // The days are bits with Sunday as the lowest, so 2 is Monday, the weekday of 8 January 2024.
    f.DaysOfWeek = 2;
    f.EndType = RecurNoEnd;
    constexpr int kChanged = 300;
    for (int i = 1; i <= kChanged; ++i) {
        // A week has 7 * 1440 = 10,080 minutes. Counting from 1 leaves the first occurrence as it
        // is.
        const std::int64_t week = minutesOf(civil(2024, 1, 8, 8)) + i * 10'080;
        // Each occurrence moves one hour later and keeps its length: 08:00-09:00 becomes
        // 09:00-10:00.
        record.addBreakout(false, fileTimeOfMinutes(week), fileTimeOfMinutes(week + 60), fileTimeOfMinutes(week + 120));
    }
    auto message = run.inbox.newMessage();
    ASSERT_TRUE(message);
    const FILETIME start = record.record->Fields.StartDate, end = record.record->Fields.EndDate;
    WriteRecurrence(run.state, *record.record, message.get(), start, end, RecurrenceForm::Appointment);
    ASSERT_EQ(message->SaveChanges(mapi::KEEP_OPEN_READWRITE), com::S_OK);
    EXPECT_TRUE(run.warnings().empty());
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Appointment, 0x8216)};
    NamedValues values(run.state);
    ASSERT_TRUE(com::SUCCEEDED(values.read(message.get(), names, {mapi::PT_BINARY})));
    const std::vector<std::uint8_t> structure = bytesOfValue(values.at(0));
    // Makes sure the series is large enough for the test to mean something before the contents are
    // looked at.
    ASSERT_GT(structure.size(), 6078u);
    // The decoder is asked about the end of the series alone; that all 300 changes survived is
    // checked by the kit's reader below.
    const auto decoded = runDecoder("expect", R"([{"name": "large", "structure": ")" + hexOf(structure) +
                                                  R"(", "expect": {"end_type": "never"}}])");
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output << decoded.errors;
    ReadBackCount back(run.zone);
    EXPECT_EQ(back.changedCount(structure), kChanged);
}

TEST(RecurrenceProperties, TaskFormWritesOnlyItsTwo) {
    WriterRun run;
    CalendarRecord record(run.zone.job().workDir());
    dailySeries(record);
    record.record->Fields.ObjectType = 3;
    auto message = run.inbox.newMessage();
    ASSERT_TRUE(message);
    const FILETIME start = record.record->Fields.StartDate, end = record.record->Fields.EndDate;
    // The same series as in the appointment test, so the difference in what is stored comes from
    // the form and the object type.
    WriteRecurrence(run.state, *record.record, message.get(), start, end, RecurrenceForm::Task);
    ASSERT_EQ(message->SaveChanges(mapi::KEEP_OPEN_READWRITE), com::S_OK);
    EXPECT_TRUE(run.warnings().empty());

    std::vector<mapi::MAPINAMEID> task{idName(mapi::PSETID_Task, 0x8116), idName(mapi::PSETID_Task, 0x8126)};
    NamedValues taskValues(run.state);
    ASSERT_TRUE(com::SUCCEEDED(taskValues.read(message.get(), task, {mapi::PT_BINARY, mapi::PT_BOOLEAN})));
    ASSERT_NE(taskValues.at(0), nullptr);
    ASSERT_NE(taskValues.at(1), nullptr);
    EXPECT_NE(taskValues.at(1)->Value.b, 0);
    const std::vector<std::uint8_t> structure = bytesOfValue(taskValues.at(0));
    // 0x200A is the code of a daily pattern, so the task's structure describes the series that was
    // set up.
    EXPECT_EQ(headOf(structure).frequency, 0x200A);

    // None of the appointment form's properties: the store never heard of
    // their names.
    std::vector<mapi::MAPINAMEID> names = appointmentNames();
    // The result is ignored because the lookup may well fail for names the store does not know;
    // what counts is that no value comes back.
    NamedValues appointment(run.state);
    (void)appointment.read(message.get(), names, kAppointmentTypes);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(appointment.at(i), nullptr) << "property " << i;
}

TEST(RecurrenceProperties, FailuresAreLoggedAndTheRestWritten) {
    struct Row {
        const char *name, *rule;
        std::vector<std::string> warnings;
    };
    std::vector<std::string> notResolved, notSet;
    // The writer is expected to go through the properties in this order and to go on after each
    // failure, so either rule gives ten warnings. The identifiers are printed in decimal, 0x8236
    // as 33334, and 2147500037 is E_FAIL, 0x80004005. The number in brackets is 1 for 0x8510 and 2
    // for the others.
    for (LONG id : {0x8236, 0x8213, 0x8233, 0x8216, 0x8232, 0x8234, 0x8235, 0x8231, 0x8223, 0x8510}) {
        notResolved.push_back("QP Warning: Cannot resolve GetIDsFromNames for propID " + std::to_string(id));
        notSet.push_back(std::string("QP Warning: SetProps (") + (id == 0x8510 ? "1" : "2") + ") failed for propID " +
                         std::to_string(id) + ", error=2147500037");
    }
    const Row rows[] = {
        {"lookup", "fail GetIDsFromNames MAPI_E_NOT_FOUND always\n", notResolved},
        {"setting", "fail SetProps E_FAIL always\n", notSet},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new run for each row gives an empty log. It comes before the rules take effect, so the
        // store is created without them.
        WriterRun run;
        const std::string rules = run.dir.file(std::string(row.name) + ".rules");
        qp::test::writeFile(rules, row.rule);
        // The variable is set for one pass of the loop, so the rule of one row does not reach the
        // next.
        qp::test::ScopedEnv control("QP_MAPISIM_CONTROL", rules);
        CalendarRecord record(run.zone.job().workDir());
        dailySeries(record);
        auto message = run.inbox.newMessage();
        ASSERT_TRUE(message);
        const FILETIME start = record.record->Fields.StartDate, end = record.record->Fields.EndDate;
        WriteRecurrence(run.state, *record.record, message.get(), start, end, RecurrenceForm::Appointment);
        // Comparing whole lists also catches a warning that is doubled, out of order or
        // unexpected.
        EXPECT_EQ(run.warnings(), row.warnings);
    }
}

TEST(RecurrenceProperties, UnknownPatternWritesNothing) {
    WriterRun run;
    CalendarRecord record(run.zone.job().workDir());
    dailySeries(record);
    // The rest of the series stays valid, so the refusal can come from the type alone.
    record.record->Fields.RecurType = 9;
    auto message = run.inbox.newMessage();
    ASSERT_TRUE(message);
    const FILETIME start = record.record->Fields.StartDate, end = record.record->Fields.EndDate;
    WriteRecurrence(run.state, *record.record, message.get(), start, end, RecurrenceForm::Appointment);
    // Saving still works: a pattern that cannot be written costs the message its recurrence and
    // nothing else.
    ASSERT_EQ(message->SaveChanges(mapi::KEEP_OPEN_READWRITE), com::S_OK);
    // The next line takes the first warning, so there has to be one. A single warning also shows
    // that the writer gave up before trying the ten properties one by one.
    ASSERT_EQ(run.warnings().size(), 1u);
    EXPECT_EQ(run.warnings()[0].rfind("QP Warning: RecurType 9 ", 0), 0u) << run.warnings()[0];
    std::vector<mapi::MAPINAMEID> names = appointmentNames();
    NamedValues appointment(run.state);
    (void)appointment.read(message.get(), names, kAppointmentTypes);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(appointment.at(i), nullptr) << "property " << i;
}

// The decoder itself, on structures Outlook wrote: a .msg file's weekly
// series, and a PST's weekly series with its exceptions, whose rule must
// agree with what readpst (pst-utils) makes of the same item.
TEST(RecurrenceDecoder, ReadsStructuresOutlookWrote) {
    QP_REQUIRE_FIXTURES();
    const std::string decoder = qp::test::sourceDir() + "/connectors/mapi/tests/recurrence_decoder.py";
    const std::string msg = qp::test::fixturesDir() + "/msg/mixed/hughbe-Recurring_Appointment.msg";
    const std::string pst = qp::test::fixturesDir() + "/pst/dist-list.pst";
    const auto fromMsg = qp::test::runCommand({qp::test::python3(), decoder, "msg", msg});
    ASSERT_EQ(fromMsg.exitCode, 0) << fromMsg.errors;
    EXPECT_NE(fromMsg.output.find(R"("frequency": "weekly")"), std::string::npos) << fromMsg.output;
    // The fragment spans four neighbouring fields, so it depends on the decoder printing its keys
    // in alphabetical order. Equal values for length and parsed_length mean that the decoder used
    // up the structure to its last byte.
    EXPECT_NE(fromMsg.output.find(R"("length": 80, "modified": [], "occurrence_count": 49, "parsed_length": 80)"),
              std::string::npos)
        << fromMsg.output;
    // A PST holds many items, so the decoder is also given the subject of the one to read.
    const auto fromPst = qp::test::runCommand({qp::test::python3(), decoder, "pst", pst, "Test appointment"});
    ASSERT_EQ(fromPst.exitCode, 0) << fromPst.errors;
    EXPECT_NE(fromPst.output.find(R"("length": 152)"), std::string::npos) << fromPst.output;
    EXPECT_NE(fromPst.output.find(R"("parsed_length": 152)"), std::string::npos) << fromPst.output;
    // In this mode the decoder compares the two readings itself, and the exit code tells whether
    // they agree.
    const auto agreed = qp::test::runCommand({qp::test::python3(), decoder, "readpst", pst, "Test appointment"});
    EXPECT_EQ(agreed.exitCode, 0) << agreed.output << agreed.errors;
}

} // namespace
} // namespace qp::exh::test
