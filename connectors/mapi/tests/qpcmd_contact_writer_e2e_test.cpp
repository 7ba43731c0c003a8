// qpcmd writes contacts into a new PST store of the MAPI stand-in (OUTLOOK
// as the address-book target) from an Outlook profile, and the connector's
// own contacts reader reads the new store back into the recording writer
// (CALDAV in the address-book sections): every field equals the direct
// reading of the source; a /DEDUP rerun writes nothing more.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/mapi/tests/exh_session_run.h"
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

struct Jobs {
    MapiWorld world;
    qp::test::TempDir dir;
    Jobs() {
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("out"));
        world.profile("Outlook", world.store("outlook.mst", sourceStore()));
    }
    std::string run(int number, const std::string &switches, const std::string &from, const std::string &to) {
        const std::string name = "job" + std::to_string(number);
        qp::test::writeFile(dir.file(name + ".qpd"), "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 1 0 0\n" +
                                                         "[ABFrom]\n" + from + "[ABTo]\n" + to +
                                                         "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                         "[TranslationTable]\n");
        const std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}};
        const auto ran = qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", dir.file(name + ".qpd"), "/JOBNO",
                                               std::to_string(number), "/D", dir.file("work/")},
                                              "", env);
        const std::string log = qp::test::readFile(dir.file(name + "/qplog-" + std::to_string(number) + ".txt"));
        EXPECT_EQ(ran.exitCode, 2) << log << ran.output << ran.errors;
        return log;
    }
    std::string outlook(const std::string &where) const { return "OUTLOOK\n" + where + "\n\n\n\n0\n"; }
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

} // namespace
} // namespace qp::exh::test
