// The appointment writer on the MAPI stand-in: calendar entries written
// through WriteMsg into the calendar folder of a new PST store and read
// back from the store: the edge cases as one table (identities from UIDs,
// reminders, attendees and the meeting state, the RTF body, 8-bit mode,
// cut texts), the all-day arithmetic under fixed zones and clocks in
// summer and winter, a long body stored whole, the meeting database across
// two mailboxes and the already-in-calendar skip, and the failures that
// give 1234 and leave no item and no live object behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/global_object_id.h"
#include "connectors/mapi/appointment_writer.h"
#include "connectors/mapi/calendar_folder.h"
#include "connectors/mapi/named_values.h"
#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/record_parts.h"
#include "connectors/mapi/tests/recurrence_test_support.h"
#include "connectors/mapi/tests/writer_fixtures.h"
#include "connectors/mapi/write_msg.h"
#include "platform/codepage.h"
#include "platform/mapi/property_sets.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"

namespace qp::exh::test {
namespace {

// FILETIME counts in steps of 100 nanoseconds: 60 seconds * 10,000,000 = 600,000,000.
constexpr std::uint64_t kTicksPerMinute = 600'000'000ULL;

// The stand-in's objects alive now, as loaded in this process.
long liveObjects() {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the count comes
    // from the copy the session uses and never from a freshly loaded one. A library that is not
    // loaded, or lacks the counter, gives -1.
    void *library = dlopen((qp::test::binDir() + "/libmapisim.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return -1;
    auto count = reinterpret_cast<long (*)()>(dlsym(library, "MapiSimLiveObjects"));
    const long live = count ? count() : -1;
    // The successful dlopen added a reference even though it loaded nothing; this gives it back.
    dlclose(library);
    return live;
}

// A writer logged on to a new PST file with its calendar folder open.
struct CalendarRun : PstWriterRun {
    // The file name is a parameter so that a test can keep several mailboxes in one world, or open
    // a store again that an earlier run has filled.
    CalendarRun(MapiWorld &world, const std::string &parameters, const std::string &file = "calendar.pst")
        : PstWriterRun(world, parameters, file, "Calendar", FolderCalendar) {}
};

// Builds the plain single entry that the tests start from, with its times in UTC. The parts and
// recipients added later belong to this item, so it has to live until the write is done.
std::unique_ptr<ItemRecord> entry(CalendarRun &writer, const std::string &title, FILETIME start, FILETIME end) {
    auto item = std::make_unique<ItemRecord>(writer.run.job.workDir(), 65001);
    MessageRecord &r = *item->record;
    r.Fields.ObjectType = ObjectCalendar;
    (void)record::setText(r.Fields.Title, title);
    r.Fields.StartDate = start;
    r.Fields.EndDate = end;
    r.Fields.BusyStatus = 2;
    r.Fields.Importance = 1;
    return item;
}

// One named property of a written message, as its value.
struct Reader {
    // The reader borrows both the session and the message; the vector that owns the message must
    // outlive it.
    ExhState &state;
    mapi::IMessage *message;
    // The caller hands in the NamedValues because the returned SPropValue is a shallow copy:
    // strings and binaries in it are pointers to memory outside the struct. The typed readers
    // below keep theirs in scope until the value is converted.
    std::optional<mapi::SPropValue> value(const com::GUID &set, LONG id, ULONG type, NamedValues &values) {
        std::vector<mapi::MAPINAMEID> names{idName(set, id)};
        if (com::FAILED(values.read(message, names, {type})) || !values.at(0))
            return std::nullopt;
        return *values.at(0);
    }
    // A missing property gives an empty optional, so comparing with 0 also proves that the
    // property was stored.
    std::optional<long> number(const com::GUID &set, LONG id) {
        NamedValues values(state);
        auto v = value(set, id, mapi::PT_LONG, values);
        return v ? std::optional<long>(v->Value.l) : std::nullopt;
    }
    // Put straight into EXPECT_FALSE, the result tests presence and not the value: a stored false
    // would fail there. The rows that expect a stored false compare with EXPECT_EQ instead.
    std::optional<bool> boolean(const com::GUID &set, LONG id) {
        NamedValues values(state);
        auto v = value(set, id, mapi::PT_BOOLEAN, values);
        return v ? std::optional<bool>(v->Value.b != 0) : std::nullopt;
    }
    // Gives the time as a tick count, which can be compared and shifted by minutes with plain
    // arithmetic.
    std::optional<std::uint64_t> time(const com::GUID &set, LONG id) {
        NamedValues values(state);
        auto v = value(set, id, mapi::PT_SYSTIME, values);
        return v ? std::optional<std::uint64_t>(record::ticks(v->Value.ft)) : std::nullopt;
    }
    std::optional<std::string> bytes(const com::GUID &set, LONG id) {
        NamedValues values(state);
        auto v = value(set, id, mapi::PT_BINARY, values);
        return v ? std::optional<std::string>(bytesOf(*v)) : std::nullopt;
    }
    std::optional<std::string> text(const com::GUID &set, LONG id, ULONG type) {
        NamedValues values(state);
        auto v = value(set, id, type, values);
        return v ? std::optional<std::string>(textOf(*v)) : std::nullopt;
    }
    std::string prop(ULONG tag) { return oneText(state.mapi, message, tag).value_or("<none>"); }
    std::optional<long> propNumber(ULONG tag) {
        mapi::SPropValue *v = nullptr;
        if (com::FAILED(state.mapi.HrGetOneProp(message, tag, &v)) || !v)
            return std::nullopt;
        // HrGetOneProp allocates the value, so the number is copied out before the buffer is
        // freed.
        const long n = v->Value.l;
        state.mapi.MAPIFreeBuffer(v);
        return n;
    }
    // Gives one list of cells for each recipient, in the table's row order, so that a test can
    // compare a whole row at once. A message whose recipient table cannot be opened gives an empty
    // list.
    std::vector<std::vector<std::string>> recipients() {
        std::vector<std::vector<std::string>> found;
        com::ComPtr<mapi::IMAPITable> table;
        if (com::FAILED(message->GetRecipientTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive()))))
            return found;
        // This order is the order of the cells in the expected rows. The low half of a tag is its
        // type: 0003 is a long, 001E an 8-bit string.
        const TagList columns{mapi::PR_DISPLAY_NAME_W, 0x3003001E, 0x5FFF0003, 0x5FFD0003, 0x0C150003};
        HeldRows rows(state.mapi);
        EXPECT_EQ(state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()),
                  com::S_OK);
        for (ULONG i = 0; i < rows.count(); ++i) {
            const mapi::SRow &row = rows.row(i);
            std::vector<std::string> cells;
            for (ULONG c = 0; c < row.cValues; ++c) {
                const mapi::SPropValue &v = row.lpProps[c];
                // Longs are printed in decimal so that a row fits into one list of strings; 0x203,
                // for instance, is expected as "515".
                cells.push_back(mapi::PROP_TYPE(v.ulPropTag) == mapi::PT_LONG ? std::to_string(v.Value.l) : textOf(v));
            }
            found.push_back(cells);
        }
        return found;
    }
};

const com::GUID &kAppt = mapi::PSETID_Appointment;
const com::GUID &kCommon = mapi::PSETID_Common;
const com::GUID &kMeetingSet = mapi::PSETID_Meeting;

// Gives lower-case digits, so a UID compared with the result must be written in lower case too.
// The loop variable is unsigned because a byte such as 0xE0 would otherwise shift to a negative
// index; here it gives 14 and 0, "e0".
std::string hexOf(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The clock of the table's rows: 2024-01-15 12:00 UTC.
FILETIME tableNow() { return civil(2024, 1, 15, 12); }

// The check receives the record as well as the stored message, since the writer can change the
// record itself, as the ApptType 4 row shows.
struct EdgeCase {
    const char *name;
    const char *parameters;
    std::function<void(CalendarRun &, ItemRecord &)> prepare;
    std::function<void(CalendarRun &, ItemRecord &, Reader &)> check;
};

TEST(QpexhAppointmentWriter, EdgeCasesAsATable) {
    // A whole identity written as hex: 20 bytes of fixed start, 8 of time, 8 of zeros, a 4-byte
    // length (10000000, least significant byte first, is 16) and 16 bytes of data. That is 112
    // digits for 56 bytes.
    const std::string uid04 = "040000008200e00074c5b7101a82e00800000000" + std::string(16, '1') + std::string(16, '0') +
                              "10000000" + std::string(32, 'a');
    const EdgeCase cases[] = {
        {"UidThatIsAnIdentityUnderD230", "/D230",
         [&](CalendarRun &, ItemRecord &item) {
             (void)record::setText(item.record->Fields.UID, uid04);
             // This row and the next differ only in ConvertFrom, so the source system alone
             // decides whether the UID is decoded or wrapped.
             item.record->Fields.ConvertFrom = 47;
         },
         [&](CalendarRun &, ItemRecord &, Reader &m) {
             // Equal hex means that the digits were decoded into the 56 bytes they spell and
             // stored unchanged, under both identity properties.
             EXPECT_EQ(hexOf(m.bytes(kMeetingSet, 3).value_or("")), uid04);
             EXPECT_EQ(hexOf(m.bytes(kMeetingSet, 0x23).value_or("")), uid04);
         }},
        {"TheSameUidFromSystem16GetsTheVCalUidForm", "/D230",
         [&](CalendarRun &, ItemRecord &item) {
             (void)record::setText(item.record->Fields.UID, uid04);
             item.record->Fields.ConvertFrom = 16;
         },
         [&](CalendarRun &, ItemRecord &, Reader &m) {
             const std::string id = m.bytes(kMeetingSet, 3).value_or("");
             EXPECT_EQ(id, uidGlobalObjectId(uid04));
             // The 112 digits are now treated as plain text, which gives 53 + 112 = 165 bytes
             // instead of 56.
             EXPECT_EQ(id.size(), 53u + uid04.size());
         }},
        {"UidFormIs53PlusN", "/D230",
         [](CalendarRun &, ItemRecord &item) {
             (void)record::setText(item.record->Fields.UID, "meeting-42@example.org");
         },
         [](CalendarRun &, ItemRecord &, Reader &m) {
             const std::string id = m.bytes(kMeetingSet, 3).value_or("");
             // The 53 bytes are 40 of header, the 8-letter marker, 4 more bytes and the closing
             // zero; with a UID of 22 characters the identity has 75.
             EXPECT_EQ(id.size(), 53u + 22u);
             EXPECT_EQ(id.substr(40, 8), "vCal-Uid");
             // The UID starts after the marker and its 4 bytes, at 40 + 8 + 4 = 52, and runs to
             // the end together with its terminating zero.
             EXPECT_EQ(id.substr(52), std::string("meeting-42@example.org") + '\0');
         }},
        {"FreshIdentityHoldsTheClocksTime", "", [](CalendarRun &, ItemRecord &) {},
         [](CalendarRun &, ItemRecord &, Reader &m) {
             const std::string id = m.bytes(kMeetingSet, 3).value_or("");
             // The offsets read below need this size, so a shorter identity has to end the check
             // here.
             ASSERT_EQ(id.size(), 56u);
             EXPECT_EQ(id.substr(0, 16), std::string(reinterpret_cast<const char *>(kGlobalObjectClassId), 16));
             std::uint64_t created = 0;
             // The time is stored with its least significant byte first at offset 20, so the loop
             // starts from the last byte and shifts each earlier one in below it.
             for (int i = 7; i >= 0; --i)
                 created = created << 8 | static_cast<unsigned char>(id[20 + i]);
             // An exact comparison is possible because FixedZone holds the clock still for the
             // row.
             EXPECT_EQ(created, platform::toTicks(tableNow()));
             // The low byte of the length field at offset 36: 16 bytes of data follow, which makes
             // 40 + 16 = 56.
             EXPECT_EQ(static_cast<unsigned char>(id[36]), 16);
             EXPECT_EQ(m.prop(mapi::PR_MESSAGE_CLASS_A), "IPM.Appointment");
             EXPECT_EQ(m.prop(mapi::PROP_TAG(mapi::PT_STRING8, 0x3004)), MigratedMarkerComment);
             EXPECT_EQ(m.propNumber(mapi::PR_ICON_INDEX), 0x400);
             EXPECT_EQ(m.number(kCommon, 0x8552), 115608);
             EXPECT_EQ(m.number(kAppt, 0x8224), -1);
             EXPECT_EQ(m.boolean(kAppt, 0x8223), false);
         }},
        {"PastSingleEntryGetsNoReminder", "",
         [](CalendarRun &, ItemRecord &item) { item.record->Fields.ReminderPeriod = 15; },
         [](CalendarRun &, ItemRecord &, Reader &m) { EXPECT_FALSE(m.boolean(kCommon, 0x8503)); }},
        {"PastRecurringEntryGetsItsReminder", "",
         [](CalendarRun &, ItemRecord &item) {
             MessageRecord &r = *item.record;
             // Same period and same past start as the row above; the recurrence is the one
             // difference, and it is enough to keep the reminder.
             r.Fields.ReminderPeriod = 15;
             r.Fields.RecurType = 5;
             r.Fields.Interval = 1;
             r.Fields.DaysOfWeek = 0x04;
             r.Fields.Occurrences = 3;
         },
         [](CalendarRun &, ItemRecord &item, Reader &m) {
             EXPECT_EQ(m.boolean(kCommon, 0x8503), true);
             EXPECT_EQ(m.number(kCommon, 0x8501), 15);
             // The reminder falls 15 minutes before the first start, at 08:45 on 10 January, even
             // though the clock stands at 15 January.
             EXPECT_EQ(m.time(kCommon, 0x8560), record::ticks(item.record->Fields.StartDate) - 15 * kTicksPerMinute);
             // A single entry has 0x400 here, so the icon follows the recurrence too.
             EXPECT_EQ(m.propNumber(mapi::PR_ICON_INDEX), 0x401);
             EXPECT_TRUE(m.bytes(kAppt, 0x8216)) << "the recurrence structure";
         }},
        {"ApptType4WithoutPeriodGetsTheDefaultBack", "",
         [](CalendarRun &, ItemRecord &item) {
             item.record->Fields.ApptType = 4;
             // The start is moved past the clock of 15 January. At the default of 10 January the
             // entry would count as past and get no reminder to check.
             item.record->Fields.StartDate = civil(2024, 2, 1, 9);
             item.record->Fields.EndDate = civil(2024, 2, 1, 10);
         },
         [](CalendarRun &, ItemRecord &item, Reader &m) {
             // The default is written back into the caller's record and not only into the message,
             // so code that reads the record after the write sees 30.
             EXPECT_EQ(record::get(item.record->Fields.ReminderPeriod), 30);
             EXPECT_EQ(m.number(kCommon, 0x8501), 30);
         }},
        {"AttendeeKindsTrackStatusAndAnAddresslessOne", "",
         [](CalendarRun &, ItemRecord &item) {
             // The recipients cover the kinds and the reply states in one message. The quotes in
             // the first name must not reach the stored one.
             addRecipient(item, "Ann \"Boss\" Lee", "ann@example.org", 31);
             addRecipient(item, "Bob", "bob@example.org", 12, 1);
             addRecipient(item, "Room 4", "", 11, 3);
             addRecipient(item, "Projector", "projector@example.org", RecipResource, 2);
             item.record->Fields.IsOrganizer = 0;
         },
         [](CalendarRun &, ItemRecord &, Reader &m) {
             const auto rows = m.recipients();
             ASSERT_EQ(rows.size(), 4u);
             // The cells are name, address, reply state, flags and recipient type. The organizer's
             // flags are 515 where the others have 513, a difference of one bit, and the reply
             // state 5 appears on that row only.
             EXPECT_EQ(rows[0], (std::vector<std::string>{"Ann Boss Lee", "ann@example.org", "5", "515", "1"}));
             EXPECT_EQ(rows[1], (std::vector<std::string>{"Bob", "bob@example.org", "3", "513", "1"}));
             // Room 4 shows its name in the address column as well. The reply states given as 1, 3
             // and 2 for the last three recipients come back as 3, 2 and 4.
             EXPECT_EQ(rows[2], (std::vector<std::string>{"Room 4", "Room 4", "2", "513", "2"}));
             EXPECT_EQ(rows[3], (std::vector<std::string>{"Projector", "projector@example.org", "4", "513", "3"}));
             // The entry has attendees and the owner is not the organizer, which gives 3; the same
             // kind of meeting with IsOrganizer set gives 1 in the next row.
             EXPECT_EQ(m.number(kAppt, 0x8217), 3);
             EXPECT_EQ(m.prop(mapi::PROP_TAG(mapi::PT_STRING8, 0x0C1F)), "<none>") << "no organizer name";
         }},
        {"D121NamesAndTheOrganizerAddress", "/D121",
         [](CalendarRun &, ItemRecord &item) {
             addRecipient(item, "Ann Lee", "ann@example.org", 31);
             addRecipient(item, "Bob", "bob@example.org", 12);
             (void)record::setText(item.record->Fields.OrganizerName, "Ann Lee");
             item.record->Fields.IsOrganizer = 1;
         },
         [](CalendarRun &, ItemRecord &, Reader &m) {
             const auto rows = m.recipients();
             ASSERT_EQ(rows.size(), 2u);
             // Under /D121 the address becomes part of the display name, for the organizer and the
             // attendee alike.
             EXPECT_EQ(rows[0][0], "Ann Lee <ann@example.org>");
             EXPECT_EQ(rows[1][0], "Bob <bob@example.org>");
             EXPECT_EQ(m.number(kAppt, 0x8217), 1);
             // The record names the organizer without an address, and the address stored here is
             // the one of the recipient Ann Lee. In the row above, where OrganizerName is not set,
             // the property is missing.
             EXPECT_EQ(m.prop(mapi::PROP_TAG(mapi::PT_STRING8, 0x0C1F)), "ann@example.org");
             EXPECT_EQ(m.prop(mapi::PROP_TAG(mapi::PT_STRING8, 0x0C1E)), "SMTP");
             EXPECT_EQ(m.prop(mapi::PROP_TAG(mapi::PT_UNICODE, 0x0042)), "Ann Lee");
         }},
        {"TheOrganizerAloneIsNoMeeting", "",
         [](CalendarRun &, ItemRecord &item) {
             addRecipient(item, "Ann Lee", "ann@example.org", 31);
             item.record->Fields.IsOrganizer = 1;
         },
         [](CalendarRun &, ItemRecord &, Reader &m) {
             // The organizer is still stored as a recipient, but without anyone invited the state
             // stays 0 despite IsOrganizer.
             EXPECT_EQ(m.recipients().size(), 1u);
             EXPECT_EQ(m.number(kAppt, 0x8217), 0);
         }},
        {"MessageRtfIsTheBodyAndOtherCaseIsAttached", "",
         [](CalendarRun &, ItemRecord &item) {
             // Three parts compete: a text body, the RTF under the exact name that makes it the
             // body, and the same name in lower case, which has to remain an ordinary attachment.
             addPart(item, "Message Text", PartText, "plain body text");
             addPart(item, "Message.rtf", PartAttachment, "{\\rtf1\\ansi the rtf body}");
             addPart(item, "message.rtf", PartAttachment, "{\\rtf1 attached}");
         },
         [](CalendarRun &, ItemRecord &, Reader &m) {
             // The RTF body replaces the text: the store gives the RTF's own text as the plain body.
             EXPECT_EQ(m.prop(mapi::PR_BODY_W), "the rtf body");
             mapi::SPropValue *rtf = nullptr;
             // Only the presence of the compressed RTF property is tested; its content shows
             // through the plain body above.
             EXPECT_EQ(m.state.mapi.HrGetOneProp(m.message, mapi::PROP_TAG(mapi::PT_BINARY, 0x1009), &rtf), com::S_OK);
             m.state.mapi.MAPIFreeBuffer(rtf);
             com::ComPtr<mapi::IMAPITable> table;
             ASSERT_EQ(m.message->GetAttachmentTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive())),
                       com::S_OK);
             const TagList columns{0x3704001E};
             HeldRows rows(m.state.mapi);
             ASSERT_EQ(m.state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()),
                       com::S_OK);
             // Exactly one attachment: a count of two would mean that the RTF used as the body was
             // attached as well.
             ASSERT_EQ(rows.count(), 1u);
             EXPECT_EQ(textOf(rows.row(0).lpProps[0]), "message.rtf");
         }},
        {"UnreadableAttachmentIsSkipped", "",
         [](CalendarRun &, ItemRecord &item) {
             addPart(item, "gone.bin", PartAttachment, "gone", "", false);
             addPart(item, "Message Text", PartText, "still written");
         },
         [](CalendarRun &writer, ItemRecord &, Reader &m) {
             // An attachment that cannot be opened costs only itself. The write still succeeds,
             // the body is stored, and the warning names the part that was left out.
             EXPECT_EQ(m.prop(mapi::PR_BODY_W), "still written");
             EXPECT_FALSE(writer.run.logLinesStarting("QP Warning: failed to open attachment gone.bin").empty())
                 << writer.run.logText();
         }},
        {"EightBitModeTypes", "/NOUNICODE",
         [](CalendarRun &, ItemRecord &item) {
             (void)record::setText(item.record->Fields.Location, "Room 4");
             addPart(item, "Message Text", PartText, "body text");
             addRecipient(item, "Bob", "bob@example.org", 12);
         },
         [](CalendarRun &, ItemRecord &, Reader &m) {
             // The values are asked for under 8-bit tags here, where the other rows read the
             // subject and body as UTF-16.
             EXPECT_EQ(m.prop(mapi::PROP_TAG(mapi::PT_STRING8, 0x0037)), "Entry");
             EXPECT_EQ(m.prop(mapi::PR_BODY_A), "body text");
             EXPECT_EQ(m.text(kAppt, 0x8208, mapi::PT_STRING8), "Room 4");
         }},
        {"TitleCutAt255Units", "",
         [](CalendarRun &, ItemRecord &item) {
             (void)record::setText(item.record->Fields.Title, std::string(254, 'x') + "\xF0\x9F\x98\x80" + "tail");
             (void)record::setText(item.record->Fields.Location, std::string(300, 'l'));
         },
         [](CalendarRun &, ItemRecord &, Reader &m) {
             EXPECT_EQ(m.prop(mapi::PR_SUBJECT_W), std::string(254, 'x')) << "never half a surrogate pair";
             EXPECT_EQ(m.text(kAppt, 0x8208, mapi::PT_UNICODE), std::string(255, 'l'));
         }},
        {"RecurTypeOutsideTheRangeIsASingleEntry", "",
         [](CalendarRun &, ItemRecord &item) { item.record->Fields.RecurType = 9; },
         [](CalendarRun &writer, ItemRecord &, Reader &m) {
             // The entry is written all the same: the recurrence type is stored as 0, no
             // recurrence structure appears, and the log tells which value was ignored.
             EXPECT_EQ(m.number(kAppt, 0x8231), 0);
             EXPECT_FALSE(m.bytes(kAppt, 0x8216));
             EXPECT_FALSE(writer.run.logLinesStarting("QP Warning: RecurType 9").empty()) << writer.run.logText();
         }},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // With UTC as the machine zone local and stored times agree, so the rows can state their
        // times directly. The clock of 15 January puts the default entry of 10 January in the
        // past.
        FixedZone zone("UTC0", "UTC", tableNow());
        MapiWorld world;
        CalendarRun writer(world, c.parameters);
        auto item = entry(writer, "Entry", civil(2024, 1, 10, 9), civil(2024, 1, 10, 10));
        // The row changes the record before the write and can override what entry() has set.
        c.prepare(writer, *item);
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
        auto messages = writer.messages();
        ASSERT_EQ(messages.size(), 1u) << writer.run.logText();
        // The reader points into the vector above, which stays alive until the check is done.
        Reader reader{writer.run.state, messages[0].get()};
        c.check(writer, *item, reader);
    }
}

// All-day entries under fixed zones, each with a winter and a summer clock:
// the start moves to its local midnight, whole days follow.
TEST(QpexhAppointmentWriter, AllDayArithmeticUnderFixedZones) {
    struct Zone {
        // The rule is a POSIX zone string, where the offset counts westward: CET-1 is one hour
        // ahead of UTC. Auckland lies in the southern hemisphere, so its winter month is 7 and its
        // summer month 1.
        const char *name, *rule, *standardName;
        int winterMonth, summerMonth; // local winter and summer
    };
    const Zone zones[] = {
        {"Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", "W. Europe Standard Time", 1, 7},
        {"Auckland", "NZST-12NZDT,M9.5.0,M4.1.0/3", "New Zealand Standard Time", 7, 1},
    };
    struct Span {
        int days;
        // Minutes beyond the whole days make the span cover one more calendar day.
        int extraMinutes; // past the whole days (rounds up)
        std::int64_t expectedDays;
    };
    // An entry of no length still takes one day, and one day and 30 minutes, 1470 minutes in all,
    // takes two.
    const Span spans[] = {{1, 0, 1}, {3, 0, 3}, {0, 0, 1}, {1, 30, 2}};
    for (const Zone &z : zones)
        for (const int clockMonth : {z.winterMonth, z.summerMonth})
            for (const int entryMonth : {z.winterMonth, z.summerMonth})
                for (const Span &span : spans) {
                    SCOPED_TRACE(std::string(z.name) + " clock month " + std::to_string(clockMonth) + " entry month " +
                                 std::to_string(entryMonth) + " days " + std::to_string(span.days));
                    // The clock's month and the entry's month vary separately. With a January
                    // clock and a July entry in Berlin, the winter offset would put midnight an
                    // hour off, so an offset taken from the clock instead of the entry's date
                    // fails here.
                    FixedZone zone(z.rule, z.standardName, civil(2025, clockMonth, 10, 12));
                    MapiWorld world;
                    CalendarRun writer(world, zone.biasSwitches());
                    // Local midnight on the 14th, turned into UTC with the offset of that date:
                    // 22:00 on 13 July for Berlin in summer.
                    const FILETIME start = zone.utcOf(civil(2024, entryMonth, 14));
                    const FILETIME end = platform::fromTicks(
                        platform::toTicks(start) + (span.days * 1440ULL + span.extraMinutes) * kTicksPerMinute);
                    auto item = entry(writer, "Holiday", start, end);
                    item->record->Fields.AllDay = 1;
                    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
                    auto messages = writer.messages();
                    ASSERT_EQ(messages.size(), 1u);
                    Reader m{writer.run.state, messages[0].get()};
                    // The duration is in minutes and covers whole days: the span of 1470 minutes
                    // is stored as 2 * 1440 = 2880.
                    EXPECT_EQ(m.number(kAppt, 0x8213), span.expectedDays * 1440);
                    EXPECT_EQ(m.boolean(kAppt, 0x8215), true);
                    EXPECT_EQ(m.time(kAppt, 0x820D), platform::toTicks(start)) << "local midnight";
                    // The end is worked out from the local calendar date, day 14 + 2 = 16 for the
                    // rounded span, so it must be a local midnight as well.
                    EXPECT_EQ(m.time(kAppt, 0x820E),
                              platform::toTicks(zone.utcOf(civil(2024, entryMonth, 14 + int(span.expectedDays)))));
                    // A start late in the local day moves to that day's midnight.
                    FILETIME late = zone.utcOf(civil(2024, entryMonth, 14, 23, 30));
                    // Changes the time in place. For Auckland in January, 23:30 on the 14th is
                    // 10:30 UTC that day while its midnight is 11:00 UTC on the 13th, so cutting
                    // to the UTC day would give a wrong start.
                    TruncateToLocalDay(late);
                    EXPECT_EQ(platform::toTicks(late), platform::toTicks(start));
                }
}

TEST(QpexhAppointmentWriter, ALongDescriptionIsStoredWhole) {
    FixedZone zone("UTC0", "UTC", tableNow());
    MapiWorld world;
    CalendarRun writer(world, "");
    auto item = entry(writer, "Long", civil(2024, 1, 10, 9), civil(2024, 1, 10, 10));
    std::string body;
    // Every line carries the body's length so far, so a chunk that is lost, repeated or swapped
    // changes the text. The two-byte letter also makes the UTF-8 and UTF-16 lengths differ.
    while (body.size() < 40000)
        body += "Line " + std::to_string(body.size()) + " of the agenda, with J\xC3\xB6rg.\r\n";
    addPart(*item, "Message Text", PartText, body);
    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    auto messages = writer.messages();
    ASSERT_EQ(messages.size(), 1u);
    mapi::IMessage *m = messages[0].get();
    com::ComPtr<mapi::IStream> stream;
    // The body is read as a stream, piece by piece, and not as one property value, so its length
    // sets no limit on the check.
    ASSERT_EQ(m->OpenProperty(mapi::PR_BODY_W, &com::IID_IStream, 0, 0,
                              reinterpret_cast<mapi::IUnknown **>(stream.receive())),
              com::S_OK);
    std::string bytes;
    char chunk[8192];
    ULONG read = 0;
    // The last piece is shorter than the buffer, so only the bytes reported as read are appended.
    // A read of zero bytes ends the loop.
    while (stream->Read(chunk, sizeof chunk, &read) == com::S_OK && read > 0)
        bytes.append(chunk, read);
    // Two bytes make one unit, the low one first. The bytes are made unsigned before they are
    // joined, or one above 0x7F would spread its sign over the high half.
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    // The comparison covers the full text, so a cut end and a stray terminator would both show.
    EXPECT_EQ(platform::utf16ToUtf8(wide), body);
}

// The same meeting written into two mailboxes under /D226 gets one
// identity; written again into the first, it is already in the calendar.
TEST(QpexhAppointmentWriter, MeetingDatabaseAcrossMailboxes) {
    FixedZone zone("UTC0", "UTC", tableNow());
    MapiWorld world;
    // The jobs share one system folder's "MeetingDb.dat", as jobs on one
    // migration host do.
    const std::string shared = world.data.file("MeetingDb.dat");
    // Runs one complete job, from logon to logoff, and tells whether the meeting was skipped. It
    // uses EXPECT throughout because an ASSERT cannot be used in a function that returns a value.
    auto write = [&](const std::string &file) {
        ConnectorRun run("/D226");
        const std::string own = run.job.systemDir() + "MeetingDb.dat";
        // The job has a system folder of its own, so the shared database is copied in before the
        // logon. The first job finds none and starts without one.
        if (std::filesystem::exists(shared))
            std::filesystem::copy_file(shared, own, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(run.logon({"", "", world.data.file(file), "", 0, 0, 0}), LogonOk) << run.logText();
        MessageRecord folderRecord{};
        EXPECT_EQ(InitWrite(run.state, &folderRecord, "Calendar", 1, FolderCalendar), 0) << run.logText();
        ItemRecord item(run.job.workDir(), 65001);
        MessageRecord &r = *item.record;
        r.Fields.ObjectType = ObjectCalendar;
        (void)record::setText(r.Fields.Title, "Review");
        // The title, the times and the UID are the same in every call; the mailbox file is the
        // only thing that differs between the jobs.
        r.Fields.StartDate = civil(2024, 2, 1, 9);
        r.Fields.EndDate = civil(2024, 2, 1, 10);
        (void)record::setText(r.Fields.UID, "review-7@example.org");
        addRecipient(item, "Ann", "ann@example.org", 31);
        addRecipient(item, "Bob", "bob@example.org", 12);
        // A skipped meeting gives the same result as a written one, which is why the log line
        // below is needed to tell them apart.
        EXPECT_EQ(WriteMsg(run.state, item.record.get(), "", item.workDir.c_str()), WriteMsgWritten) << run.logText();
        const bool skipped = run.job.logHas("Not importing this meeting because it is already in the user's calendar");
        (void)CloseWrite(run.state);
        (void)Logoff(run.state, 1);
        // Copied back after the folder is closed and the session logged off, so that the next job
        // starts from what this one recorded. A job that left no database would make this copy
        // throw.
        std::filesystem::copy_file(own, shared, std::filesystem::copy_options::overwrite_existing);
        return skipped;
    };
    // Opens the store in a new session and writes nothing, so the identities come from what the
    // earlier jobs saved.
    auto identities = [&](const std::string &file) {
        CalendarRun reader(world, "", file);
        std::vector<std::string> ids;
        for (auto &message : reader.messages()) {
            Reader m{reader.run.state, message.get()};
            ids.push_back(m.bytes(kMeetingSet, 3).value_or(""));
        }
        return ids;
    };
    // The order matters: the second job must find the identity recorded by the first, and the
    // third must find Ann's mailbox already served.
    EXPECT_FALSE(write("ann.pst"));
    EXPECT_FALSE(write("bob.pst"));
    EXPECT_TRUE(write("ann.pst")) << "already in Ann's calendar";
    const auto ann = identities("ann.pst"), bob = identities("bob.pst");
    // Ann's store was written to twice and still holds one entry, so the skip really left the
    // calendar alone.
    ASSERT_EQ(ann.size(), 1u);
    ASSERT_EQ(bob.size(), 1u);
    // 56 bytes is the size of a generated identity; one wrapped around this UID of 20 characters
    // would have 53 + 20 = 73.
    EXPECT_EQ(ann[0].size(), 56u);
    EXPECT_EQ(ann[0], bob[0]);
}

TEST(QpexhAppointmentWriter, FailuresGive1234AndLeaveNothingBehind) {
    struct Case {
        const char *name;
        // A function and not a string, because the SaveChanges row counts the calls made so far
        // and has to do so after the logon and the setup have made theirs.
        std::function<std::string()> rules;
        const char *logLine;
    };
    // E_FAIL is 0x80004005, which the log prints as the unsigned decimal 2147500037. The
    // SaveChanges rule lets the next call through and fails the one after it.
    const Case cases[] = {
        {"CreateMessage", [] { return std::string("fail CreateMessage E_FAIL always\n"); },
         "QP Warning: unable to create the calendar entry, error=2147500037"},
        {"SetProps", [] { return std::string("fail SetProps E_FAIL always\n"); },
         "QP Warning: error 2147500037 setting the properties of calendar entry \"Entry\", not written"},
        {"SaveChanges",
         [] { return "fail SaveChanges E_FAIL on " + std::to_string(mapiCalls("SaveChanges") + 2) + "\n"; },
         "QP Warning: error 2147500037 on SaveChanges (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FixedZone zone("UTC0", "UTC", tableNow());
        MapiWorld world;
        CalendarRun writer(world, "");
        auto item = entry(writer, "Entry", civil(2024, 1, 10, 9), civil(2024, 1, 10, 10));
        // The attachment gives the writer more to open and release, so the count of live objects
        // below covers more than the message.
        addPart(*item, "note.txt", PartAttachment, "attached");
        // Taken with the session and the folder already open, so only what the write itself leaves
        // behind can change the count.
        const long live = liveObjects();
        int result = 0;
        {
            // The rules hold for this block alone. They have to be gone before the folder is read
            // below, or the reading would meet the same failures.
            ControlRules rules(world, c.rules());
            result = writer.write(*item);
        }
        EXPECT_EQ(result, WriteMsgItemFailed) << writer.run.logText();
        EXPECT_TRUE(writer.run.job.logHas(c.logLine)) << writer.run.logText();
        // Compared before messages() is called, since that opens objects of its own.
        EXPECT_EQ(liveObjects(), live) << "no message left open";
        // The folder must be empty too: the failed entry may not remain as a half-written item.
        EXPECT_EQ(writer.messages().size(), 0u);
    }
}

TEST(QpexhAppointmentWriter, LegacyEntryPointsOpenWriteAndClose) {
    FixedZone zone("UTC0", "UTC", tableNow());
    MapiWorld world;
    ConnectorRun run("");
    ASSERT_EQ(run.logon({"", "", world.data.file("legacy.pst"), "", 0, 0, 0}), LogonOk) << run.logText();
    // The old entry points take no folder name, so the calendar's name comes from the session and
    // must be set before InitConvertCals.
    run.state.session.calendarName = "Holidays";
    ASSERT_EQ(InitConvertCals(run.state), 0) << run.logText();
    ItemRecord item(run.job.workDir(), 65001);
    item.record->Fields.ObjectType = ObjectCalendar;
    (void)record::setText(item.record->Fields.Title, "Legacy");
    item.record->Fields.StartDate = civil(2024, 1, 10, 9);
    item.record->Fields.EndDate = civil(2024, 1, 10, 10);
    // These entry points report success as 0, unlike WriteMsg with its WriteMsgWritten.
    EXPECT_EQ(WriteCals(run.state, item.record.get(), item.workDir.c_str()), 0);
    EXPECT_EQ(CloseConvertCals(run.state), 0);
    // Closing must release the target folder, because the task calls below open another one in the
    // same session.
    EXPECT_FALSE(run.state.session.writer.target);
    // The folder was created under the session's name and with the class that marks it as a
    // calendar.
    EXPECT_EQ(dumpedFolders(world, world.data.file("legacy.pst"))["Holidays"], "IPF.Appointment");
    ASSERT_EQ(InitConvertTasks(run.state, item.workDir.c_str()), 0) << run.logText();
    // The record of the calendar entry is used again with a new type and title; its dates stay as
    // they were.
    item.record->Fields.ObjectType = ObjectTask;
    (void)record::setText(item.record->Fields.Title, "Legacy task");
    EXPECT_EQ(WriteTasks(run.state, item.record.get(), item.workDir.c_str()), 0);
    EXPECT_EQ(CloseConvertTasks(run.state), 0);
    // Covers both rounds, the calendar's and the tasks', since they share one job log.
    EXPECT_FALSE(run.job.logHas("QP Error")) << run.logText();
    // The store file is dumped by the separate tool, so the task is looked for in what was saved
    // and not in the session's own view.
    auto dumped = world.mapisim({"dump", world.data.file("legacy.pst")});
    EXPECT_NE(dumped.output.find("\"Legacy task\""), std::string::npos) << dumped.output;
    EXPECT_NE(dumped.output.find("\"IPM.Task\""), std::string::npos) << dumped.output;
}

} // namespace
} // namespace qp::exh::test
