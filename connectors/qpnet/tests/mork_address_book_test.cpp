// The Mork address-book reader: the shared fixtures' .mab books hand over
// the same contacts and lists as their .sql twins made into SQLite books
// and read by the SQLite reader; small generated books show the Mork rules
// (group changes, deleted tables, lists, carriage-return books) and the
// limits this reader lifts; the writer's answers, and bad books.
#include "connectors/qpnet/mork_address_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qpnet/sqlite_address_book.h"
#include "connectors/qpnet/tests/address_book_fixture.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// A writer that records what it is handed, answering from a list.
struct RecordingWriter {
    std::vector<const MessageRecord *> seen;
    std::vector<std::string> items;
    std::vector<int> reasons;
    std::map<std::size_t, int> answers; // by item index; 0 when not listed
    std::function<std::string(const MessageRecord &)> line;
};
RecordingWriter *&writer = installedWriter<RecordingWriter>;

int recordingWrite(MessageRecord *record, char *, char *, int itemNumber) {
    EXPECT_EQ(static_cast<std::size_t>(itemNumber), writer->items.size());
    EXPECT_EQ(record::get(record->Fields.ObjectType), ObjectContact);
    const auto answer = writer->answers.find(writer->items.size());
    writer->items.push_back(writer->line(*record));
    return answer == writer->answers.end() ? 0 : answer->second;
}

int recordingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    writer->reasons.push_back(reason);
    return 0;
}

// The members of a list as "name <address>" joined by ";"; a member
// without a name takes its address when `nameFromAddress`; sorted when
// `sorted` (the two book forms keep members in different orders).
std::string membersOf(const MessageRecord &record, bool nameFromAddress, bool sorted = false) {
    std::vector<std::string> members;
    for (int i = 0; i < record.Fields.RecipientCount; ++i) {
        const RecipientRecord &r = *record.Recipients[i];
        std::string name(record::text(r.Name));
        if (name.empty() && nameFromAddress)
            name = record::text(r.Address);
        members.push_back((r.Type == RecipTo ? "" : "(not To)") + name + " <" + std::string(record::text(r.Address)) +
                          ">");
    }
    if (sorted)
        std::sort(members.begin(), members.end());
    std::string joined;
    for (const std::string &member : members)
        joined += (joined.empty() ? "" : ";") + member;
    return joined;
}

// The short form the generated books are checked by.
std::string shortLine(const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    if (f.EntryType == 1)
        return "list|" + std::string(record::text(f.Title)) + "|" + membersOf(record, false);
    return std::string(record::text(f.FirstName)) + "|" + std::string(record::text(f.LastName)) + "|" +
           std::string(record::text(f.EmailAddress)) + "|" + std::string(record::text(f.Company));
}

class MorkBookTest : public AddressBookFixture<RecordingWriter> {
protected:
    void SetUp() override {
        AddressBookFixture::SetUp();
        writer_.line = shortLine;
    }

    MabResult count(const std::string &path) {
        MabRequest request;
        request.path = path;
        request.bookName = "Contacts";
        request.workDir = job_.workDir();
        return ProcessMAB(state_, request);
    }
    MabResult convert(const std::string &path) {
        MabRequest request;
        request.path = path;
        request.bookName = "Contacts";
        request.record = record_.get();
        request.writeMsg = &recordingWrite;
        request.workDir = job_.workDir();
        request.statusCallback = &recordingStatus;
        return ProcessMAB(state_, request);
    }
    bool logHasStart(const std::string &start) const { return !job_.logLineStarting(start).empty(); }
};

// ---------------------------------------------------------------------------
// One book, two forms.

// The fields both readers fill, as one line. The Mork reader stores no
// display name, no birthday and the book name as categories; for a card
// without first and last name the SQLite reader splits the display name and
// the Mork reader makes it the last name (or the address when there is no
// display name), so names are compared as "first last" with that fallback.
std::string commonLine(const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    if (f.EntryType == 1)
        return "list|" + std::string(record::text(f.Title)) + "|" + membersOf(record, true, true);
    std::string name = std::string(record::text(f.FirstName));
    if (!record::text(f.LastName).empty())
        name += (name.empty() ? "" : " ") + std::string(record::text(f.LastName));
    if (name.empty())
        name = record::text(f.EmailAddress);
    std::string line = "contact|" + name;
    for (std::string_view value :
         {record::text(f.EmailAddress),       record::text(f.EmailAddress2),  record::text(f.Company),
          record::text(f.Department),         record::text(f.Title),          record::text(f.HomePhone),
          record::text(f.MobilePhone),        record::text(f.Pager),          record::text(f.BusinessPhone),
          record::text(f.BusinessFax),        record::text(f.WebPage),        record::text(f.HomeStreet),
          record::text(f.HomeStreet2),        record::text(f.HomeCity),       record::text(f.HomeState),
          record::text(f.HomePostalCode),     record::text(f.HomeCountry),    record::text(f.BusinessStreet),
          record::text(f.BusinessStreet2),    record::text(f.BusinessCity),   record::text(f.BusinessState),
          record::text(f.BusinessPostalCode), record::text(f.BusinessCountry)})
        line += "|" + std::string(value);
    return line;
}

struct PairedBook {
    const char *name;
    const char *mab, *sql; // below the shared fixtures' thunderbird/ folder
    // Where the two files of a pair hold different data: items that only
    // one of them gives (a changed item is in both lists).
    std::vector<std::string> onlyInSqlite, onlyInMork;
};

class MorkFixtureBooks : public MorkBookTest, public ::testing::WithParamInterface<PairedBook> {};

TEST_P(MorkFixtureBooks, HandOverWhatTheSqliteTwinHandsOver) {
    QP_REQUIRE_FIXTURES();
    const std::string root = test::fixturesDir() + "/thunderbird/";
    const std::string sqliteBook = dir_.file("abook.sqlite");
    const test::CommandResult made = test::runCommand(
        {test::python3(), "-c",
         "import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); db.executescript(sys.stdin.read()); db.close()",
         sqliteBook},
        test::readFile(root + GetParam().sql));
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    writer_.line = commonLine;
    AbookRequest sqliteRequest;
    sqliteRequest.path = sqliteBook;
    sqliteRequest.record = record_.get();
    sqliteRequest.writeMsg = &recordingWrite;
    sqliteRequest.workDir = job_.workDir();
    ASSERT_EQ(ProcessAbook(state_, sqliteRequest).result, 0);
    std::vector<std::string> expected = writer_.items;
    for (const std::string &only : GetParam().onlyInSqlite) {
        const auto found = std::find(expected.begin(), expected.end(), only);
        ASSERT_NE(found, expected.end()) << only;
        expected.erase(found);
    }
    writer_.items.clear();

    const MabResult counted = count(root + GetParam().mab);
    EXPECT_TRUE(writer_.items.empty());
    const MabResult converted = convert(root + GetParam().mab);
    EXPECT_EQ(converted.result, 0);
    EXPECT_EQ(converted.count, static_cast<int>(writer_.items.size()));
    EXPECT_EQ(counted.count, converted.count);
    EXPECT_EQ(writer_.reasons, std::vector<int>(writer_.items.size(), StatusWritten));
    std::vector<std::string> got = writer_.items;
    for (const std::string &only : GetParam().onlyInMork) {
        const auto found = std::find(got.begin(), got.end(), only);
        ASSERT_NE(found, got.end()) << only;
        got.erase(found);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(fs::is_empty(job_.workDir())) << "no temporary file is left";
    EXPECT_FALSE(logHasStart("QP Warning:")) << job_.logLineStarting("QP Warning:");
}

const std::string kBlank22 = std::string(22, '|');

INSTANTIATE_TEST_SUITE_P(
    Qpnet, MorkFixtureBooks,
    ::testing::Values(
        PairedBook{"abLists1", "mork-vs-sqlite/abLists1.mab", "mork-vs-sqlite/abLists1.sql", {}, {}},
        PairedBook{"abLists2", "mork-vs-sqlite/abLists2.mab", "mork-vs-sqlite/abLists2.sql", {}, {}},
        PairedBook{"cardForEmail", "mork-vs-sqlite/cardForEmail.mab", "mork-vs-sqlite/cardForEmail.sql", {}, {}},
        PairedBook{"collect", "mork-vs-sqlite/collect.mab", "mork-vs-sqlite/collect.sql", {}, {}},
        // Lists that are members of lists: the .mab names them through
        // cards whose address is the list's name, the .sql through the
        // lists' own ids, with cards of those ids beside them (for every
        // list, also "family", "marge" and "simpson", which no list
        // holds); neither kind is a contact. The .mab's "kids" keeps the
        // cell of a removed third member beyond its member count. The
        // .sql was edited apart from the .mab in one place: Bart has a
        // second address (the .mab deletes the card that had it).
        PairedBook{"listexpansion",
                   "mork-vs-sqlite/listexpansion.mab",
                   "mork-vs-sqlite/listexpansion.sql",
                   {"contact|Bart|bart@foobar.invalid|bart@example.com" + std::string(21, '|')},
                   {"contact|Bart|bart@foobar.invalid" + kBlank22}},
        // The .sql keeps the card that the .mab's later change replaces.
        PairedBook{"remoteContent",
                   "mork-vs-sqlite/remoteContent.mab",
                   "mork-vs-sqlite/remoteContent.sql",
                   {"contact|yes@test.invalid|yes@test.invalid" + kBlank22},
                   {}},
        PairedBook{
            "tb2hexpopularity", "mork-vs-sqlite/tb2hexpopularity.mab", "mork-vs-sqlite/tb2hexpopularity.sql", {}, {}},
        PairedBook{"importBook", "addrbook/mail-components-import.mab", "addrbook/mail-components-import.sql", {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Generated books.

constexpr const char *kColumns = "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n"
                                 "< <(a=c)> // (f=iso-8859-1)\n"
                                 "  (80=ns:addrbk:db:row:scope:card:all)(81=ns:addrbk:db:row:scope:list:all)\n"
                                 "  (82=ns:addrbk:db:row:scope:data:all)(83=FirstName)(84=LastName)\n"
                                 "  (85=DisplayName)(86=PrimaryEmail)(87=ListName)(88=Address1)(89=Address2)\n"
                                 "  (8A=ns:addrbk:db:table:kind:pab)(8B=ns:addrbk:db:table:kind:deleted)\n"
                                 "  (8C=Company)(8D=ListTotalAddresses)(8E=Address3)>\n";

// A book of the columns above, `atoms` as one dictionary and `rows` in a
// table of cards, then `after`.
std::string book(const std::string &atoms, const std::string &rows, const std::string &after = "") {
    return std::string(kColumns) + "\n<" + atoms + ">\n{1:^80 {(k^8A:c)(s=9)}\n" + rows + "}\n" + after;
}

const std::string kAnnAndBob = book("(90=Ann)(91=Lee)(92=ann@example.com)(93=Bob)(94=bob@example.com)",
                                    "  [1(^83^90)(^84^91)(^86^92)]\n  [2(^83^93)(^86^94)]\n");

std::string manyCards(int cards) {
    std::string rows;
    for (int i = 1; i <= cards; ++i) {
        char row[96];
        std::snprintf(row, sizeof row, "  [%X(^83=First%d)(^84=Last%d)(^86=p%d@example.com)]\n", i, i, i, i);
        rows += row;
    }
    return book("", rows);
}

std::string bigList(int members) {
    std::string columns, cells;
    for (int i = 1; i <= members; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "(%X=Address%d)", 0x1000 + i, i);
        columns += text;
        std::snprintf(text, sizeof text, "(^%X=%X)", 0x1000 + i, i);
        cells += text;
    }
    std::string rows = manyCards(members);
    rows.insert(rows.rfind('}'), "  [1:^81(^87=Everyone)" + cells + "]\n");
    return rows + "< <(a=c)>" + columns + ">\n";
}

struct MorkCase {
    const char *name;
    std::function<std::string()> text;
    std::function<void(const std::vector<std::string> &)> check; // on the items handed over
    const char *logStart;                                        // a log line that begins so, or null
};

std::vector<std::string> items(std::initializer_list<const char *> lines) { return {lines.begin(), lines.end()}; }
std::function<void(const std::vector<std::string> &)> are(std::vector<std::string> expected) {
    return [expected](const std::vector<std::string> &got) { EXPECT_EQ(got, expected); };
}

class MorkCases : public MorkBookTest, public ::testing::WithParamInterface<MorkCase> {};

TEST_P(MorkCases, HandOver) {
    const std::string path = dir_.file("abook.mab");
    test::writeFile(path, GetParam().text());
    const MabResult counted = count(path);
    const MabResult converted = convert(path);
    EXPECT_EQ(converted.result, 0);
    EXPECT_EQ(converted.count, static_cast<int>(writer_.items.size()));
    EXPECT_EQ(counted.count, converted.count);
    GetParam().check(writer_.items);
    if (GetParam().logStart)
        EXPECT_TRUE(logHasStart(GetParam().logStart)) << GetParam().logStart;
    else
        EXPECT_FALSE(logHasStart("QP Warning:")) << job_.logLineStarting("QP Warning:");
    EXPECT_TRUE(fs::is_empty(job_.workDir())) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Qpnet, MorkCases,
    ::testing::Values(
        MorkCase{"TwoCards", [] { return kAnnAndBob; },
                 are(items({"Ann|Lee|ann@example.com|", "Bob||bob@example.com|"})), nullptr},
        MorkCase{"GroupUpdatesInPlace",
                 [] { return kAnnAndBob + "@$${1{@\n<(95=Anna)>[1:^80(^83^95)(^8C=Added)]\n@$$}1}@\n"; },
                 are(items({"Anna|Lee|ann@example.com|", "Bob||bob@example.com|"})), nullptr},
        MorkCase{"RowFirstWrittenInAGroupIsAdded",
                 [] { return kAnnAndBob + "@$${1{@\n[-3:^80(^83=Cy)(^86=cy@example.com)]\n@$$}1}@\n"; },
                 are(items({"Ann|Lee|ann@example.com|", "Bob||bob@example.com|", "Cy||cy@example.com|"})), nullptr},
        MorkCase{"DeletedKindTableRemovesTheRow",
                 [] { return kAnnAndBob + "{2:^80 {(k^8B:c)(s=9)}\n  [1(^83^90)]}\n"; },
                 are(items({"Bob||bob@example.com|"})), nullptr},
        MorkCase{"AddressesThatAreNoAddressesPassedOver",
                 [] {
                     return book("", "  [1(^83=A)(^86=\\(none\\))]\n  [2(^83=B)(^86=[x])]\n  [3(^83=C)(^86=$3Dx)]\n"
                                     "  [4(^83=D)(^86=<x>)]\n  [5(^84=\\(x)]\n  [6(^85=\\(x)(^86=e@example.com)]\n"
                                     "  [7(^83=Nobody)]\n  [8(^8C=Acme)]\n");
                 },
                 are(items({"|||Acme"})), nullptr},
        MorkCase{"NameFallbacks",
                 [] { return book("", "  [1(^85=Ann Lee)(^86=ann@example.com)]\n  [2(^86=bob@example.com)]\n"); },
                 are(items({"|Ann Lee|ann@example.com|", "|bob@example.com|bob@example.com|"})), nullptr},
        MorkCase{"TwoMemberList",
                 [] {
                     return book("(90=Ann Lee)(91=ann@example.com)(92=bob@example.com)(93=Friends)",
                                 "  [1(^85^90)(^86^91)]\n  [2(^86^92)]\n  [1:^81(^87^93)(^88=1)(^89=2)]\n");
                 },
                 are(items({"|Ann Lee|ann@example.com|", "|bob@example.com|bob@example.com|",
                            "list|Friends|Ann Lee <ann@example.com>;bob@example.com <bob@example.com>"})),
                 nullptr},
        // A list in a list is a card whose address is the list's name
        // (any case, no "@"): the list's stand-in, not a contact.
        MorkCase{
            "ListNamedAsAMemberIsNoContact",
            [] {
                return book("(90=Ann Lee)(91=ann@example.com)(93=Team)",
                            "  [1(^85^90)(^86^91)]\n  [2(^85^93)(^86=team)]\n  [3(^85=Teamwork)(^86=teamwork)]\n"
                            "  [4(^85=Team@x)(^86=Team@x)]\n"
                            "  [1:^81(^87=Friends)(^88=1)(^89=2)]\n  [2:^81(^87^93)(^88=1)]\n");
            },
            are(items({"|Ann Lee|ann@example.com|", "|Teamwork|teamwork|", "|Team@x|Team@x|",
                       "list|Friends|Ann Lee <ann@example.com>;Team <team>", "list|Team|Ann Lee <ann@example.com>"})),
            nullptr},
        // Thunderbird leaves the cells of removed members behind a list's
        // member count (hexadecimal, as Mork keeps numbers).
        MorkCase{"MembersBeyondTheMemberCountAreGone",
                 [] {
                     std::string rows;
                     for (int i = 1; i <= 12; ++i) {
                         char row[48];
                         std::snprintf(row, sizeof row, "  [%X(^86=p%d@x)]\n", i, i);
                         rows += row;
                     }
                     return book("",
                                 rows + "  [1:^81(^87=Two)(^8D=2)(^88=1)(^89=2)(^8E=3)]\n"
                                        "  [2:^81(^87=None)(^8D=0)(^88=1)]\n"
                                        "  [3:^81(^87=Uncounted)(^88=1)(^8E=3)]\n"
                                        "  [4:^81(^87=Eleven)(^8D=b)(^A0=A)(^A1=B)(^8E=3)]\n",
                                 "< <(a=c)>(A0=Address10)(A1=Address11)>\n");
                 },
                 [](const std::vector<std::string> &got) {
                     ASSERT_EQ(got.size(), 16u);
                     EXPECT_EQ(got[12], "list|Two|p1@x <p1@x>;p2@x <p2@x>");
                     EXPECT_EQ(got[13], "list|None|");
                     EXPECT_EQ(got[14], "list|Uncounted|p1@x <p1@x>;p3@x <p3@x>");
                     EXPECT_EQ(got[15], "list|Eleven|p10@x <p10@x>;p11@x <p11@x>;p3@x <p3@x>");
                 },
                 nullptr},
        MorkCase{"ListChangedInAGroupKeepsItsNewMembers",
                 [] {
                     return book("(90=Ann Lee)(91=ann@example.com)(92=bob@example.com)",
                                 "  [1(^85^90)(^86^91)]\n  [2(^86^92)]\n  [1:^81(^87=Friends)(^88=1)(^89=2)]\n",
                                 "@$${1{@\n[-1:^81(^87=Friends)(^88=2)]\n@$$}1}@\n");
                 },
                 are(items({"|Ann Lee|ann@example.com|", "|bob@example.com|bob@example.com|",
                            "list|Friends|bob@example.com <bob@example.com>"})),
                 nullptr},
        MorkCase{"EscapesAndContinuedValues",
                 [] {
                     return book("(90=Jos$C3$A9)(91=O\\)Neil \\\\ \\\nSons)(92\n  =x@example.com)",
                                 "  [1(^83^90)(^84^91)(^86^92)]\n");
                 },
                 are(items({"Jos\xC3\xA9|O)Neil \\ Sons|x@example.com|"})), nullptr},
        MorkCase{"CarriageReturnsOnly",
                 [] {
                     std::string text = kAnnAndBob;
                     std::replace(text.begin(), text.end(), '\n', '\r');
                     return text;
                 },
                 are(items({"Ann|Lee|ann@example.com|", "Bob||bob@example.com|"})),
                 "Using temporary address book file"},
        MorkCase{"LongInlineValueKeptWhole",
                 [] { return book("", "  [1(^84=Lee)(^8C=" + std::string(200, 'c') + ")]\n"); },
                 are({"|Lee||" + std::string(200, 'c')}), nullptr},
        MorkCase{"InlineCellsBesideAtom9C40",
                 [] { return book("(9C40=Atom Value)", "  [1(^84=Inline)]\n  [2(^84^9C40)]\n"); },
                 are(items({"|Inline||", "|Atom Value||"})), nullptr},
        MorkCase{"TwelveThousandCards", [] { return manyCards(12000); },
                 [](const std::vector<std::string> &got) {
                     ASSERT_EQ(got.size(), 12000u);
                     EXPECT_EQ(got.back(), "First12000|Last12000|p12000@example.com|");
                 },
                 nullptr},
        MorkCase{"ListOf1500Members", [] { return bigList(1500); },
                 [](const std::vector<std::string> &got) {
                     ASSERT_EQ(got.size(), 1501u);
                     const std::string &list = got.back();
                     EXPECT_EQ(std::count(list.begin(), list.end(), '<'), 1500);
                     EXPECT_EQ(list.rfind("list|Everyone|", 0), 0u);
                     EXPECT_NE(list.find("p1500@example.com"), std::string::npos);
                 },
                 nullptr},
        MorkCase{"OverlongNameAndValueCut",
                 [] {
                     return book("(90=" + std::string(5000, 'v') + ")(1234567890ABCDEF1=Long id)", "  [1(^84^90)]\n") +
                            "< <(a=c)>(9F=" + std::string(300, 'n') + ")>\n";
                 },
                 are({"|" + std::string(256, 'v') + "||"}), "QP Warning: "},
        MorkCase{"NoVersionMarker", [] { return std::string("// a text file\n") + kAnnAndBob; }, are({}),
                 "QP Warning: Invalid MAB file"},
        MorkCase{"TruncatedInsideARow", [] { return kAnnAndBob.substr(0, kAnnAndBob.find("[2") + 18); },
                 are(items({"Ann|Lee|ann@example.com|", "Bob||bob@example.com|"})), "QP Warning: "},
        MorkCase{"TruncatedInsideADictionary", [] { return kAnnAndBob.substr(0, kAnnAndBob.find("(93=")); }, are({}),
                 "QP Warning: "},
        MorkCase{"GarbledCell", [] { return book("", "  [1(^84=Lee)(xyz)(^83=Never)]\n  [2(^84=Next)]\n"); },
                 are(items({"|Lee||", "|Next||"})), "QP Warning: "},
        MorkCase{"SignedRowScopeIsGarbledNotDeleted",
                 [] { return book("", "  [1:^-1(^84=Lee)]\n  [2:^-8(^84=Next)]\n"); },
                 are(items({"|Lee||", "|Next||"})), "QP Warning: "},
        MorkCase{"EmptyFile", [] { return std::string(); }, are({}), "QP Warning: Invalid MAB file"}),
    [](const auto &info) { return std::string(info.param.name); });

// The books of the shared fixtures that have no SQLite twin read without a
// warning.
TEST_F(MorkBookTest, UnpairedFixtureBooksRead) {
    QP_REQUIRE_FIXTURES();
    for (const char *name : {"badlists", "duplicateUID", "empty", "existing"}) {
        SCOPED_TRACE(name);
        writer_.items.clear();
        const MabResult read = convert(test::fixturesDir() + "/thunderbird/mork-vs-sqlite/" + name + ".mab");
        EXPECT_EQ(read.result, 0);
        EXPECT_EQ(read.count, static_cast<int>(writer_.items.size()));
    }
    EXPECT_FALSE(logHasStart("QP Warning:")) << job_.logLineStarting("QP Warning:");
}

// 1234 is reported with reason 6 and the book goes on; 1235 also stops
// the book with 99.
TEST_F(MorkBookTest, WriterAnswers) {
    const std::string path = dir_.file("abook.mab");
    test::writeFile(path,
                    book("(90=Ann)(91=Bob)(92=Cy)(93=Di)",
                         "  [1(^84^90)]\n  [2(^84^91)]\n  [3(^84^92)]\n  [4(^84^93)]\n  [1:^81(^87=L)(^88=1)]\n"));
    writer_.answers = {{0, WriteMsgItemFailed}, {2, WriteMsgStopFolder}};
    const MabResult read = convert(path);
    EXPECT_EQ(read.result, ConvertFolderAborted);
    EXPECT_EQ(writer_.items, items({"|Ann||", "|Bob||", "|Cy||"}));
    EXPECT_EQ(writer_.reasons, (std::vector<int>{StatusNotWritten, StatusWritten, StatusNotWritten}));
    EXPECT_TRUE(logHasStart("QP Error: the writer stopped the address book"));
}

// A stop asked after a card ends the cards; the lists still follow.
TEST_F(MorkBookTest, StopRequestEndsTheCards) {
    const std::string path = dir_.file("abook.mab");
    test::writeFile(
        path, book("(90=Ann)(91=Bob)", "  [1(^84^90)]\n  [2(^84^91)(^86=bob@example.com)]\n  [1:^81(^87=L)(^88=2)]\n"));
    MabRequest request;
    request.path = path;
    request.record = record_.get();
    request.writeMsg = &recordingWrite;
    request.workDir = job_.workDir();
    request.statusCallback = [](MessageRecord *, char *, int, int *, int *, int *stop) {
        *stop = 1;
        return 0;
    };
    EXPECT_EQ(ProcessMAB(state_, request).count, 2);
    EXPECT_EQ(writer_.items, items({"|Ann||", "list|L|bob@example.com <bob@example.com>"}));
}

// The item limit counts the contacts and lists handed over.
TEST_F(MorkBookTest, ItemLimit) {
    const std::string path = dir_.file("abook.mab");
    test::writeFile(path, kAnnAndBob);
    state_.ItemLimit = 1;
    EXPECT_EQ(convert(path).count, 1);
    EXPECT_EQ(writer_.items, items({"Ann|Lee|ann@example.com|"}));
}

// A book that is not there warns and counts nothing; its categories and
// code page.
TEST_F(MorkBookTest, MissingBookAndRecordSettings) {
    EXPECT_EQ(convert(dir_.file("missing.mab")).count, 0);
    EXPECT_TRUE(job_.logHas("QP Warning: Unable to open " + dir_.file("missing.mab")));

    const std::string path = dir_.file("abook.mab");
    test::writeFile(path, kAnnAndBob);
    state_.convertTo = 6;
    writer_.line = [](const MessageRecord &record) {
        return std::string(record::text(record.Fields.Categories)) + "|" + std::to_string(record.Fields.CodePage);
    };
    EXPECT_EQ(convert(path).count, 2);
    EXPECT_EQ(writer_.items, items({"Contacts|65001", "Contacts|65001"}));
}

} // namespace
} // namespace qp::qpnet
