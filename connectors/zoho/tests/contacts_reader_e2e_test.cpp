// The Zoho contacts reader through the engine's exports: the seed's
// contacts.vcf (python3-vobject in the fake) into a Transport File, read
// back by check_trf.py and compared field by field with what
// zoho_contacts_expected.py (python3-vobject) makes of the same file; the
// list's pages; throttled and failing contacts; the duplicate store.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "connectors/zoho/folder_table.h"
#include "connectors/zoho/tests/zoho_fixture.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"

namespace qp::zoho::test {
namespace {

constexpr int kTransportFileRow = 22;

// Phones of every type, a later work number replacing an earlier one;
// four e-mails, the preferred one not first; home and work addresses; two
// URLs; two categories; a whole birthday. Then one without a year in its
// birthday.
const std::string kCards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nORG:Example Ltd;Sales\r\n"
                           "TITLE:Buyer\r\nTEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=WORK:+1 555 0101\r\n"
                           "TEL;TYPE=WORK:+1 555 0102\r\nTEL;TYPE=HOME:+1 555 0103\r\nTEL;TYPE=FAX:+1 555 0104\r\n"
                           "TEL;TYPE=PAGER:+1 555 0105\r\nEMAIL:ann.second@example.org\r\n"
                           "EMAIL;TYPE=PREF,INTERNET:ann@example.org\r\nEMAIL:ann.third@example.org\r\n"
                           "EMAIL:ann.fourth@example.org\r\n"
                           "ADR;TYPE=HOME:;;12 Home Road\\nFlat 3;Springfield;IL;62701;USA\r\n"
                           "ADR;TYPE=WORK:;;1 Office Park;Chicago;IL;60601;USA\r\n"
                           "URL:https://first.example.org/\r\nURL:https://last.example.org/\r\n"
                           "CATEGORIES:Friends,Work\r\nBDAY:1980-04-12\r\nEND:VCARD\r\n"
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Bob;;;\r\nFN:Bob Roe\r\nEMAIL:bob@example.org\r\n"
                           "BDAY:--0412\r\nCATEGORIES:Work\r\nEND:VCARD\r\n";

std::string generatedCards(int count) {
    std::string cards;
    for (int i = 0; i < count; ++i)
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Person" + std::to_string(i) + ";Given;;;\r\nFN:Given Person" +
                 std::to_string(i) + "\r\nEMAIL:p" + std::to_string(i) + "@example.org\r\nTEL;TYPE=HOME:+44 20 " +
                 std::to_string(1000 + i) + "\r\nEND:VCARD\r\n";
    return cards;
}

using Fields = std::map<std::string, std::string>;

Fields lineFields(const std::string &line) {
    Fields fields;
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        at = line.find('\t', start);
        const std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

std::vector<std::pair<std::string, Fields>> lines(const std::string &text) {
    std::vector<std::pair<std::string, Fields>> found;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (!line.empty())
            found.emplace_back(line.substr(0, line.find('\t')), lineFields(line));
        at = end + 1;
    }
    return found;
}

class ZohoContactsReader : public ZohoAccountTest {
protected:
    conformance::DataTypeOutcome read(const std::string &workDir, int row, const conformance::LogonText &logon) {
        return readZohoAccount(workDir, row, logon, ContactsClass);
    }
    const conformance::FolderOutcome *contacts(const conformance::DataTypeOutcome &outcome) const {
        for (const auto &folder : outcome.folders)
            if (folder.path == "Contacts")
                return &folder;
        return nullptr;
    }

    qp::test::ScopedEnv testClock_{"QP_TEST_CLOCK", "manual"};
    qp::test::TempDir scratch_;
};

// 1,200 contacts across the pages 1, 2 and 3 of 499, into a Transport
// File: every contact's fields as python3-vobject reads the seed.
TEST_F(ZohoContactsReader, AddressBookToTransportFileAsVobjectReadsIt) {
    seedFile("contacts.vcf", kCards + generatedCards(1198));
    QP_REQUIRE_ZOHO_FAKE();
    const qp::test::CommandResult expected = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/zoho/tests/zoho_contacts_expected.py",
         seed_.file("contacts.vcf")});
    ASSERT_EQ(expected.exitCode, 0) << expected.errors;
    std::map<std::string, Fields> wanted;
    for (const auto &[kind, fields] : lines(expected.output))
        wanted[fields.at("firstName") + " " + fields.at("lastName")] = fields;
    ASSERT_EQ(wanted.size(), 1200u);

    qp::test::EngineJob job;
    const std::string trf = scratch_.file("contacts.trf");
    const conformance::DataTypeOutcome outcome = read(job.workDir(), kTransportFileRow, {"ann", "", trf, "", "TF", 0});
    ASSERT_EQ(outcome.sourceLogon, LogonOk) << qp::test::readFile(job.systemDir() + "qplog.txt");
    const conformance::FolderOutcome *folder = contacts(outcome);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->result, 0);
    EXPECT_EQ(folder->itemsOut, 1200);
    EXPECT_EQ(conformance::reasonsOf(*folder), std::vector<int>(1200, 0));
    EXPECT_TRUE(folder->recordsFreed);
    EXPECT_EQ(folder->leftInWorkFolder, std::vector<std::string>{});
    std::vector<std::string> pages;
    for (const auto &request : requests("contacts"))
        pages.push_back(request.query);
    EXPECT_EQ(pages, (std::vector<std::string>{"per_page=499&page=1", "per_page=499&page=1", "per_page=499&page=2",
                                               "per_page=499&page=3"}));
    for (const auto &request : requests("contact"))
        EXPECT_EQ(request.query, "include=emails,phones,address,categories,urls");
    expectNoRefusal();

    const qp::test::CommandResult checked = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, "");
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    std::map<std::string, int> seen;
    Fields item;
    for (const auto &[kind, fields] : lines(checked.output)) {
        if (kind == "item") {
            item = fields;
            continue;
        }
        if (kind != "contact")
            continue;
        const std::string name = fields.at("firstName") + " " + fields.at("lastName");
        ++seen[name];
        ASSERT_TRUE(wanted.count(name)) << name;
        for (const auto &[field, value] : wanted[name]) {
            if (field == "categories")
                EXPECT_EQ(item.at("categories"), value) << name;
            else
                EXPECT_EQ(fields.at(field), value) << name << " " << field;
        }
    }
    EXPECT_EQ(seen.size(), 1200u);
}

// A 429 while a contact is fetched: it arrives after the back-off. One
// refused on every try is reported not written (6) with a warning; on the
// rerun under /DEDUP the others are duplicates (1) and it arrives. The
// second address line and the categories through the recording writer.
TEST_F(ZohoContactsReader, ThrottledAndFailingContactsAndTheRerun) {
    seedFile("contacts.vcf", kCards + generatedCards(2));
    // The third contact's answer has members of the wrong type: written
    // without them, with a warning each.
    QP_REQUIRE_ZOHO_FAKE(R"({"contact": [{"status": 429}, {}, {"status": 500}, {"status": 500}, {"status": 500},
        {"status": 500}, {"status": 500}, {"json": {"contacts": {"contact_id": "c3", "first_name": "Given",
        "last_name": "Odd", "phones": "none", "emails": {"email_id": "x"}}}}]})");
    qp::test::EngineJob job("/DEDUP");
    conformance::RecordingTarget target(scratch_.file("recorded/"));
    const conformance::DataTypeOutcome outcome =
        read(job.workDir(), conformance::kRecordingWriterRow, target.prepare());
    ASSERT_EQ(outcome.sourceLogon, LogonOk);
    const conformance::FolderOutcome *folder = contacts(outcome);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*folder), (std::vector<int>{0, 6, 0, 0}));
    EXPECT_NE(job.logLineStarting("QP Info: too many requests, waiting "), "");
    EXPECT_TRUE(job.logHas("QP Warning: contact 5790000000001001 is not read: it could not be fetched (http response "
                           "500)"));
    const testconnector::Recording recording = testconnector::readRecording(target.folder() + "recording.txt");
    ASSERT_EQ(recording.items.size(), 3u);
    EXPECT_EQ(recording.items[0].field("HomeStreet2"), "Flat 3");
    EXPECT_EQ(recording.items[0].field("Categories"), "Friends;Work");
    EXPECT_EQ(recording.items[0].field("ObjectType"), "1");
    EXPECT_EQ(recording.items[1].field("LastName"), "Odd");
    EXPECT_EQ(recording.items[1].field("EmailAddress"), "");
    EXPECT_TRUE(job.logHas("QP Warning: contact c3: \"phones\" is no array; it is not read"));
    EXPECT_TRUE(job.logHas("QP Warning: contact c3: \"emails\" is no array; it is not read"));

    conformance::RecordingTarget again(scratch_.file("again/"));
    const conformance::DataTypeOutcome rerun = read(job.workDir(), conformance::kRecordingWriterRow, again.prepare());
    const conformance::FolderOutcome *second = contacts(rerun);
    ASSERT_NE(second, nullptr);
    // The third is new too: the first run wrote the scripted answer.
    EXPECT_EQ(conformance::reasonsOf(*second), (std::vector<int>{1, 0, 0, 1}));
    const testconnector::Recording written = testconnector::readRecording(again.folder() + "recording.txt");
    ASSERT_EQ(written.items.size(), 2u);
    EXPECT_EQ(written.items[0].field("FirstName"), "Bob");
    EXPECT_EQ(written.items[0].field("Birthday"), "");
    EXPECT_EQ(written.items[0].field("Categories"), "Work");
}

} // namespace
} // namespace qp::zoho::test
