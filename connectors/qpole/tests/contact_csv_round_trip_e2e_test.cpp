// Round trip through the connector's contact CSV files: twenty contacts
// of the test file reader (quotes, commas, line breaks, non-ASCII names,
// notes, birthdays, three e-mail addresses) and a distribution list go
// through the engine's job flow into a contact CSV file (row 16 as the
// writer, with the conformance job driver). Python's csv reads the file:
// the Outlook header and one row of its width per person. This
// connector's contact reader then reads the file into the recording
// writer: names, addresses, phones, company, title and department come
// back as they were, the notes and streets with their quotes as
// apostrophes and their line breaks as blanks. What does not come back:
// the second and third e-mail addresses (the layout has no columns for
// them) and the list (the file holds persons only). The file is UTF-8
// without a byte-order mark, so the reader is told /UTF8.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/qpole/contact_csv_reader.h"
#include "connectors/qpole/tests/csv_rows.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

constexpr int kOleRow = 16;
constexpr int kContactsAdrType = 2;
constexpr std::size_t kOutlookColumns = 39;

// The fields a contact item file sets, and the ones that come back.
const char *const kComparedFields[] = {"FirstName",     "LastName",      "MiddleName",         "EmailAddress",
                                       "BusinessPhone", "MobilePhone",   "HomePhone",          "BusinessStreet",
                                       "BusinessCity",  "BusinessState", "BusinessPostalCode", "BusinessCountry",
                                       "HomeStreet",    "HomeCity",      "HomePostalCode",     "Company",
                                       "Title",         "Department",    "NamePrefix",         "Suffix"};

std::string escapedValue(const std::string &value) {
    std::string out;
    for (char c : value) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == ';')
            out += "\\;";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string flattened(std::string value) {
    for (char &c : value) {
        if (c == '"')
            c = '\'';
        else if (c == '\r' || c == '\n')
            c = ' ';
    }
    return value;
}

struct Contact {
    std::map<std::string, std::string> fields;
    std::string notes; // as the file reader hands it: each line ended by a line feed
};

std::vector<Contact> twentyContacts() {
    const char *const firsts[] = {"Ann", "Seán", "O\"Neil", "José, Jr.", "Zoë"};
    const char *const lasts[] = {"Lee", "Ó Briain", "Smith, PhD", "Müller", "Ng \"Nick\" Wu"};
    const char *const streets[] = {"1 \"Main\" St, Suite 4", "Line one\nLine two", "Hauptstraße 5"};
    const char *const companies[] = {"Acme, Inc.", "Quote \"Q\" Ltd", "Ünïcode GmbH", "Plain"};
    std::vector<Contact> out;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        Contact c;
        c.fields = {
            {"FirstName", firsts[i % 5] + std::string(" ") + n},
            {"LastName", lasts[(i / 5) % 5]},
            {"MiddleName", i % 2 ? "Q." : ""},
            {"EmailAddress", "user" + n + "@example.com"},
            {"EmailAddress2", "alt" + n + "@example.org"},
            {"EmailAddress3", "third" + n + "@example.net"},
            {"BusinessPhone", "+1 555 010 " + n},
            {"MobilePhone", "+44 7700 900" + n},
            {"HomePhone", "(030) 1234-" + n},
            {"BusinessStreet", streets[i % 3]},
            {"BusinessCity", i % 2 ? "Zürich" : "Springfield, East"},
            {"BusinessState", "ZH"},
            {"BusinessPostalCode", "80" + n},
            {"BusinessCountry", i % 4 ? "Switzerland" : "United States of America"},
            {"HomeStreet", "12 Elm, Apt \"B\""},
            {"HomeCity", "Köln"},
            {"HomePostalCode", "50667"},
            {"Company", companies[i % 4]},
            {"Title", i % 3 ? "Engineer, Senior" : "Chef \"de\" cuisine"},
            {"Department", i % 4 ? "Sales" : "R&D\nLab"},
            {"NamePrefix", i % 2 ? "Dr." : ""},
            {"Suffix", i % 5 ? "" : "III"},
            {"Birthday", i % 2 ? "1980-03-" + std::to_string(10 + i) : "7/4/19" + std::to_string(50 + i)},
        };
        c.notes = i % 2 ? "Met at \"Conf\", 2023\nfollow up; Grüße\n" : "";
        out.push_back(c);
    }
    return out;
}

void writeItems(const std::string &store, const std::vector<Contact> &contacts) {
    const std::string folder = store + "Contacts/";
    fs::create_directories(folder);
    test::writeFile(folder + "folder.txt", "Class: contacts\n");
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        std::string text = "ObjectType: contact\n";
        for (const auto &[name, value] : contacts[i].fields)
            if (!value.empty())
                text += name + ": " + escapedValue(value) + "\n";
        if (!contacts[i].notes.empty()) {
            text += "Part: kind=Text; name=Comments; charset=utf-8\n";
            std::string line;
            for (char c : contacts[i].notes) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                text += (line.rfind('.', 0) == 0 ? "." : "") + line + "\n";
                line.clear();
            }
            text += ".\n";
        }
        char stem[32];
        std::snprintf(stem, sizeof stem, "%03zu", i);
        test::writeFile(folder + stem + ".item", text);
    }
    test::writeFile(folder + "999.item", "ObjectType: contact\nEntryType: 1\nDisplayName: Team list\n"
                                         "Recipient: type=To; name=Ann Lee; address=user0@example.com\n");
}

TEST(QpoleContactCsvRoundTrip, TwentyContactsThroughTheFileAndBack) {
    test::TempDir dir;
    const std::string store = dir.file("store/");
    const std::string output = dir.file("out/contacts.csv");
    fs::create_directories(dir.file("out"));
    const std::vector<Contact> contacts = twentyContacts();
    writeItems(store, contacts);

    {
        test::EngineJob engine;
        conformance::DataTypeRun run;
        run.source = conformance::kFileReaderRow;
        run.target = kOleRow;
        run.sourceLogon = {"ann", "secret", store, "", "TEST", 0};
        run.targetLogon = {"", "", output, "", "OE", kContactsAdrType};
        run.workDir = engine.workDir();
        const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
        ASSERT_EQ(outcome.targetLogon, 0);
        ASSERT_EQ(outcome.folders.size(), 1u);
        EXPECT_EQ(outcome.folders[0].initWrite, 0);
        std::vector<int> reasons = conformance::reasonsOf(outcome.folders[0]);
        ASSERT_EQ(reasons.size(), 21u);
        EXPECT_NE(reasons.back(), 0) << "the list is not written";
        reasons.pop_back();
        EXPECT_EQ(reasons, std::vector<int>(20, 0));
        EXPECT_TRUE(engine.logHas("QP Warning: distribution list Team list not written: contact CSV files hold "
                                  "persons only"));
    }

    // Python's csv: the header and one row of its width per person.
    const auto rows = test_csv::pythonCsvRows(output);
    ASSERT_EQ(rows.size(), contacts.size() + 1);
    ASSERT_EQ(rows[0].size(), kOutlookColumns);
    EXPECT_EQ(rows[0][0], "First Name");
    EXPECT_EQ(rows[0][38], "Notes");
    for (std::size_t at = 1; at < rows.size(); ++at) {
        SCOPED_TRACE(at);
        ASSERT_EQ(rows[at].size(), kOutlookColumns);
        const Contact &c = contacts[at - 1];
        EXPECT_EQ(rows[at][0], c.fields.at("FirstName"));
        EXPECT_EQ(rows[at][1], c.fields.at("LastName"));
        EXPECT_EQ(rows[at][8], flattened(c.fields.at("BusinessStreet")));
        EXPECT_EQ(rows[at][19], c.fields.at("Company"));
        EXPECT_EQ(rows[at][38], flattened(c.notes));
    }

    // This connector's reader into the recording writer.
    test::TempDir scratch;
    conformance::RecordingTarget target{scratch.path()};
    {
        // The file is UTF-8 without a byte-order mark, which the reader
        // takes for Latin-1 unless /UTF8 says otherwise.
        test::EngineJob engine("/UTF8");
        conformance::DataTypeRun run;
        run.source = kOleRow;
        run.target = conformance::kRecordingWriterRow;
        run.sourceLogon = {"ann", "", output, "", "OE", kContactsAdrType};
        run.targetLogon = target.prepare();
        run.workDir = engine.workDir();
        const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
        ASSERT_EQ(outcome.sourceLogon, 0);
    }
    const auto recording = testconnector::readRecording(target.folder() + "recording.txt");
    ASSERT_EQ(recording.items.size(), contacts.size());
    for (std::size_t at = 0; at < contacts.size(); ++at) {
        SCOPED_TRACE(at);
        const Contact &c = contacts[at];
        const auto &item = recording.items[at];
        EXPECT_EQ(item.field("ObjectType"), "1");
        for (const char *name : kComparedFields) {
            std::string expected = c.fields.at(name);
            if (std::string(name) == "BusinessStreet" || std::string(name) == "HomeStreet")
                expected = flattened(expected);
            EXPECT_EQ(item.field(name), expected) << name;
        }
        EXPECT_EQ(item.field("Birthday"), birthdayText(c.fields.at("Birthday")));
        // Not in the layout: the second and third addresses.
        EXPECT_EQ(item.field("EmailAddress2"), "");
        EXPECT_EQ(item.field("EmailAddress3"), "");
        // An empty notes column reads as a body of CR LF (com_WriteNotes).
        std::string notes;
        for (const auto &part : item.parts)
            if (testconnector::attribute(part, "name") == "Comments")
                notes = testconnector::attribute(part, "sha1").value_or("missing");
        test::writeFile(scratch.file("notes.tmp"), c.notes.empty() ? std::string("\r\n") : flattened(c.notes));
        EXPECT_EQ(notes, testconnector::fileSha1(scratch.file("notes.tmp")).value_or("?"));
    }
}

} // namespace
} // namespace qp::qpole
