// The contact writer on a state of the test's own, its files read back by
// Python's csv module: the three layouts, their edge cases in one table,
// values that would break a row, the directory texts, files that cannot be
// opened or written, and the file a stopped run left behind.
#include "connectors/qpole/contact_csv_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/qpole/calendar_writer.h"
#include "connectors/qpole/contact_columns.h"
#include "connectors/qpole/contact_csv_line.h"
#include "connectors/qpole/directory_line.h"
#include "connectors/qpole/tests/csv_rows.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;
using test_csv::pythonCsvRows;

constexpr std::size_t kOutlookColumns = 39; // without FileAs and UNID
// Width of a directory row: the 20 columns of dirPrefix in LayoutEdgeCases, then 4 for street,
// company and country, then 9 blank ones.
constexpr std::size_t kDirectoryColumns = 33;

// A contact's fields as the test sets them.
struct Person {
    // The order of the members matters: the tests fill a Person by position, so {"", "", "",
    // "Team"} sets only display. A new member belongs at the end, or the values in the tests
    // shift.
    std::string first, last, email;
    std::string display, street, country, company, notes;
    // 1 makes the record a distribution list, which the writer refuses; 0 is a person.
    int entryType = 0;
};

// One writer state, engine job and message record serve a whole test. folder() takes people
// through InitWrite, one WriteMsg each and CloseWrite. The state outlives a folder, so a test that
// starts over with another file or layout has to remove the file and set the switches itself.
class QpoleContactWriter : public ::testing::Test {
protected:
    void SetUp() override {
        job = std::make_unique<test::EngineJob>();
        state = std::make_unique<OleState>(toolkit);
        fs::create_directories(dir.file("out"));
        state->OutputPath = dir.file("out/contacts.csv");
        // The braces give an empty record, which matters because the first item() call deallocates
        // it before anything was put in.
        record.reset(new MessageRecord{});
    }
    // The record is released while the job still exists, because the call needs the job's work
    // folder; only then does the job end.
    void TearDown() override {
        com_Deallocate_All(record.get(), job->workDir().c_str());
        job.reset();
    }
    // Refills the one shared record and returns a reference to it, so a person's record is good
    // only until the next call. Fields that Person lacks, such as UID, must be set after this
    // call, since it resets the record.
    MessageRecord &item(const Person &p) {
        // What the previous person left is released before the reset. Notes are written below only
        // when there are some, so nothing later in this method would clear the notes of an earlier
        // person.
        com_Deallocate_All(record.get(), job->workDir().c_str());
        com_ResetObject(record.get());
        ItemFields &f = record->Fields;
        f.ObjectType = ObjectContact;
        f.EntryType = p.entryType;
        record::setText(f.FirstName, p.first);
        record::setText(f.LastName, p.last);
        record::setText(f.EmailAddress, p.email);
        record::setText(f.DisplayName, p.display);
        record::setText(f.BusinessStreet, p.street);
        record::setText(f.BusinessCountry, p.country);
        record::setText(f.Company, p.company);
        if (!p.notes.empty()) {
            // A copy, because com_WriteNotes is given a pointer to writable text and p is const.
            std::string notes = p.notes;
            com_WriteNotes(record.get(), notes.data(), job->workDir().c_str());
        }
        return *record;
    }
    int write(const Person &p) { return WriteMsg(*state, item(p), "", job->workDir()); }
    // One contact folder holding `people`; the answers in order.
    std::vector<int> folder(const std::vector<Person> &people) {
        std::vector<int> answers;
        // Zero is expected even where the output path cannot be opened: that failure shows in the
        // answers to the items, not here.
        EXPECT_EQ(InitWrite(*state, nullptr, "Contacts", FolderContacts), 0);
        for (const Person &p : people)
            answers.push_back(write(p));
        EXPECT_EQ(CloseWrite(*state, FolderContacts), 0);
        return answers;
    }
    // "absent" keeps a missing file apart from an empty one. The ListPlain case expects "", so
    // there the file must have been created although nothing was written into it.
    std::string output() { return fs::exists(state->OutputPath) ? test::readFile(state->OutputPath) : "absent"; }

    test::TempDir dir;
    std::unique_ptr<test::EngineJob> job;
    // Declared before state, which is built from it, so that it is destroyed after state.
    toolkit::ToolkitState toolkit;
    std::unique_ptr<OleState> state;
    std::unique_ptr<MessageRecord> record;
};

// Written out in full instead of being taken from contactHeaderLine, so that a changed title or
// order in the writer fails the comparison. Notes is the last of the 39 titles, at index 38.
const std::string kOutlookHeader =
    "\"First Name\",\"Last Name\",\"Middle Name\",\"E-mail Address\",\"Business Phone\",\"Business Fax\","
    "\"Direct Phone\",\"Direct Fax\",\"Business Street\",\"Business Street 2\",\"Business City\",\"Business "
    "State\",\"Business Postal Code\",\"Business Country\",\"Mobile Phone\",\"Pager\",\"Home Phone\",\"Web "
    "Page\",\"Job Title\",\"Company\",\"Title\",\"Categories\",\"Home Street\",\"Home Street 2\",\"Home "
    "City\",\"Home State\",\"Home Postal Code\",\"Home Country\",\"Department\",\"Location\",\"Spouse\","
    "\"Manager's Name\",\"Assistant's Name\",\"Home Fax\",\"Suffix\",\"Birthday\",\"Children\",\"E-mail Display "
    "Name\",\"Notes\"\n";

// The edge cases of the three layouts: the switches, the folders written
// (one inner vector each), the answers and the whole file.
TEST_F(QpoleContactWriter, LayoutEdgeCases) {
    const Person ann{"Ann", "Lee", "ann@example.com"};
    // Only the display name is set; it is the name the warning checked at the end of this test
    // must show.
    Person list{"", "", "", "Team"};
    list.entryType = 1;
    Person shown = ann;
    shown.display = "Dr. Ann Lee";
    Person noted = ann;
    noted.notes = "Say \"hi\"\nsoon";
    Person streetA = ann;
    // One letter makes the hex form easy to check: "A" is byte 41, so the directory row holds
    // X'41'. The country is in lower case to show that its case does not matter for the match that
    // gives US and UNITED STATES.
    streetA.street = "A";
    streetA.country = "united states of america";
    Person elsewhere = ann;
    elsewhere.country = "Canada";
    // Each blank column brings its own leading comma, so the result can only follow a column
    // already written: blanks(2) is ,"","".
    auto blanks = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += ",\"\"";
        return out;
    };
    // Four columns and 35 blank ones make the 39 of the header.
    const std::string annRow = "\"Ann\",\"Lee\",\"\",\"ann@example.com\"" + blanks(35) + "\n";
    // The first 20 directory columns, up to the comma before the street. No uadomain.dat lies
    // beside the output here, so the texts fall back to mydomain, department and olddept. With a
    // country other than the United States, as in OtherCountry, the columns that follow stay
    // empty.
    const std::string dirPrefix =
        "\"CN=Ann Lee,department,mydomain\",4,\"CN=Ann Lee,department,mydomain\","
        "\"CN=Person,CN=Schema,CN=Configuration,mydomain\",contact,Ann Lee,Ann Lee,Ann Lee,"
        "ann@example.com,Ann,/o=olddept/ou=first administrative group/cn=Recipients/cn=Ann "
        "Lee,,SMTP:ann@example.com;X400:cs=us\\;a=\\;p=olddept\\;o=Exchange\\;s=Lee\\;g=Ann\\;,"
        "\"CN=Default Global Address List,CN=All Global Address Lists,CN=Address Lists "
        "Container,CN=olddept,CN=Microsoft Exchange,CN=Services,CN=Configuration,mydomain\","
        "Lee,c=us\\;a=\\;p=olddept\\;o=Exchange\\;s=Lee\\;g=Ann\\;,1310720,Ann Lee,FALSE,"
        "SMTP:ann@example.com,";
    // d153 selects the plain layout, which has no header, and actDir the directory one; with
    // neither set the Outlook layout is written. The answers of all folders of a case stand in one
    // list, and file is compared as a whole, line ends included.
    struct Case {
        const char *name;
        bool d153, addressFirst, actDir;
        std::vector<std::vector<Person>> folders;
        std::vector<int> answers;
        std::string file;
    } cases[] = {
        {"ListOutlook", false, false, false, {{list}}, {WriteMsgItemFailed}, kOutlookHeader},
        {"ListPlain", true, false, false, {{list}}, {WriteMsgItemFailed}, ""},
        {"ListDirectory", false, false, true, {{list}}, {WriteMsgItemFailed}, kDirectoryHeaderLine},
        {"PlainNameFirst", true, false, false, {{ann}}, {WriteMsgWritten}, "Ann Lee;ann@example.com\n"},
        {"PlainAddressFirst", true, true, false, {{ann}}, {WriteMsgWritten}, "ann@example.com;Ann Lee\n"},
        {"PlainDisplayName", true, false, false, {{shown}}, {WriteMsgWritten}, "Dr. Ann Lee;ann@example.com\n"},
        {"NoteWithQuoteAndLineBreak",
         false,
         false,
         false,
         {{noted}},
         {WriteMsgWritten},
         kOutlookHeader + "\"Ann\",\"Lee\",\"\",\"ann@example.com\"" + blanks(34) + ",\"Say 'hi' soon\"\n"},
        {"StreetAAndUnitedStates",
         false,
         false,
         true,
         {{streetA}},
         {WriteMsgWritten},
         std::string(kDirectoryHeaderLine) + dirPrefix + "X'41',\"\",\"US\",UNITED STATES" + blanks(9) + "\n"},
        {"OtherCountry",
         false,
         false,
         true,
         {{elsewhere}},
         {WriteMsgWritten},
         std::string(kDirectoryHeaderLine) + dirPrefix + ",\"\",\"\"," + blanks(9) + "\n"},
        {"TwoFoldersOneHeader",
         false,
         false,
         false,
         {{ann}, {ann}},
         {WriteMsgWritten, WriteMsgWritten},
         kOutlookHeader + annRow + annRow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(state->OutputPath);
        // The state remembers that it has looked through an existing file, so each case clears
        // this to start like a new run. It is not cleared between the folders of one case: in
        // TwoFoldersOneHeader the second Ann is therefore written again, not taken for a row of an
        // earlier run.
        state->Contacts.KeptFileChecked = false;
        state->switches.d153 = c.d153;
        state->switches.d153AddressFirst = c.addressFirst;
        state->switches.actDir = c.actDir;
        std::vector<int> answers;
        for (const auto &people : c.folders)
            for (int answer : folder(people))
                answers.push_back(answer);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(output(), c.file);
    }
    EXPECT_TRUE(job->logHas("QP Warning: distribution list Team not written: contact CSV files hold persons only"));
}

// The header as the contact reader's title table matches it: each column
// the reader knows is found where the writer puts it; the others are the
// ones it does not read.
TEST(QpoleContactHeader, ReaderFindsTheWritersColumns) {
    // The substr below drops the first quote as well as the last quote and the line feed: for "A"
    // and a line feed, four characters, substr(1, 1) leaves A.
    const std::string header = contactHeaderLine(OleSwitches{});
    // Every title stands in quotes and holds none: split at '","'.
    const std::string inner = header.substr(1, header.size() - 3);
    std::vector<std::string> titles;
    // Each pass takes the text up to the next separator and moves on by its three characters. At
    // the last title find gives npos, which substr takes as "to the end", and the loop stops.
    for (std::size_t at = 0;;) {
        const std::size_t end = inner.find("\",\"", at);
        titles.push_back(inner.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos)
            break;
        at = end + 3;
    }
    ASSERT_EQ(titles.size(), kOutlookColumns);
    ContactColumns columns;
    matchHeader(titles, columns);
    // Positions count from 0. The title "Job Title" at 18 is the job title, while "Title" at 20 is
    // the name prefix; swapping the two would pass a width check but mix up the values on reading.
    const std::pair<ContactColumn, int> expected[] = {
        {ColumnFirstName, 0},           {ColumnLastName, 1},
        {ColumnMiddleName, 2},          {ColumnEmail, 3},
        {ColumnBusinessPhone, 4},       {ColumnBusinessFax, 5},
        {ColumnBusinessStreet, 8},      {ColumnBusinessStreet2, 9},
        {ColumnBusinessCity, 10},       {ColumnBusinessState, 11},
        {ColumnBusinessPostalCode, 12}, {ColumnBusinessCountry, 13},
        {ColumnMobilePhone, 14},        {ColumnHomePhone, 16},
        {ColumnJobTitle, 18},           {ColumnCompany, 19},
        {ColumnNamePrefix, 20},         {ColumnHomeStreet, 22},
        {ColumnHomeCity, 24},           {ColumnHomeState, 25},
        {ColumnHomePostalCode, 26},     {ColumnHomeCountry, 27},
        {ColumnDepartment, 28},         {ColumnSuffix, 34},
        {ColumnBirthday, 35},           {ColumnNotes, 38},
    };
    for (const auto &[column, at] : expected)
        EXPECT_EQ(columns.column[column], at) << defaultTitle(column);
    // The 26 columns matched above and these 13 make up the 39 titles, so a title added to the
    // writer must be entered in one of the two lists.
    EXPECT_EQ(unknownTitles(titles, columns),
              (std::vector<std::string>{"Direct Phone", "Direct Fax", "Pager", "Web Page", "Categories",
                                        "Home Street 2", "Location", "Spouse", "Manager's Name", "Assistant's Name",
                                        "Home Fax", "Children", "E-mail Display Name"}));
}

TEST_F(QpoleContactWriter, FileAsAndUnidColumns) {
    state->switches.fas = true;
    state->switches.unid = true;
    // folder() cannot be used here because Person has no UID; the three calls are made by hand in
    // the same order. UID is set after item(), which would otherwise wipe it.
    MessageRecord &r = item({"Ann", "Lee", "ann@example.com"});
    record::setText(r.Fields.UID, "u-1");
    EXPECT_EQ(InitWrite(*state, nullptr, "Contacts", FolderContacts), 0);
    EXPECT_EQ(WriteMsg(*state, r, "", job->workDir()), WriteMsgWritten);
    EXPECT_EQ(CloseWrite(*state, FolderContacts), 0);
    const auto rows = pythonCsvRows(state->OutputPath);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), kOutlookColumns + 2);
    // FileAs goes in after the e-mail address and moves the later columns on by one, while UNID is
    // added at the end.
    EXPECT_EQ(rows[0][4], "FileAs");
    EXPECT_EQ(rows[0].back(), "UNID");
    EXPECT_EQ(rows[1][4], "Ann Lee");
    EXPECT_EQ(rows[1].back(), "u-1");
}

// "uadomain.dat" beside the output: the first line's labels as DC
// components (also when the last line has no line end), the second as OU,
// the third as the organisation.
TEST_F(QpoleContactWriter, DirectoryTextsFromTheDomainFile) {
    state->switches.actDir = true;
    // The first file has one line only, so the OU and the organisation keep their defaults,
    // department and olddept. The second mixes CR LF, LF and a last line without an end. The
    // category carries the domain but not the OU.
    const struct {
        std::string file, dn, category, legacy;
    } cases[] = {
        {"example.com\n", "CN=Ann Lee,department,DC=example,DC=com",
         "CN=Person,CN=Schema,CN=Configuration,DC=example,DC=com", "/o=olddept/"},
        {"example.com\r\nsales.east\nacme", "CN=Ann Lee,OU=sales,OU=east,DC=example,DC=com",
         "CN=Person,CN=Schema,CN=Configuration,DC=example,DC=com", "/o=acme/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(state->OutputPath);
        // Both cases share one state, so the second passes only if the writer reads this file
        // again for a later folder.
        test::writeFile(dir.file("out/uadomain.dat"), c.file);
        folder({{"Ann", "Lee", "ann@example.com"}});
        const auto rows = pythonCsvRows(state->OutputPath);
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[1].size(), kDirectoryColumns);
        EXPECT_EQ(rows[1][0], c.dn);
        EXPECT_EQ(rows[1][2], c.dn);
        EXPECT_EQ(rows[1][3], c.category);
        // rfind from position 0 can match only at the start, so this checks the beginning of the
        // value and leaves the rest open.
        EXPECT_EQ(rows[1][10].rfind(c.legacy, 0), 0u) << rows[1][10];
    }
    // The text is split at the dots, each label gets the prefix, and commas join them; a line end
    // is dropped, also with an empty prefix.
    EXPECT_EQ(BuildDomainText("a.b.c", "DC="), "DC=a,DC=b,DC=c");
    EXPECT_EQ(BuildDomainText("plain\n", ""), "plain");
}

// Values with quotes, commas, CR, LF and 10,000 characters: every row is
// read back by Python's csv with its layout's width, and the values that
// are written unchanged come back unchanged.
TEST_F(QpoleContactWriter, AwkwardValuesKeepEveryRowWhole) {
    const std::string longText(10000, 'x');
    const std::vector<Person> people = {
        {"O\"Brien, Jr.", "Smith,\r\nJones", "a\"b@example.com", "", "1 \"Main\" St,\nApt 2", "", "Quote \" Co",
         "note, \"quoted\"\r\nnext"},
        {"Renée", "Ærø", "r@example.com", "", "", "", "Ünïcode GmbH", ""},
        {longText, "Long", "l@example.com", "", longText, "", longText, longText},
        {"<angle", "\"", "", "", "", "", "<Company", ""},
    };
    for (bool actDir : {false, true}) {
        SCOPED_TRACE(actDir ? "directory" : "outlook");
        fs::remove(state->OutputPath);
        state->switches.actDir = actDir;
        for (int answer : folder(people))
            EXPECT_EQ(answer, WriteMsgWritten);
        const auto rows = pythonCsvRows(state->OutputPath);
        // Line breaks inside quoted values must not count as row ends, so the number of rows is
        // exactly the people and the header.
        ASSERT_EQ(rows.size(), people.size() + 1);
        for (std::size_t at = 0; at < rows.size(); ++at) {
            ASSERT_EQ(rows[at].size(), actDir ? kDirectoryColumns : kOutlookColumns) << at;
            if (at == 0)
                continue;
            const Person &p = people[at - 1];
            const std::string first = p.first.substr(0, 511); // the record's field holds 511 bytes
            if (actDir) {
                // The shortening applies to the field, not to the joined name: for the long name
                // this is 511 characters, a blank and "Long", 516 in all.
                EXPECT_EQ(rows[at][5], first + " " + p.last);
                EXPECT_EQ(rows[at][9], first);
                EXPECT_EQ(rows[at][14], p.last);
                EXPECT_EQ(rows[at][21], p.company.substr(0, 511));
            } else {
                EXPECT_EQ(rows[at][0], first);
                EXPECT_EQ(rows[at][1], p.last);
                EXPECT_EQ(rows[at][3], p.email);
                EXPECT_EQ(rows[at][19], p.company.substr(0, 511));
                // Names come back with their quotes and line breaks, but street and notes have
                // theirs replaced, so only the absence of these characters is checked.
                EXPECT_EQ(rows[at][8].find_first_of("\"\r\n"), std::string::npos) << rows[at][8];
                EXPECT_EQ(rows[at][38].find_first_of("\"\r\n"), std::string::npos) << rows[at][38];
            }
        }
        // The DN of the name with a comma and a quote names one object.
        if (actDir) {
            // A bare comma would end the CN part, so comma and quote get a backslash, and CR and
            // LF become \0d and \0a.
            EXPECT_EQ(rows[1][0], "CN=O\\\"Brien\\, Jr. Smith\\,\\0d\\0aJones,department,mydomain");
        }
    }
}

TEST_F(QpoleContactWriter, OutputThatCannotBeOpenedOrWrittenRefusesEachItem) {
    // The path names a directory, which cannot be opened as an output file. Each item must then be
    // refused on its own, the second one too.
    state->OutputPath = dir.file("out");
    EXPECT_EQ(folder({{"Ann", "Lee", "a@example.com"}, {"Bob", "Ray", "b@example.com"}}),
              (std::vector<int>{WriteMsgItemFailed, WriteMsgItemFailed}));
    // Only the start of the line is compared, as the reason after the colon comes from the system.
    EXPECT_FALSE(job->logLineStarting("QP Error: Unable to open output file " + dir.file("out") + ": ").empty());
    EXPECT_TRUE(job->logHas("QP Warning: no contact file is open; \"Bob Ray\" is not written"));

    // On Linux this device opens normally, but each write to it fails as if the disk were full.
    // The refusal must come from WriteMsg itself, so the row has to reach the device before the
    // answer is given.
    state->OutputPath = "/dev/full";
    state->switches.d153 = true; // no header: the contact's own write fails
    EXPECT_EQ(folder({{"Ann", "Lee", "a@example.com"}}), (std::vector<int>{WriteMsgItemFailed}));
    EXPECT_TRUE(job->logHas("QP Warning: the contact file cannot be written; \"Ann Lee\" is not written"));
}

// What a stopped run left: an unfinished row is cut off, a contact whose
// row is whole there is not written again, and no second header comes.
TEST_F(QpoleContactWriter, KeptFileIsFinishedAndItsRowsAreNotWrittenAgain) {
    folder({{"Ann", "Lee", "a@example.com"}});
    const std::string whole = output();
    // Bob's row stops inside a quoted value that holds a line feed. Cutting at the last line feed
    // would leave half of his row, so the end of the last whole row can be found only by following
    // the quotes.
    test::writeFile(state->OutputPath, whole + "\"Bob\",\"Ray\",\"line\nbreak");
    // Makes the same state look through the file again, as a new process would.
    state->Contacts.KeptFileChecked = false;
    // Ann is answered as written although no row is added for her, so the job can count her as
    // done.
    EXPECT_EQ(folder({{"Ann", "Lee", "a@example.com"}, {"Bob", "Ray", "b@example.com"}}),
              (std::vector<int>{WriteMsgWritten, WriteMsgWritten}));
    const auto rows = pythonCsvRows(state->OutputPath);
    ASSERT_EQ(rows.size(), 3u) << output();
    EXPECT_EQ(rows[0][0], "First Name");
    EXPECT_EQ(rows[1][0], "Ann");
    EXPECT_EQ(rows[2][0], "Bob");
    // The cut row had no fourth column, so the address shows that Bob's row was written anew.
    EXPECT_EQ(rows[2][3], "b@example.com");
    EXPECT_TRUE(job->logHas("QP Info: \"Ann Lee\" is in " + state->OutputPath + " from an earlier run already"));
}

} // namespace
} // namespace qp::qpole
