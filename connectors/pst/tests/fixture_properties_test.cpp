// The typed readers on every fixture store, against two third-party
// readers: for every message, the subject, sender, delivery time and flags
// equal pypff's record-set entries and the body written by WritePropToFile
// equals pypff's text byte for byte; named properties of dist-list.pst
// (an e-mail address, an appointment's start and end, a distribution
// list's members) equal what pffexport -f all exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "connectors/pst/named_property_resolver.h"
#include "connectors/pst/property_readers.h"
#include "connectors/pst/pstfile/property_bag.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"
#include "platform/filetime.h"

namespace qp::pst {
namespace {

// Checks the typed property readers against what two external tools report for the same stores.
// The first test runs a script per fixture store, parses its lines into a map by node identifier,
// then walks the store's node tree and compares the messages found in both. The second exports one
// store, parses the exported text files into field maps and finds the same messages by subject.
// Its named properties resolve through the map given to SetStoreNameMap, so that call comes before
// those reads and is undone at the end. Each test skips when its tool is missing.
struct PypffMessage {
    std::string subject, sender, delivery, flags; // as pypff_message_values.py prints them
};

// pypff's values by message identifier; bodies go to `bodies`. Sets
// `available` false when pypff is missing.
std::map<fairport::node_id, PypffMessage> pypffMessages(const std::string &path, const std::string &bodies,
                                                        bool *available) {
    std::map<fairport::node_id, PypffMessage> messages;
    const auto result = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pypff_message_values.py", path, bodies});
    *available = result.exitCode != 2;
    // Exit code 2 is the script's sign that pypff is missing, so the caller can skip. Another
    // nonzero code fails the expectation below, but whatever lines were printed are still parsed.
    if (!*available)
        return messages;
    EXPECT_EQ(result.exitCode, 0) << path << ": " << result.errors;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // A line holds five fields split at blanks. An empty field would shift the ones after it,
        // which is why empty and missing texts have visible marks.
        std::istringstream in(line);
        fairport::node_id nid = 0;
        PypffMessage m;
        in >> nid >> m.subject >> m.sender >> m.delivery >> m.flags;
        messages[nid] = m;
    }
    return messages;
}

// ReadText's result as the script prints texts: UTF-8 in hex, "''" when
// empty, "-" when missing.
std::string textHex(const fairport::const_property_object &object, std::uint16_t id, int propSet = kPropSetNone) {
    char out[kReadTextSize];
    if (ReadText(object, id, out, propSet) == 0)
        return "-";
    // The copy ends at the first zero byte, so what follows the terminator in the buffer does not
    // reach the hex.
    const std::string text = out;
    return text.empty() ? "''" : fairport::test::to_hex(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// pypff's text cut to what ReadText's 512 bytes hold (whole characters).
std::string cutToReadTextSize(const std::string &hex) {
    // Two hex digits stand for one byte and the buffer's last byte is the terminator, so 511 bytes
    // or 1022 digits fit. The marks for empty and missing texts are short and return here
    // unchanged.
    if (hex.size() <= 2 * (kReadTextSize - 1))
        return hex;
    std::size_t end = 2 * (kReadTextSize - 1);
    // The byte at `end` is the first one dropped. While it is a UTF-8 continuation byte the cut
    // lies inside a character and moves back. With 300 two-byte characters, byte 511 is a
    // continuation byte and byte 510 a lead byte, so 510 bytes or 255 characters stay.
    while (end > 0 && (std::stoul(hex.substr(end, 2), nullptr, 16) & 0xC0) == 0x80)
        end -= 2;
    return hex.substr(0, end);
}

TEST(FixtureProperties, EveryMessageReadsAsPypffReadsIt) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    int bodiesCompared = 0;
    for (const auto &path : fairport::test::fixture_stores(dir)) {
        SCOPED_TRACE(path);
        // Each store gets its own folder, because body files are named by node identifier and two
        // stores can use the same identifiers.
        const std::string bodies = dir.file(std::filesystem::path(path).filename().string() + ".bodies/");
        std::filesystem::create_directories(bodies);
        bool available = false;
        const auto expected = pypffMessages(path, bodies, &available);
        if (!available)
            GTEST_SKIP() << "pypff is not installed (python3-pypff); scripts/setup test installs it";
        const auto db = fairport::test::open_file(path);
        int compared = 0;
        fairport::btree_iterator<fairport::node_id, fairport::node_info> it;
        for (db->read_nbt_root()->first(it); !it.at_end(); it.advance()) {
            const auto peer = expected.find(it.key());
            // The low five bits of a node identifier are its type, and 0x04 is a normal message:
            // 2097188 is 0x200024, which gives 0x04. Messages that pypff did not list are passed
            // over.
            if ((it.key() & 0x1F) != 0x04 || peer == expected.end())
                continue;
            SCOPED_TRACE("message " + std::to_string(it.key()));
            const fairport::property_bag bag(db->open_node(it.key()));
            EXPECT_EQ(textHex(bag, 0x0037), cutToReadTextSize(peer->second.subject));
            EXPECT_EQ(textHex(bag, 0x0C1A), cutToReadTextSize(peer->second.sender));
            FILETIME delivery{};
            // The buffer starts as the script's mark for a missing value, so a failed ReadTime
            // compares equal to a message without a delivery time.
            char ticks[24] = "-";
            // The two 32-bit halves are joined into one 64-bit count and printed in hex without
            // leading zeros, the form the script's value must have for the texts to match.
            if (ReadTime(bag, 0x0E06, delivery, kPropSetNone))
                std::snprintf(ticks, sizeof ticks, "%llx",
                              static_cast<unsigned long long>(delivery.dwHighDateTime) << 32 | delivery.dwLowDateTime);
            EXPECT_EQ(ticks, peer->second.delivery);
            std::int32_t flags = 0;
            // The cast to unsigned makes flags with the top bit set print as a large positive
            // number instead of a negative one.
            EXPECT_EQ(ReadLong(bag, 0x0E07, flags, kPropSetNone) ? std::to_string(static_cast<std::uint32_t>(flags))
                                                                 : "-",
                      peer->second.flags);
            const std::string body = bodies + std::to_string(it.key()) + ".body";
            // A body is compared just where the script left a file for this message; other
            // messages still count for their fields.
            if (std::filesystem::exists(body)) {
                const std::string written = dir.file("body.txt");
                // The same output name serves each message of the run, so the writer has to
                // replace the earlier content or the next comparison fails.
                EXPECT_EQ(WritePropToFile(bag, 0x1000, written, false), 1);
                EXPECT_EQ(qp::test::readFile(written), qp::test::readFile(body));
                ++bodiesCompared;
            }
            ++compared;
        }
        // Without this a store whose identifiers matched none of pypff's would pass with nothing
        // compared.
        EXPECT_GT(compared, 0);
    }
    // Not every store has text bodies; together they have hundreds.
    EXPECT_GT(bodiesCompared, 100);
}

// pffexport's "Field:\t\t\tvalue" lines of one exported item.
std::map<std::string, std::string> exportedFields(const std::string &file) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(qp::test::readFile(file));
    for (std::string line; std::getline(lines, line);) {
        // The split is at the first colon, so a value such as a time of day keeps its own colons.
        const auto colon = line.find(':');
        // The first line with a given name wins; later ones, such as body text that happens to
        // look like a field, do not overwrite it.
        if (colon == std::string::npos || fields.count(line.substr(0, colon)))
            continue;
        // The tabs that align the values are skipped. A name with nothing but tabs after it is
        // kept with an empty value.
        const auto value = line.find_first_not_of('\t', colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// A FILETIME as pffexport writes it: "Aug 02, 2016 15:00:00.000000000 UTC".
std::string exportedTime(const FILETIME &time) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(time, &st))
        return "(no time)";
    const std::uint64_t ticks = static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    char text[64];
    // Ticks are 100 nanoseconds, so the remainder of ten million is the part below one second, and
    // times 100 it is nanoseconds: 1234567 ticks print as .123456700. wMonth counts from 1, the
    // table from 0.
    std::snprintf(text, sizeof text, "%s %02u, %u %02u:%02u:%02u.%09llu UTC", months[st.wMonth - 1], st.wDay, st.wYear,
                  st.wHour, st.wMinute, st.wSecond, static_cast<unsigned long long>(ticks % 10000000) * 100);
    return text;
}

TEST(FixtureProperties, NamedPropertiesOfDistListReadAsPffexportExportsThem) {
    QP_REQUIRE_FIXTURES();
    const std::string path = qp::test::fixturesDir() + "/pst/dist-list.pst";
    qp::test::TempDir dir;
    const auto exported = qp::test::runCommand({"pffexport", "-f", "all", "-q", "-t", dir.file("out"), path});
    // Either sign means that the program could not be started, which skips the test; other
    // failures are caught by the assertion below.
    if (exported.exitCode == 127 || exported.errors.find("No such file") != std::string::npos)
        GTEST_SKIP() << "pffexport is not installed (pff-tools); scripts/setup test installs it";
    ASSERT_EQ(exported.exitCode, 0) << exported.errors;
    const std::string top = dir.file("out.export/Top of Personal Folders/");
    const auto contact = exportedFields(top + "Contacts/Contact00002/Contact.txt");
    const auto appointment = exportedFields(top + "Calendar/Appointment00001/Appointment.txt");
    // These pin the exporter's own output first, so a wrong path or a changed export format shows
    // up here and not as a fault of the readers.
    ASSERT_EQ(contact.at("Email address 1"), "contact1@rjohnson.id.au");
    ASSERT_EQ(appointment.at("Start time"), "Aug 02, 2016 15:00:00.000000000 UTC");
    ASSERT_EQ(appointment.at("End time"), "Aug 02, 2016 15:30:00.000000000 UTC");

    const auto db = fairport::test::open_file(path);
    // The named reads below turn a set and a number into this store's own property id through this
    // map.
    SetStoreNameMap(std::make_shared<fairport::name_id_map>(db));
    // The messages by subject.
    std::map<std::string, fairport::node_id> bySubject;
    fairport::btree_iterator<fairport::node_id, fairport::node_info> it;
    for (db->read_nbt_root()->first(it); !it.at_end(); it.advance()) {
        if ((it.key() & 0x1F) != 0x04)
            continue;
        char subject[kReadTextSize];
        // Messages without a subject are left out. When two share a subject the later one in the
        // walk replaces the earlier.
        if (ReadText(fairport::property_bag(db->open_node(it.key())), 0x0037, subject, kPropSetNone))
            bySubject[subject] = it.key();
    }
    ASSERT_EQ(bySubject.count(contact.at("Subject")), 1u);
    ASSERT_EQ(bySubject.count(appointment.at("Subject")), 1u);
    ASSERT_EQ(bySubject.count("test dist list"), 1u);

    const fairport::property_bag contactBag(db->open_node(bySubject[contact.at("Subject")]));
    char email[kReadTextSize];
    EXPECT_EQ(ReadText(contactBag, 0x8083, email, kPropSetAddress), 1);
    EXPECT_EQ(std::string(email), contact.at("Email address 1"));

    const fairport::property_bag appointmentBag(db->open_node(bySubject[appointment.at("Subject")]));
    FILETIME start{}, end{};
    EXPECT_EQ(ReadTime(appointmentBag, 0x820D, start, kPropSetAppointment), 1);
    EXPECT_EQ(ReadTime(appointmentBag, 0x820E, end, kPropSetAppointment), 1);
    EXPECT_EQ(exportedTime(start), appointment.at("Start time"));
    EXPECT_EQ(exportedTime(end), appointment.at("End time"));

    // The list's one-off members (PidLidDistributionListOneOffMembers): three
    // one-off entry ids, the first the contact's address.
    const fairport::property_bag listBag(db->open_node(bySubject["test dist list"]));
    // Named properties have store-specific ids from 0x8000 up, so the id is looked up and not
    // written as a constant.
    const std::uint16_t members = MapNamedProp(fairport::psetid_address, 0x8054);
    EXPECT_GE(members, 0x8000);
    const auto items = listBag.read_multi(members);
    // This has to stop the test on failure, since items[0] is used below.
    ASSERT_EQ(items.size(), 3u);
    const std::string oneOff = "00000000812b1fa4bea310199d6e00dd010f5402";
    std::string address;
    // The entry stores the address as UTF-16, low byte first. For ASCII that is the character and
    // a zero byte, so 'c' becomes 6300 in hex.
    for (char c : contact.at("Email address 1"))
        address += fairport::test::to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(c), 0});
    for (const auto &item : items)
        EXPECT_EQ(fairport::test::to_hex(item).substr(0, oneOff.size()), oneOff);
    EXPECT_NE(fairport::test::to_hex(items[0]).find(address), std::string::npos);
    // The map is shared state outside this test, so it is cleared before another test can resolve
    // names against this store.
    SetStoreNameMap(nullptr);
}

} // namespace
} // namespace qp::pst
