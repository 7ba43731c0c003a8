// The SQLite address-book reader on books that Python's sqlite3 module
// makes: the shared fixtures' books hand over what a short Python script
// reads from the same book by the property table, and count the same in
// both modes; "_vCard" books (also without a "cards" table) give all their
// contacts; card ids never change the SQL; a write-ahead log is read and
// left as it was; the writer's answers, the item limit and bad books.
#include "connectors/qpnet/sqlite_address_book.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qpnet/tests/address_book_fixture.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// Makes the book `path` from SQL text by executescript.
void makeBook(const std::string &sql, const std::string &path) {
    // The path is an argument and the SQL comes through standard input, so neither has to be
    // quoted into the Python text. The book is closed before the process ends, so the reader finds
    // a finished file.
    const test::CommandResult made = test::runCommand(
        {test::python3(), "-c",
         "import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); db.executescript(sys.stdin.read()); db.close()",
         path},
        sql);
    // ASSERT_EQ needs a function that returns void, and it leaves only this function; the calling
    // test still goes on to its own checks.
    ASSERT_EQ(made.exitCode, 0) << made.errors;
}

// The fields compared, in this order, for a contact.
std::string contactLine(const ItemFields &f) {
    // The order must match `fields` in kExpectedItems, with the birthday last, because the fixture
    // test compares the two lines by position. Each value gets its "|" even when it is empty, so a
    // later field never moves: a contact has 27 values after the word "contact".
    std::string line = "contact";
    for (std::string_view value :
         {record::text(f.DisplayName),        record::text(f.FirstName),       record::text(f.LastName),
          record::text(f.EmailAddress),       record::text(f.EmailAddress2),   record::text(f.Company),
          record::text(f.Department),         record::text(f.Title),           record::text(f.HomePhone),
          record::text(f.MobilePhone),        record::text(f.Pager),           record::text(f.BusinessPhone),
          record::text(f.BusinessFax),        record::text(f.WebPage),         record::text(f.HomeStreet),
          record::text(f.HomeStreet2),        record::text(f.HomeCity),        record::text(f.HomeState),
          record::text(f.HomePostalCode),     record::text(f.HomeCountry),     record::text(f.BusinessStreet),
          record::text(f.BusinessStreet2),    record::text(f.BusinessCity),    record::text(f.BusinessState),
          record::text(f.BusinessPostalCode), record::text(f.BusinessCountry), record::text(f.Birthday)})
        line += "|" + std::string(value);
    return line;
}

// rfind with position 0 can match only at the start, so the rest of the text is not searched.
bool beginsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

// EntryType 1 is a list, whose name is in `Title`; anything else is written as a contact. A list
// without members gives "list|Name|".
std::string itemLine(const MessageRecord &record) {
    if (record.Fields.EntryType != 1)
        return contactLine(record.Fields);
    std::string line = "list|" + std::string(record::text(record.Fields.Title)) + "|";
    for (int i = 0; i < record.Fields.RecipientCount; ++i) {
        // The first RecipientCount entries of `Recipients` must all be set, as each is used
        // without a check.
        const RecipientRecord &r = *record.Recipients[i];
        // The ";" goes before every member but the first. "(not To)" never occurs in the Python
        // output, so a member handed over with another recipient type makes the comparison fail.
        line += std::string(i ? ";" : "") + (r.Type == RecipTo ? "" : "(not To)") + std::string(record::text(r.Name)) +
                " <" + std::string(record::text(r.Address)) + ">";
    }
    return line;
}

// What the book holds by the reader's property table, read by Python's
// sqlite3 with the same queries: one line per card, "vcard" per "_vCard"
// property, one line per list; names "*" when the reader splits them from
// the display name. Then "count N".
constexpr const char *kExpectedItems = R"(
import re, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
fields = ['DisplayName', 'FirstName', 'LastName', 'PrimaryEmail', 'SecondEmail', 'Company', 'Department',
          'JobTitle', 'HomePhone', 'CellularNumber', 'PagerNumber', 'WorkPhone', 'FaxNumber', 'WebPage1',
          'HomeAddress', 'HomeAddress2', 'HomeCity', 'HomeState', 'HomeZipCode', 'HomeCountry', 'WorkAddress',
          'WorkAddress2', 'WorkCity', 'WorkState', 'WorkZipCode', 'WorkCountry']
def props(card):
    return {r['name']: r['value'] if r['value'] is not None else '' for r in
            db.execute('select * from properties where card = ?', (card,))}
def number(text):
    m = re.match(r'\s*[+-]?\d+', text or '')
    return int(m.group(0)) if m else 0
def card_line(p):
    values = [str(p.get(n, '')) for n in fields]
    if not values[1] and not values[2] and values[0]:
        values[1] = values[2] = '*'
    d, m, y = (number(p.get(n)) for n in ('BirthDay', 'BirthMonth', 'BirthYear'))
    values.append('%02d/%02d/%d' % (m, d, y) if d > 0 and m > 0 and y > 0 else '')
    return 'contact|' + '|'.join(values)
count = 0
db.row_factory = sqlite3.Row
# A list's own card (its id is the list's, or its address the list's name)
# stands for the list in other lists and is no contact.
try:
    lists = {row['uid']: row['name'].lower() for row in db.execute('select * from lists')}
except sqlite3.OperationalError:
    lists = {}
for row in db.execute('select * from cards'):
    p = props(row['uid'])
    mail = p.get('PrimaryEmail', '')
    if row['uid'] in lists or (mail and '@' not in mail and mail.lower() in lists.values()):
        continue
    print(card_line(p))
    count += 1
for _ in db.execute("select 1 from properties where name = '_vCard'"):
    print('vcard')
    count += 1
for row in db.execute('select * from lists'):
    uid, name = row['uid'], row['name']
    members = []
    for member in db.execute('select * from list_cards where list = ?', (uid,)):
        p = props(member['card'])
        members.append('%s <%s>' % (p.get('DisplayName', ''), p.get('PrimaryEmail', '')))
    print('list|%s|%s' % (name, ';'.join(members)))
    count += 1
print('count', count)
)";

// A writer that records what it is handed, answering from a list.
struct RecordingWriter {
    // The items are kept as text, made while the writer is being called, so they do not depend on
    // what later happens to the record.
    std::vector<std::string> items;
    std::vector<int> reasons;
    std::map<std::size_t, int> answers; // by item index; 0 when not listed
};
// The callbacks are plain functions without a parameter for the test's own data, so they reach the
// writer through this pointer. It must point to a RecordingWriter before a conversion starts.
RecordingWriter *&writer = installedWriter<RecordingWriter>;

// Before the push, the size of `items` is the index of the present item. The reader must therefore
// number the items from 0 without gaps, and the answer has to be looked up before push_back:
// answers {{1, 1234}} concerns the second item.
int recordingWrite(MessageRecord *record, char *, char *, int itemNumber) {
    EXPECT_EQ(static_cast<std::size_t>(itemNumber), writer->items.size());
    EXPECT_EQ(record::get(record->Fields.ObjectType), ObjectContact);
    const auto answer = writer->answers.find(writer->items.size());
    writer->items.push_back(itemLine(*record));
    return answer == writer->answers.end() ? 0 : answer->second;
}

// Only the reason is kept, one for each call, so `reasons` can be compared with `items` by
// position.
int recordingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    writer->reasons.push_back(reason);
    return 0;
}

// Each test gets its own state, record, writer and folders from the fixture base. The two helpers
// run the same ProcessAbook() and differ only in what the request holds.
class SqliteBook : public AddressBookFixture<RecordingWriter> {
protected:
    // Without a record and a writer in the request the book is only counted.
    AbookResult count(const std::string &path) {
        AbookRequest request;
        request.path = path;
        request.workDir = job_.workDir();
        return ProcessAbook(state_, request);
    }
    // The record, the writer and the status callback together make this a conversion. The one
    // record serves for the whole book.
    AbookResult convert(const std::string &path) {
        AbookRequest request;
        request.path = path;
        request.record = record_.get();
        request.writeMsg = &recordingWrite;
        request.workDir = job_.workDir();
        request.statusCallback = &recordingStatus;
        return ProcessAbook(state_, request);
    }
    // is_empty throws when the folder does not exist, so a removed work folder fails the test too.
    bool workDirEmpty() const { return fs::is_empty(job_.workDir()); }
};

struct FixtureBook {
    const char *name;
    const char *sql; // below the shared fixtures' thunderbird/ folder
};

// SqliteBook already is a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second test base.
class SqliteFixtureBooks : public SqliteBook, public ::testing::WithParamInterface<FixtureBook> {};

// The book is read three times: by Python for the expected lines, by the reader in count mode, and
// by the reader as a conversion. Count and conversion must agree with Python and with each other.
TEST_P(SqliteFixtureBooks, HandOverWhatPythonReadsByThePropertyTable) {
    QP_REQUIRE_FIXTURES();
    const std::string book = dir_.file("abook.sqlite");
    makeBook(test::readFile(test::fixturesDir() + "/thunderbird/" + GetParam().sql), book);
    // Python reads the book before the reader touches it, so the expected lines come from the book
    // as it was made.
    const test::CommandResult python = test::runCommand({test::python3(), "-c", kExpectedItems, book});
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    std::vector<std::string> expected;
    std::istringstream lines(python.output);
    for (std::string line; std::getline(lines, line);)
        expected.push_back(line);
    ASSERT_FALSE(expected.empty());
    // The last line is "count N", and substr(6) drops "count " with its blank: "count 12" gives
    // 12. It is taken off afterwards, so `expected` holds one line for each item.
    const int expectedCount = std::stoi(expected.back().substr(6));
    expected.pop_back();

    const AbookResult counted = count(book);
    EXPECT_EQ(counted.count, expectedCount);
    EXPECT_EQ(counted.result, 0);
    EXPECT_TRUE(workDirEmpty()) << "counting leaves no temporary file";
    // Counting must not call the writer; an item left here would also shift every index in the
    // conversion below.
    EXPECT_TRUE(writer_.items.empty());

    const AbookResult converted = convert(book);
    EXPECT_EQ(converted.count, expectedCount);
    EXPECT_EQ(converted.result, 0);
    EXPECT_TRUE(workDirEmpty()) << "converting leaves no temporary file";
    // The loop uses one index for both vectors, so the test has to end here when their sizes
    // differ.
    ASSERT_EQ(writer_.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        // Python does not parse vCards, so only the kind and the place of the item are checked:
        // after the contacts from plain properties and before the lists.
        if (expected[i] == "vcard") {
            EXPECT_EQ(writer_.items[i].rfind("contact|", 0), 0u);
            continue;
        }
        std::vector<std::string> want, got;
        // getline gives no last piece for a line that ends in "|". A contact with a birthday
        // splits into 28 pieces and one without into 27, so the size check also catches a birthday
        // that only one side has.
        std::istringstream a(expected[i]), b(writer_.items[i]);
        for (std::string f; std::getline(a, f, '|');)
            want.push_back(f);
        for (std::string f; std::getline(b, f, '|');)
            got.push_back(f);
        ASSERT_EQ(got.size(), want.size()) << writer_.items[i];
        for (std::size_t j = 0; j < want.size(); ++j) {
            // Python writes "*" for the first and last name when both are missing and there is a
            // display name.
            if (want[j] == "*")
                continue; // split from the display name (NamesFromTheDisplayNameAndBirthdays)
            EXPECT_EQ(got[j], want[j]) << "field " << j << " of " << writer_.items[i];
        }
    }
    // The round brackets matter: they make one StatusWritten for each expected item, where braces
    // would make a vector of two numbers. One status call is thus expected per item, and no
    // others.
    EXPECT_EQ(writer_.reasons, std::vector<int>(expected.size(), StatusWritten));
}

// Each name has to be unique, as it becomes the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Qpnet, SqliteFixtureBooks,
                         ::testing::Values(FixtureBook{"abLists1", "mork-vs-sqlite/abLists1.sql"},
                                           FixtureBook{"abLists2", "mork-vs-sqlite/abLists2.sql"},
                                           FixtureBook{"cardForEmail", "mork-vs-sqlite/cardForEmail.sql"},
                                           FixtureBook{"collect", "mork-vs-sqlite/collect.sql"},
                                           FixtureBook{"listexpansion", "mork-vs-sqlite/listexpansion.sql"},
                                           FixtureBook{"remoteContent", "mork-vs-sqlite/remoteContent.sql"},
                                           FixtureBook{"tb2hexpopularity", "mork-vs-sqlite/tb2hexpopularity.sql"},
                                           FixtureBook{"importBook", "addrbook/mail-components-import.sql"},
                                           FixtureBook{"vCardBook", "addrbook/mailnews-addrbook-cardForEmail.sql"},
                                           FixtureBook{"collectBook", "addrbook/mailnews-addrbook-collect.sql"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The key of list_cards allows a card only once in each list. `properties` has no key, and a
// card's values are separate rows, so a field that is not inserted is missing rather than empty.
const char *const kSchema = "CREATE TABLE cards (uid TEXT PRIMARY KEY, localId INTEGER);\n"
                            "CREATE TABLE properties (card TEXT, name TEXT, value TEXT);\n"
                            "CREATE TABLE lists (uid TEXT PRIMARY KEY, localId INTEGER, name TEXT, nickName TEXT, "
                            "description TEXT);\n"
                            "CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));\n";

// The names a display name gives a card without first and last name, and
// the birthday of its three properties.
TEST_F(SqliteBook, NamesFromTheDisplayNameAndBirthdays) {
    const std::string book = dir_.file("abook.sqlite");
    // Card 'b' lacks its month, which leaves the whole birthday empty. Card 'c' has a first name,
    // so its display name "Shown" is not split.
    makeBook(std::string(kSchema) +
                 "INSERT INTO cards VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4);\n"
                 "INSERT INTO properties VALUES ('a', 'DisplayName', 'Ann Lee'), ('a', 'BirthDay', '4'),"
                 " ('a', 'BirthMonth', '3'), ('a', 'BirthYear', '1971'),"
                 " ('b', 'DisplayName', 'Madonna'), ('b', 'BirthDay', '4'), ('b', 'BirthYear', '1971'),"
                 " ('c', 'DisplayName', 'Shown'), ('c', 'FirstName', 'Bob'), ('d', 'FirstName', 'Eve');\n",
             book);
    EXPECT_EQ(convert(book).count, 4);
    ASSERT_EQ(writer_.items.size(), 4u);
    // f[0] is the word "contact", so the names are at 1 to 3. Without a birthday the line ends in
    // "|", and f.back() is then the business country; no card here has one, so it is empty. A card
    // with a country would need another way to pick the birthday.
    auto names = [](const std::string &line) { // display, first, last, ..., birthday
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '|');)
            f.push_back(field);
        return f[1] + "|" + f[2] + "|" + f[3] + "|" + f.back();
    };
    EXPECT_EQ(names(writer_.items[0]), "Ann Lee|Ann|Lee|03/04/1971");
    EXPECT_EQ(names(writer_.items[1]), "Madonna||Madonna|") << "one word is the last name; no month, no birthday";
    EXPECT_EQ(names(writer_.items[2]), "Shown|Bob||");
    EXPECT_EQ(names(writer_.items[3]), "|Eve||");
}

// A list that is a member of another list is named by a card: one with
// the list's own id, or one whose address is the list's name (any case, no
// "@"). Such cards are the lists, not contacts; the lists keep them as
// members.
TEST_F(SqliteBook, CardsThatStandForListsAreNoContacts) {
    const std::string book = dir_.file("abook.sqlite");
    // Of the five cards, 'l1' has the id of a list and 's' has the address "FAMILY", which is the
    // list "family" in another case. 't' has an "@" and 'u' has the name of no list, so both stay
    // contacts, with 'a' as the third.
    makeBook(std::string(kSchema) +
                 "INSERT INTO cards VALUES ('a', 1), ('l1', 2), ('s', 3), ('t', 4), ('u', 5);\n"
                 "INSERT INTO properties VALUES ('a', 'PrimaryEmail', 'ann@example.org'), ('a', 'DisplayName', 'Ann'),"
                 " ('l1', 'PrimaryEmail', 'Kids'), ('l1', 'DisplayName', 'Kids'),"
                 " ('s', 'PrimaryEmail', 'FAMILY'), ('s', 'DisplayName', 'Family'),"
                 " ('t', 'PrimaryEmail', 'family@example.org'), ('t', 'DisplayName', 'Family'),"
                 " ('u', 'PrimaryEmail', 'families'), ('u', 'DisplayName', 'Families');\n"
                 "INSERT INTO lists VALUES ('l1', 1, 'Kids', '', ''), ('l2', 2, 'family', '', '');\n"
                 "INSERT INTO list_cards VALUES ('l1', 'a'), ('l2', 'l1'), ('l2', 's');\n",
             book);
    EXPECT_EQ(count(book).count, 5) << "3 contacts, 2 lists";
    EXPECT_EQ(convert(book).count, 5);
    ASSERT_EQ(writer_.items.size(), 5u);
    EXPECT_TRUE(beginsWith(writer_.items[0], "contact|Ann||Ann|ann@example.org|")) << writer_.items[0];
    EXPECT_TRUE(beginsWith(writer_.items[1], "contact|Family||Family|family@example.org|")) << writer_.items[1];
    EXPECT_TRUE(beginsWith(writer_.items[2], "contact|Families||Families|families|")) << writer_.items[2];
    EXPECT_EQ(writer_.items[3], "list|Kids|Ann <ann@example.org>");
    // The members are found by card id, so the cards left out as contacts still give a name and an
    // address here. 'l1' comes before 's' both as inserted and by key, so either order of reading
    // gives this line.
    EXPECT_EQ(writer_.items[4], "list|family|Kids <Kids>;Family <FAMILY>");
}

// A book in the layout without a "cards" table: its plain cards come from
// "properties", its vCards are read as UTF-8 when they are, as Latin-1
// when they are not. Thunderbird's own "_vCard" book gives its vCard too.
TEST_F(SqliteBook, VCardBooksGiveAllTheirContacts) {
    const std::string book = dir_.file("abook.sqlite");
    // The "\n" in the vCard are real line ends inside the SQL text. The second vCard is given as
    // bytes and cast to text, because bytes that are not UTF-8 could not be part of the script's
    // own text. 'v1' also has a PopularityIndex, which must not make it a plain card as well.
    makeBook("PRAGMA user_version = 3;\n"
             "CREATE TABLE properties (card TEXT, name TEXT, value TEXT);\n"
             "CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT, nickName TEXT, description TEXT);\n"
             "CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));\n"
             "INSERT INTO properties VALUES ('p1', 'FirstName', 'Jürgen'), ('p1', 'LastName', 'Müller'),"
             " ('p1', 'PrimaryEmail', 'jm@example.org'),"
             " ('v1', '_vCard', 'BEGIN:VCARD\nVERSION:4.0\nN:Иванов;Иван;;;\nFN:Иван Иванов\n"
             "EMAIL:ivan@example.org\nEND:VCARD'), ('v1', 'PopularityIndex', '0'),"
             " ('v2', '_vCard', CAST(X'424547494E3A56434152440A56455253494F4E3A332E300A4E3A4DFC6C6C65723B416E6E3B3B3B0A"
             "454D41494C3A616D406578616D706C652E6F72670A454E443A5643415244' AS TEXT)),"
             " ('p2', 'DisplayName', 'Bob Roe'), ('p2', 'PrimaryEmail', 'bob@example.org');\n"
             "INSERT INTO lists VALUES ('l1', 'Friends', '', '');\n"
             "INSERT INTO list_cards VALUES ('l1', 'p1'), ('l1', 'p2');\n",
             book);
    EXPECT_EQ(count(book).count, 5) << "2 plain cards, 2 vCards, 1 list";
    const AbookResult read = convert(book);
    EXPECT_EQ(read.count, 5);
    ASSERT_EQ(writer_.items.size(), 5u);
    EXPECT_TRUE(beginsWith(writer_.items[0], "contact||Jürgen|Müller|jm@example.org|")) << writer_.items[0];
    // The rows of 'p2' come after both vCards in the table, yet it is the second item: plain cards
    // are handed over first, then the vCards, then the lists.
    EXPECT_TRUE(beginsWith(writer_.items[1], "contact|Bob Roe|Bob|Roe|bob@example.org|")) << writer_.items[1];
    EXPECT_NE(writer_.items[2].find("|Иван|Иванов|ivan@example.org|"), std::string::npos) << writer_.items[2];
    EXPECT_NE(writer_.items[3].find("|Ann|Müller|am@example.org|"), std::string::npos) << writer_.items[3];
    // 'p1' has no display name, so its entry starts with the blank before "<". The first and last
    // name are not used in its place.
    EXPECT_EQ(writer_.items[4], "list|Friends| <jm@example.org>;Bob Roe <bob@example.org>");
    EXPECT_TRUE(job_.logHas("QP Info: " + book + " has no cards table; its cards are read from its properties"));
    EXPECT_TRUE(workDirEmpty());
}

// The fixture test takes any contact for a vCard, so the two addresses are checked here. The vCard
// is the last of the five items, behind the plain cards.
TEST_F(SqliteBook, VCardOfThunderbirdsOwnBook) {
    QP_REQUIRE_FIXTURES();
    const std::string book = dir_.file("abook.sqlite");
    makeBook(test::readFile(test::fixturesDir() + "/thunderbird/addrbook/mailnews-addrbook-cardForEmail.sql"), book);
    EXPECT_EQ(convert(book).count, 5);
    ASSERT_EQ(writer_.items.size(), 5u);
    EXPECT_NE(writer_.items[4].find("|first@something.invalid|second@something.invalid|"), std::string::npos)
        << writer_.items[4];
}

// A card id is bound, never pasted: the hostile id reads only its own
// properties (pasted, it would read every card's).
TEST_F(SqliteBook, CardIdsNeverChangeTheQuery) {
    const std::string book = dir_.file("abook.sqlite");
    // SQL writes a quote as two, so the id is x' OR '1'='1. Pasted between quotes, it would give
    // card = 'x' OR '1'='1', which is true for every row.
    makeBook(std::string(kSchema) + "INSERT INTO cards VALUES ('x'' OR ''1''=''1', 1), ('y', 2);\n"
                                    "INSERT INTO properties VALUES ('x'' OR ''1''=''1', 'DisplayName', 'Hostile Id'),"
                                    " ('x'' OR ''1''=''1', 'PrimaryEmail', 'h@example.org'),"
                                    " ('y', 'DisplayName', 'Other Card'), ('y', 'PrimaryEmail', 'o@example.org'),"
                                    " ('y', 'Company', 'Other Co');\n"
                                    "INSERT INTO lists VALUES ('l'' OR ''1''=''1', 3, 'Hostile List', '', '');\n"
                                    "INSERT INTO list_cards VALUES ('l'' OR ''1''=''1', 'y');\n",
             book);
    (void)convert(book);
    ASSERT_EQ(writer_.items.size(), 3u);
    // The "|||" after the address shows an empty second address and company. "Other Co" from card
    // 'y' would stand there if the query had read more than its own card.
    EXPECT_TRUE(beginsWith(writer_.items[0], "contact|Hostile Id|Hostile|Id|h@example.org|||")) << writer_.items[0];
    // The list's id has the same form, so the query for its members is tested too.
    EXPECT_EQ(writer_.items[2], "list|Hostile List|Other Card <o@example.org>");
}

// A book in WAL mode whose newest rows are still in its -wal file: they
// are read, and neither file changes (a read-write close would checkpoint
// the log into the book).
TEST_F(SqliteBook, PendingWriteAheadLogIsReadAndLeftAlone) {
    const std::string source = dir_.file("live.sqlite"), book = dir_.file("abook.sqlite");
    // With isolation_level=None each insert is committed at once, and with automatic checkpoints
    // off it stays in the log. The copies are made while the connection is open, because closing
    // the last one would move the log into the book and remove it. Only the book and its "-wal"
    // are copied, not the "-shm" file.
    const test::CommandResult made = test::runCommand(
        {test::python3(), "-c",
         "import shutil, sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
         "db.execute('pragma journal_mode=wal'); db.execute('pragma wal_autocheckpoint=0')\n"
         "db.executescript(sys.argv[3])\n"
         "db.execute(\"insert into cards values ('late', 2)\")\n"
         "db.execute(\"insert into properties values ('late', 'DisplayName', 'Late Card')\")\n"
         "for suffix in ('', '-wal'): shutil.copyfile(sys.argv[1] + suffix, sys.argv[2] + suffix)\n"
         "print(len(open(sys.argv[2] + '-wal', 'rb').read()))\n",
         source, book,
         std::string(kSchema) + "INSERT INTO cards VALUES ('early', 1);"
                                "INSERT INTO properties VALUES ('early', 'DisplayName', 'Early Card');"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // With an empty log the checks below would pass without showing anything about pending rows.
    ASSERT_GT(std::stoi(made.output), 0) << "the copy has a write-ahead log";
    // Both files are read before the conversion, so that they can be compared byte by byte
    // afterwards.
    const std::string bookBytes = test::readFile(book), walBytes = test::readFile(book + "-wal");

    EXPECT_EQ(convert(book).count, 2);
    ASSERT_EQ(writer_.items.size(), 2u);
    EXPECT_TRUE(beginsWith(writer_.items[1], "contact|Late Card|Late|Card|")) << writer_.items[1];
    EXPECT_EQ(test::readFile(book), bookBytes);
    EXPECT_EQ(test::readFile(book + "-wal"), walBytes);
}

// The writer's answers: 1234 and 1235 are reason 6, and 1235 ends the
// book; the item limit counts the items handed over.
struct WriterCase {
    const char *name;
    std::map<std::size_t, int> answers;
    // The books here have four items, so 999999 never takes effect.
    int itemLimit;
    // One reason for each item handed over; its length is also the expected number of calls to the
    // writer.
    std::vector<int> reasons;
    int result;
};

class SqliteBookWriter : public SqliteBook, public ::testing::WithParamInterface<WriterCase> {};

// The book has three cards and one list. Answers and limit go in before the conversion, because
// both are used while it runs.
TEST_P(SqliteBookWriter, AnswersAndLimit) {
    const std::string book = dir_.file("abook.sqlite");
    makeBook(std::string(kSchema) +
                 "INSERT INTO cards VALUES ('a', 1), ('b', 2), ('c', 3);\n"
                 "INSERT INTO properties VALUES ('a', 'LastName', 'A'), ('b', 'LastName', 'B'),"
                 " ('c', 'LastName', 'C');\n"
                 "INSERT INTO lists VALUES ('l', 4, 'L', '', '');\nINSERT INTO list_cards VALUES ('l', 'a');\n",
             book);
    writer_.answers = GetParam().answers;
    state_.ItemLimit = GetParam().itemLimit;
    const AbookResult read = convert(book);
    EXPECT_EQ(writer_.reasons, GetParam().reasons);
    EXPECT_EQ(writer_.items.size(), GetParam().reasons.size());
    EXPECT_EQ(read.result, GetParam().result);
    // The count is 4 in every case, also after a stop or at the limit: it tells what the book
    // holds, not how many items were written.
    EXPECT_EQ(read.count, 4);
    EXPECT_TRUE(workDirEmpty());
}

// In ItemFailedGoesOn the second and fourth items fail, so the reasons are 0, 6, 0, 6 and the
// result stays 0. In StopEndsTheBook the second item ends the run: two reasons, two items and the
// result 99. A limit of 2 also leaves two items, but it is no error and gives 0.
INSTANTIATE_TEST_SUITE_P(Qpnet, SqliteBookWriter,
                         ::testing::Values(WriterCase{"AllWritten", {}, 999999, {0, 0, 0, 0}, 0},
                                           WriterCase{
                                               "ItemFailedGoesOn", {{1, 1234}, {3, 1234}}, 999999, {0, 6, 0, 6}, 0},
                                           WriterCase{"StopEndsTheBook", {{1, 1235}}, 999999, {0, 6}, 99},
                                           WriterCase{"ItemLimit", {}, 2, {0, 0}, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Books that cannot be read count 0 with their warning; a value longer than
// its field is cut to the field; nothing crashes.
TEST_F(SqliteBook, BadBooks) {
    struct Case {
        const char *name, *bytes, *logLine;
    };
    // SQLite looks at the contents only with the first query, so the text file fails there and not
    // on opening. An empty file is a valid database without tables. A null `bytes` means that no
    // file is made, and 14 is SQLite's code for a file it cannot open.
    const Case cases[] = {
        {"not a database", "this is a text file, not a database\n",
         "SQL error on select * from properties: file is not a database"},
        {"empty file", "", "SQL error on select * from properties: no such table: properties"},
        {"missing", nullptr, "QP Warning: cannot open database, error=14"},
    };
    // The three cases share one job and so one log. Each expected line differs from the others, so
    // an earlier case cannot satisfy a later one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string book = dir_.file(std::string(c.name) + ".sqlite");
        if (c.bytes)
            test::writeFile(book, c.bytes);
        EXPECT_EQ(convert(book).count, 0);
        EXPECT_TRUE(job_.logHas(c.logLine));
        EXPECT_TRUE(writer_.items.empty());
        EXPECT_TRUE(workDirEmpty());
        // Opening a missing book in a mode that creates files would leave an empty one behind,
        // which this check catches.
        EXPECT_EQ(fs::exists(book), c.bytes != nullptr) << "never created";
    }

    const std::string book = dir_.file("long.sqlite");
    // The column has the type TEXT, so SQLite stores the number 1234 as the text "1234". The first
    // name is NULL and has to come out as empty.
    makeBook(std::string(kSchema) +
                 "INSERT INTO cards VALUES ('a', 1);\n"
                 "INSERT INTO properties VALUES ('a', 'LastName', '" +
                 std::string(3000, 'x') + "'), ('a', 'FirstName', NULL), ('a', 'Company', 1234);\n",
             book);
    EXPECT_EQ(convert(book).count, 1);
    ASSERT_EQ(writer_.items.size(), 1u);
    // The "|" right after the 511 letters shows that the value ends there; without it, a longer
    // name would pass as well.
    EXPECT_TRUE(beginsWith(writer_.items[0], "contact|||" + std::string(511, 'x') + "|")) << "cut to the field";
    // The company follows two empty addresses, so the "||" in front shows that the cut name has
    // not run into the fields behind it.
    EXPECT_NE(writer_.items[0].find("||1234|"), std::string::npos);
}

} // namespace
} // namespace qp::qpnet
