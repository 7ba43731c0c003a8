// qpcmd writes contacts into a new PST store of the MAPI stand-in (OUTLOOK
// as the address-book target) from an Outlook profile, and the connector's
// own contacts reader reads the new store back into the recording writer
// (CALDAV in the address-book sections): every field equals the direct
// reading of the source, also by way of a Transport File; a /DEDUP rerun
// writes nothing more, and a job killed midway and run again with /DEDUP
// leaves every contact once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/mapi/tests/writer_fixtures.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

namespace fs = std::filesystem;

constexpr const char *kAddressSet = "{00062004-0000-0000-C000-000000000046}";

std::string json(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string named(const char *id, const char *tag, const std::string &value) {
    return std::string("{\"set\": \"") + kAddressSet + "\", \"id\": \"" + id + "\", \"tag\": \"" + tag +
           "\", \"value\": " + json(value) + "}";
}

std::string contact(const std::string &name, const std::string &props, const std::vector<std::string> &namedProps) {
    std::string out = "{\"props\": {\"0x001A001F\": \"IPM.Contact\", \"0x0037001F\": " + json(name) +
                      ", \"0x3001001F\": " + json(name) + ", " + props + "}, \"named\": [";
    for (std::size_t i = 0; i < namedProps.size(); ++i)
        out += (i ? ", " : "") + namedProps[i];
    return out + "]}";
}

// The source: one contact with every field the reader reads, one with a
// name only, one with a company and an address only.
std::string sourceStore() {
    const std::string ann =
        contact("Lee, Ann Marie",
                R"("0x3A06001F": "Ann", "0x3A11001F": "Lee", "0x3A44001F": "Marie", "0x3A45001F": "Dr.",)"
                R"( "0x3A05001F": "Jr.", "0x3A4F001F": "Annie", "0x3A17001F": "Engineer", "0x3A16001F": "Example Ltd",)"
                R"( "0x3A18001F": "R&D", "0x3A19001F": "B12", "0x3A4E001F": "Boss", "0x3A30001F": "Al",)"
                R"( "0x3A48001F": "Sam", "0x3A08001F": "+1 101", "0x3A1B001F": "+1 102", "0x3A09001F": "+1 103",)"
                R"( "0x3A1F001F": "+1 104", "0x3A1C001F": "+1 105", "0x3A21001F": "+1 106", "0x3A2E001F": "+1 107",)"
                R"( "0x3A24001F": "+1 108", "0x3A25001F": "+1 109", "0x3A5D001F": "1 Home St\r\nFlat 2",)"
                R"( "0x3A59001F": "Hometown", "0x3A5C001F": "HS", "0x3A5B001F": "12345", "0x3A5A001F": "Homeland",)"
                R"( "0x3A51001E": "http://example.com/ann", "0x3A420040": "1980-07-04 12:00:00",)"
                R"( "0x1000001F": "Met at the fair.\r\nLikes J\u00f6rg's tea.")",
                {named("0x8083", "0x001E", "ann@example.com"), named("0x8084", "0x001E", "ann@example.com"),
                 named("0x8093", "0x001E", "ann2@example.com"), named("0x8094", "0x001E", "ann2@example.com"),
                 named("0x80A3", "0x001E", "ann3@example.com"), named("0x8045", "0x001F", "5 Work Rd\r\nSuite 9"),
                 named("0x8046", "0x001F", "Worktown"), named("0x8047", "0x001F", "WS"),
                 named("0x8049", "0x001F", "Workland"), named("0x8048", "0x001F", "54321")});
    const std::string bob = contact("Bob", R"("0x3A06001F": "Bob", "0x3A0A001F": "")", {});
    const std::string acme =
        contact("Acme", R"("0x3A16001F": "Acme", "0x3A08001F": "+1 555", "0x1000001F": "Gr\u00fc\u00dfe")", {});
    return "{\"folders\": [{\"path\": \"Contacts\", \"messages\": [" + ann + ", " + bob + ", " + acme + "]}]}";
}

struct Jobs : QpcmdJobs {
    explicit Jobs(const std::string &source = sourceStore()) : QpcmdJobs(kAddressBookJobs) {
        fs::create_directories(dir.file("out"));
        world.profile("Outlook", world.store("outlook.mst", source));
    }
    std::string transportFile(const std::string &path) const { return "TF\n" + path + "\nann\ntrf-password\n\n0\n"; }
    std::string recorder() const { return "CALDAV\n" + dir.file("out") + "\n\n\n\n0\n"; }
    // The recorded contacts by display name, without the entry id and the
    // recorder's own fields; the recording is removed.
    std::map<std::string, std::map<std::string, std::string>> recorded() {
        std::map<std::string, std::map<std::string, std::string>> byName;
        for (const testconnector::RecordedItem &item :
             testconnector::readRecording(dir.file("out/recording.txt")).items) {
            std::map<std::string, std::string> fields = item.fields;
            fields.erase("UID");
            byName[item.field("DisplayName")] = fields;
        }
        fs::remove(dir.file("out/recording.txt"));
        return byName;
    }
};

TEST(QpexhQpcmdContactWriter, OutlookToOutlookReadsBackAsTheSource) {
    Jobs jobs;
    const std::string direct = jobs.run(1, "", jobs.outlook("Outlook"), jobs.recorder());
    const auto source = jobs.recorded();
    ASSERT_EQ(source.size(), 3u) << direct;
    const std::map<std::string, std::string> &ann = source.at("Lee, Ann Marie");
    for (auto [key, value] : {std::pair{"Birthday", "07/04/1980"}, std::pair{"EmailAddress3", "ann3@example.com"},
                              std::pair{"BusinessStreet2", "Suite 9"}, std::pair{"HomeStreet2", "Flat 2"},
                              std::pair{"WebPage", "http://example.com/ann"}, std::pair{"Spouse", "Sam"}})
        EXPECT_EQ(ann.count(key) ? ann.at(key) : "", value) << key;

    const std::string pst = jobs.world.data.file("contacts.pst");
    const std::string written = jobs.run(2, "/DEDUP", jobs.outlook("Outlook"), jobs.outlook(pst));
    ASSERT_TRUE(fs::exists(pst)) << written;
    const std::string read = jobs.run(3, "", jobs.outlook(pst), jobs.recorder());
    const auto copy = jobs.recorded();
    ASSERT_EQ(copy.size(), source.size()) << written << read;
    for (const auto &[name, fields] : source) {
        ASSERT_TRUE(copy.count(name)) << name << "\n" << written << read;
        EXPECT_EQ(copy.at(name), fields) << name << "\n" << written;
    }

    // A rerun with /DEDUP writes nothing more.
    const std::string again = jobs.run(4, "/DEDUP", jobs.outlook("Outlook"), jobs.outlook(pst));
    (void)jobs.run(5, "", jobs.outlook(pst), jobs.recorder());
    EXPECT_EQ(jobs.recorded().size(), source.size()) << again;
}

TEST(QpexhQpcmdContactWriter, OutlookToTransportFileToOutlookReadsBackAsTheSource) {
    Jobs jobs;
    (void)jobs.run(1, "", jobs.outlook("Outlook"), jobs.recorder());
    const auto source = jobs.recorded();
    ASSERT_EQ(source.size(), 3u);
    const std::string trf = jobs.dir.file("contacts.trf");
    const std::string pst = jobs.world.data.file("contacts.pst");
    const std::string packed = jobs.run(2, "", jobs.outlook("Outlook"), jobs.transportFile(trf));
    const std::string unpacked = jobs.run(3, "", jobs.transportFile(trf), jobs.outlook(pst));
    const std::string read = jobs.run(4, "", jobs.outlook(pst), jobs.recorder());
    const auto copy = jobs.recorded();
    ASSERT_EQ(copy.size(), source.size()) << packed << unpacked << read;
    for (const auto &[name, fields] : source) {
        ASSERT_TRUE(copy.count(name)) << name << "\n" << unpacked;
        EXPECT_EQ(copy.at(name), fields) << name << "\n" << unpacked;
    }
}

// 500 contacts and two lists (one before the point where the job dies,
// one after it): killed after the 250th item recorded as migrated, run
// again with /DEDUP. Every contact is in the new store once and whole; the
// lists are handed on again by the second run (the reader keeps no record
// of lists), so the early one is there as "Early" and "Early (2)".
TEST(QpexhQpcmdContactWriter, KilledJobRunAgainWithDedupLeavesEveryContactOnce) {
    constexpr int kContacts = 500;
    std::string items = R"({"props": {"0x001A001F": "IPM.DistList", "0x0037001F": "Early", "0x3001001F": "Early"}})";
    for (int i = 0; i < kContacts; ++i) {
        const std::string n = std::to_string(i);
        items += ", " + contact("Person " + n,
                                R"("0x3A06001F": "Person", "0x3A11001F": ")" + n + R"(", "0x3A08001F": "+1 )" + n +
                                    R"(", "0x1000001F": "Note )" + n + R"(")",
                                {named("0x8083", "0x001E", "p" + n + "@example.com")});
        if (i == kContacts - 10)
            items += R"(, {"props": {"0x001A001F": "IPM.DistList", "0x0037001F": "Late", "0x3001001F": "Late"}})";
    }
    Jobs jobs(R"({"folders": [{"path": "Contacts", "messages": [)" + items + "]}]}");
    const std::string pst = jobs.world.data.file("contacts.pst");
    const std::string killed =
        jobs.run(1, "/DEDUP", jobs.outlook("Outlook"), jobs.outlook(pst), "after-close:250:md5.dat");
    const std::string again = jobs.run(2, "/DEDUP", jobs.outlook("Outlook"), jobs.outlook(pst));
    EXPECT_NE(again.find("Duplicates skipped"), std::string::npos) << again;
    (void)jobs.run(3, "", jobs.outlook(pst), jobs.recorder());

    std::map<std::string, int> seen;
    for (const testconnector::RecordedItem &item :
         testconnector::readRecording(jobs.dir.file("out/recording.txt")).items) {
        const std::string name = item.field("EntryType") == "1" ? item.field("Title") : item.field("LastName");
        ++seen[name];
        if (item.field("EntryType") == "1")
            continue;
        EXPECT_EQ(item.field("BusinessPhone"), "+1 " + name);
        EXPECT_EQ(item.field("EmailAddress"), "p" + name + "@example.com");
        EXPECT_EQ(item.parts.size(), 1u) << name << ": the note";
    }
    for (int i = 0; i < kContacts; ++i)
        EXPECT_EQ(seen[std::to_string(i)], 1) << i << "\n" << killed << again;
    EXPECT_EQ(seen["Early"], 1);
    EXPECT_EQ(seen["Early (2)"], 1);
    EXPECT_EQ(seen["Late"], 1);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kContacts) + 3);
}

// A contact from the file reader (ZIMBRA) with an RTF body ("Message.rtf")
// and a note: the new store's contact has the RTF body, the note, no
// attachment; under /NOUNICODE its texts are 8-bit strings.
TEST(QpexhQpcmdContactWriter, RtfBodyAndEightBitMode) {
    for (const char *switches : {"", "/NOUNICODE"}) {
        SCOPED_TRACE(switches);
        Jobs jobs;
        const std::string store = jobs.dir.file("files/Contacts/");
        fs::create_directories(store);
        qp::test::writeFile(store + "folder.txt", "Class: contacts\n");
        qp::test::writeFile(store + "001.item", "ObjectType: contact\nFirstName: Ann\nLastName: Lee\n"
                                                "Part: kind=Text; name=Comments; charset=utf-8\nPlain note.\n.\n"
                                                "Part: kind=Attachment; name=Message.rtf\n"
                                                "{\\rtf1\\ansi Plain \\b note\\b0.}\n.\n");
        const std::string pst = jobs.world.data.file("contacts.pst");
        const std::string log =
            jobs.run(1, switches, "ZIMBRA\n" + jobs.dir.file("files") + "\n\n\n\n0\n", jobs.outlook(pst));
        EXPECT_EQ(log.find("Set RTF failed"), std::string::npos) << log;
        const auto dumped = jobs.world.mapisim({"dump", pst});
        ASSERT_EQ(dumped.exitCode, 0) << dumped.errors;
        const std::string &out = dumped.output;
        EXPECT_NE(out.find("\n    0x10090102 "), std::string::npos) << "the RTF body\n" << out;
        EXPECT_EQ(out.find("attachment"), std::string::npos) << out;
        const bool eightBit = std::string(switches) == "/NOUNICODE";
        EXPECT_NE(out.find(eightBit ? "\n    0x3A06001E \"Ann\"" : "\n    0x3A06001F \"Ann\""), std::string::npos)
            << out;
        EXPECT_NE(out.find(eightBit ? "\n    0x1000001E \"Plain note." : "\n    0x1000001F \"Plain note."),
                  std::string::npos)
            << out;
    }
}

} // namespace
} // namespace qp::exh::test
