// The appointment writer's switches on the MAPI stand-in, as one table of
// entries written through WriteMsg into the calendar folder of a new PST
// store and read back: the meeting state under /NHS (the mailbox owner
// against the organizer), the UID as the sent-representing name under
// /UNID, and the time-zone definition of /D289 with its display name (the
// machine zone, the record's own zone, a key the zone table lacks, and a
// recurring entry whose description it replaces).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/little_endian.h"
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

namespace qp::exh::test {
namespace {

// A meeting: an organizer (when named) and one attendee.
void meeting(ItemRecord &item, const std::string &organizer, bool isOrganizer) {
    // The organizer goes in ahead of the attendee, under kind 31. With no name given the row is
    // left out, so the record has an attendee but nobody marked as the one who called the meeting.
    if (!organizer.empty())
        addRecipient(item, organizer, "organizer@example.org", 31);
    addRecipient(item, "Cy Lo", "cy@example.org", 12);
    // The flag is set apart from the recipient list, so a table row can pair an organizer's name
    // with either value.
    item.record->Fields.IsOrganizer = isOrganizer ? 1 : 0;
}

// Turns the entry into a series of four occurrences, a week apart. The zone rows use it because a
// recurring entry takes its definition and description by another path than a single one.
void weekly(ItemRecord &item) {
    MessageRecord &r = *item.record;
    r.Fields.RecurType = 5;
    r.Fields.Interval = 1;
    r.Fields.DaysOfWeek = 0x04;
    r.Fields.Occurrences = 4;
}

// The record's own zone: Tokyo, no daylight time.
void tokyoZone(ItemRecord &item, const std::string &name = "Tokyo Standard Time") {
    // The biases are minutes to add to local time to reach UTC, so Tokyo, nine hours ahead, has
    // -540. The name is a parameter so that a row can keep these numbers under a key the zone
    // table does not hold.
    MessageRecord &r = *item.record;
    (void)record::setText(r.Fields.TimeZoneName, name);
    r.Fields.TzBias = -540;
    r.Fields.TzStandardBias = 0;
    r.Fields.TzDaylightBias = 0;
    r.Fields.TzStandardDate = civil(2000, 1, 1);
}

// What one written entry holds of the switches' properties.
struct Written {
    // Empty when the property is missing, so a comparison with 0 passes only on a stored zero and
    // not on an entry that was written without the state.
    std::optional<long> state;                     // PidLidAppointmentStateFlags
    std::string representing, representing8;       // PR_SENT_REPRESENTING_NAME, as UTF-16 and 8-bit
    std::string sender;                            // PR_SENDER_NAME
    std::optional<std::string> startZone, endZone; // the two definitions, bytes
    std::optional<std::string> description;        // PidLidTimeZoneDescription
};

// Collects the properties in one go, as copies, so the checks need neither the message nor the
// session's buffers.
Written readBack(ExhState &state, mapi::IMessage *message) {
    // Reads one named property. A failed read and a missing property both give an empty optional,
    // so a check that expects absence cannot tell the two apart.
    auto named = [&](const com::GUID &set, LONG id, ULONG type) -> std::optional<std::string> {
        NamedValues values(state);
        std::vector<mapi::MAPINAMEID> names{idName(set, id)};
        if (com::FAILED(values.read(message, names, {type})) || !values.at(0))
            return std::nullopt;
        // The value becomes a string of its own here, before the local NamedValues goes out of
        // scope. Binary values keep their raw bytes, zeros included.
        return type == mapi::PT_BINARY ? bytesOf(*values.at(0)) : textOf(*values.at(0));
    };
    Written w;
    NamedValues flags(state);
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Appointment, 0x8217)};
    if (com::SUCCEEDED(flags.read(message, names, {mapi::PT_LONG})) && flags.at(0))
        w.state = flags.at(0)->Value.l;
    w.representing = oneText(state.mapi, message, mapi::PROP_TAG(mapi::PT_UNICODE, 0x0042)).value_or("<none>");
    w.representing8 = oneText(state.mapi, message, mapi::PROP_TAG(mapi::PT_STRING8, 0x0042)).value_or("<none>");
    w.sender = oneText(state.mapi, message, mapi::PROP_TAG(mapi::PT_UNICODE, 0x0C1A)).value_or("<none>");
    w.startZone = named(mapi::PSETID_Appointment, 0x825E, mapi::PT_BINARY);
    w.endZone = named(mapi::PSETID_Appointment, 0x825F, mapi::PT_BINARY);
    w.description = named(mapi::PSETID_Appointment, 0x8234, mapi::PT_STRING8);
    return w;
}

// The parts of a stored time-zone definition with its one rule.
struct ZoneDefinition {
    std::string key;
    long bias = 0, standardBias = 0, daylightBias = 0;
    // Set last in decodeDefinition, so true means that the header, the sizes and the rule's fixed
    // fields all matched. The key may be filled although this is false.
    bool whole = false; // the sizes add up
};

// Takes the stored bytes apart: an 8-byte header, the key in UTF-16 without a terminator, a 2-byte
// rule count and one 66-byte rule, together 76 + 2 * units. "Tokyo Standard Time" has 19 units,
// which makes 114 bytes with the rule starting at offset 48.
ZoneDefinition decodeDefinition(const std::string &text) {
    ZoneDefinition d;
    const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    // Eight bytes must be there before the unit count at offset 6 can be read.
    if (b.size() < 8 || b[0] != 2 || b[1] != 1)
        return d;
    const std::size_t units = readU16(b, 6);
    // The exact size has to hold before the key and the rule are read, since the offsets below
    // come from the stored count. The header's own size field leaves out its first four bytes and
    // covers the key: 6 + 38 = 44 for Tokyo.
    if (b.size() != 76 + 2 * units || readU16(b, 2) != 6 + 2 * units)
        return d;
    std::u16string key;
    for (std::size_t i = 0; i < units; ++i)
        key += static_cast<char16_t>(readU16(b, 8 + 2 * i));
    d.key = platform::utf16ToUtf8(key);
    const std::size_t rule = 8 + 2 * units + 2;
    // Exactly one rule is accepted; a definition with more would already have failed the size
    // test.
    if (readU16(b, rule - 2) != 1 || readU16(b, rule + 4) != 2 || readU16(b, rule + 6) != 1601)
        return d;
    // The cast to a signed 32-bit value brings back the minus sign: 0xFFFFFFC4 is -60, but would
    // be 4294967236 in a 64-bit long without it.
    d.bias = static_cast<std::int32_t>(readU32(b, rule + 22));
    d.standardBias = static_cast<std::int32_t>(readU32(b, rule + 26));
    d.daylightBias = static_cast<std::int32_t>(readU32(b, rule + 30));
    d.whole = true;
    return d;
}

constexpr const char *kBerlin = "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna";
constexpr const char *kOwnerStore = "/PFN^Mailbox - Ann Lee^";

// One row: the switches, a change to the prepared record, and the checks on what came back. An
// ASSERT inside a check leaves just that lambda, so the following rows still run.
struct SwitchCase {
    const char *name;
    std::string parameters;
    std::function<void(ItemRecord &)> prepare;
    std::function<void(const Written &)> check;
};

TEST(QpexhAppointmentSwitches, MeetingStateUidAndZoneDefinitionAsATable) {
    const SwitchCase cases[] = {
        // /NHS: a meeting stays one only in the organizer's own mailbox.
        {"NhsTheOwnerOrganizesInAnotherCase", std::string(kOwnerStore) + "/NHS",
         [](ItemRecord &item) { meeting(item, "ann LEE", true); }, [](const Written &w) { EXPECT_EQ(w.state, 1); }},
        {"NhsSomeoneElseOrganizes", std::string(kOwnerStore) + "/NHS",
         [](ItemRecord &item) { meeting(item, "Bob Roe", false); }, [](const Written &w) { EXPECT_EQ(w.state, 0); }},
        {"NhsNoOrganizerAmongTheRecipients", std::string(kOwnerStore) + "/NHS",
         [](ItemRecord &item) { meeting(item, "", false); }, [](const Written &w) { EXPECT_EQ(w.state, 0); }},
        {"NhsTheOwnerOrganizesWithD121Names", std::string(kOwnerStore) + "/NHS^/D121",
         [](ItemRecord &item) { meeting(item, "Ann Lee", true); }, [](const Written &w) { EXPECT_EQ(w.state, 1); }},
        {"NhsWithoutAKnownOwner", "/NHS", [](ItemRecord &item) { meeting(item, "Bob Roe", false); },
         [](const Written &w) { EXPECT_EQ(w.state, 3); }},
        {"WithoutNhsSomeoneElsesMeetingIsReceived", kOwnerStore,
         [](ItemRecord &item) { meeting(item, "Bob Roe", false); }, [](const Written &w) { EXPECT_EQ(w.state, 3); }},
        // /UNID: the UID as the sent-representing name, the sender kept.
        {"UnidOverOrganizerName", "/UNID",
         [](ItemRecord &item) {
             (void)record::setText(item.record->Fields.UID, "entry-7@example.org");
             (void)record::setText(item.record->Fields.OrganizerName, "Ann Lee");
         },
         [](const Written &w) {
             // The name is asked for in both string types, since a reader may use either one and
             // the UID has to show in both.
             EXPECT_EQ(w.representing8, "entry-7@example.org");
             EXPECT_EQ(w.representing, "entry-7@example.org");
             // The organizer stays readable as the sender; /UNID replaces the representing name
             // alone.
             EXPECT_EQ(w.sender, "Ann Lee");
         }},
        {"UnidWithoutOrganizerName", "/UNID",
         [](ItemRecord &item) { (void)record::setText(item.record->Fields.UID, "entry-8@example.org"); },
         [](const Written &w) { EXPECT_EQ(w.representing8, "entry-8@example.org"); }},
        {"UnidWithoutUidKeepsTheOrganizerName", "/UNID",
         [](ItemRecord &item) { (void)record::setText(item.record->Fields.OrganizerName, "Ann Lee"); },
         [](const Written &w) { EXPECT_EQ(w.representing, "Ann Lee"); }},
        {"WithoutUnidTheOrganizerRepresents", "",
         [](ItemRecord &item) {
             (void)record::setText(item.record->Fields.UID, "entry-9@example.org");
             (void)record::setText(item.record->Fields.OrganizerName, "Ann Lee");
         },
         [](const Written &w) { EXPECT_EQ(w.representing, "Ann Lee"); }},
        // /D289: the definition on both properties and its display name.
        {"D289TheMachineZone", "/D289", [](ItemRecord &) {},
         [](const Written &w) {
             // The optional is dereferenced below, so a missing definition has to end the check
             // here.
             ASSERT_TRUE(w.startZone);
             EXPECT_EQ(w.startZone, w.endZone);
             const ZoneDefinition d = decodeDefinition(*w.startZone);
             EXPECT_TRUE(d.whole);
             EXPECT_EQ(d.key, "W. Europe Standard Time");
             EXPECT_EQ(d.bias, -60);
             // The daylight bias is added to the zone's bias: -60 + -60 = -120, which is UTC+2 in
             // summer.
             EXPECT_EQ(d.daylightBias, -60);
             EXPECT_EQ(w.description, kBerlin);
         }},
        {"D289TheRecordsOwnZone", "/D289", [](ItemRecord &item) { tokyoZone(item); },
         [](const Written &w) {
             ASSERT_TRUE(w.startZone);
             const ZoneDefinition d = decodeDefinition(*w.startZone);
             EXPECT_TRUE(d.whole);
             EXPECT_EQ(d.key, "Tokyo Standard Time");
             EXPECT_EQ(d.bias, -540);
             EXPECT_EQ(d.daylightBias, 0);
             EXPECT_EQ(w.description, "(UTC+09:00) Osaka, Sapporo, Tokyo");
         }},
        {"D289AKeyTheTableLacks", "/D289", [](ItemRecord &item) { tokyoZone(item, "Mars Standard Time"); },
         [](const Written &w) {
             ASSERT_TRUE(w.startZone);
             // The key is stored as the record gives it, although the table has no display name to
             // go with it.
             EXPECT_EQ(decodeDefinition(*w.startZone).key, "Mars Standard Time");
             EXPECT_EQ(w.description, "");
         }},
        {"D289ARecurringEntryTakesTheMachineZonesName", "/D289",
         [](ItemRecord &item) {
             // Both are set on purpose: the Tokyo zone is on the record, yet the expected key is
             // the machine's, which shows that a series does not use the record's own zone.
             weekly(item);
             tokyoZone(item);
         },
         [](const Written &w) {
             ASSERT_TRUE(w.startZone);
             EXPECT_EQ(decodeDefinition(*w.startZone).key, "W. Europe Standard Time");
             EXPECT_EQ(w.description, kBerlin) << "in place of the recurrence's short description";
         }},
        {"WithoutD289NoDefinition", "", [](ItemRecord &item) { weekly(item); },
         [](const Written &w) {
             EXPECT_FALSE(w.startZone);
             EXPECT_FALSE(w.endZone);
             // The recurrence writes this short form by itself; it is the text that the /D289 row
             // above expects to see replaced.
             EXPECT_EQ(w.description, "(UTC+01:00)");
         }},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The zone and the clock are fixed before the session starts and outlive it, so the result
        // does not depend on the machine running the test.
        FixedZone zone(kZones[0].rule, kZones[0].standardName, civil(2024, 1, 15, 12));
        MapiWorld world;
        PstWriterRun writer(world, zone.biasSwitches() + "^" + c.parameters, "cal.pst", "Calendar", FolderCalendar);
        // Without this check a misread /PFN would surface only as a wrong meeting state: an
        // unknown owner gives 3, as the row without /PFN shows. An ASSERT in the loop body ends
        // the whole test, not just the row.
        if (c.parameters.find("/PFN") != std::string::npos) {
            ASSERT_EQ(writer.run.state.session.mailboxOwner, "Ann Lee") << writer.run.logText();
        }
        ItemRecord item(writer.run.job.workDir(), 65001);
        MessageRecord &r = *item.record;
        r.Fields.ObjectType = ObjectCalendar;
        (void)record::setText(r.Fields.Title, "Entry");
        r.Fields.StartDate = civil(2024, 1, 10, 9);
        r.Fields.EndDate = civil(2024, 1, 10, 10);
        // Runs after the defaults, so a row can override the title and the dates as well as add to
        // them.
        c.prepare(item);
        ASSERT_EQ(writer.write(item), WriteMsgWritten) << writer.run.logText();
        auto messages = writer.messages();
        ASSERT_EQ(messages.size(), 1u) << writer.run.logText();
        c.check(readBack(writer.run.state, messages[0].get()));
    }
}

} // namespace
} // namespace qp::exh::test
