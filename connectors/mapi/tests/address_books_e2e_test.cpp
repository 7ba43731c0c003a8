// The contacts reader on stand-in stores: every field of a contact from
// its columns and named properties, the edge cases of the e-mail
// addresses, streets, own-item selection and class test as one table, the
// duplicate test on a rerun, the writer's refusals, the item limit and a
// stop request, lists from their one-off members and from the list stream
// (made here, or damaged), and the fixtures' contact and contact group
// imported from .msg files; and the global address list of /D51 from a
// file and from the stand-in's address book, its lookup, and the mail
// reader's sender and recipient lookups through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/gal.h"
#include "connectors/mapi/mail_folder_reader.h"
#include "connectors/mapi/recipients.h"
#include "connectors/mapi/switches.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/list_entries.h"
#include "connectors/mapi/tests/store_messages.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"

namespace qp::exh::test {
namespace {

// The tests here that read a folder give these two rows to com_LoadLibraries, in this order,
// before they log on.
constexpr int kExhRow = 6;
constexpr int kRecordingWriterRow = 48;
constexpr const char *kAddressSet = "{00062004-0000-0000-C000-000000000046}";

// What the writer received of one item.
struct Written {
    // The texts are copies owned by this struct, because the record they came from is deallocated
    // in readFolder before a test looks at them. The numbers start at -1 so that a value that was
    // never received does not pass for 0.
    int number = -1, objectType = -1, entryType = -1, codePage = 0;
    std::map<std::string, std::string> f;
    std::vector<std::string> members; // "name|address|type"
    std::vector<std::string> parts;   // "name|kind"
    std::string notes;
    std::string senderAddress;
};

// What the two callbacks share with readFolder: the answers and the stop position go in, the items
// and the reasons come out in the order of the calls.
struct Capture {
    std::string workDir;
    std::vector<Written> items;
    std::vector<int> reasons;
    std::map<std::string, int> answers; // DisplayName -> WriteMsg result
    // Position, counted from 0, of the status report that asks for a stop. The default of -1
    // equals no position, so no stop is requested.
    int stopAtReport = -1;
};
// The callbacks are plain functions and get no context of their own, so they find their Capture
// here. It points at a local of readFolder and is set just for the length of one read; neither
// callback tests it for null.
Capture *capture = nullptr;

// The field's name serves both as the key in `f` and as the member that is read, so the two cannot
// drift apart. The macro needs locals named `w` and `record`.
#define QP_TEXT(name) w.f[#name] = std::string(record::text(record->Fields.name))

// Stands in for the writer: it copies the item while the record holds it, then returns the answer
// the test chose for that DisplayName. The item is stored before the answer is looked up, so a
// refused item is among the captured ones too.
int captureWrite(MessageRecord *record, char *, char *, int number) {
    Written w;
    w.number = number;
    w.objectType = record->Fields.ObjectType;
    w.entryType = record->Fields.EntryType;
    w.codePage = record->Fields.CodePage;
    w.senderAddress = record::text(record->Fields.SenderAddress);
    QP_TEXT(FirstName), QP_TEXT(LastName), QP_TEXT(MiddleName), QP_TEXT(NamePrefix), QP_TEXT(Suffix);
    QP_TEXT(NickName), QP_TEXT(DisplayName), QP_TEXT(Title), QP_TEXT(Company), QP_TEXT(Department);
    QP_TEXT(Location), QP_TEXT(ManagerName), QP_TEXT(AssistantName), QP_TEXT(Spouse);
    QP_TEXT(BusinessPhone), QP_TEXT(BusinessPhone2), QP_TEXT(HomePhone), QP_TEXT(OtherPhone);
    QP_TEXT(MobilePhone), QP_TEXT(Pager), QP_TEXT(AssistantPhone), QP_TEXT(BusinessFax), QP_TEXT(HomeFax);
    QP_TEXT(HomeStreet), QP_TEXT(HomeStreet2), QP_TEXT(HomeCity), QP_TEXT(HomeState), QP_TEXT(HomePostalCode);
    QP_TEXT(HomeCountry), QP_TEXT(WebPage), QP_TEXT(Birthday), QP_TEXT(UID), QP_TEXT(Categories);
    QP_TEXT(EmailAddress), QP_TEXT(EmailAddress2), QP_TEXT(EmailAddress3), QP_TEXT(BlogSite);
    QP_TEXT(BusinessStreet), QP_TEXT(BusinessStreet2), QP_TEXT(BusinessCity), QP_TEXT(BusinessState);
    QP_TEXT(BusinessPostalCode), QP_TEXT(BusinessCountry);
    for (int i = 0; i < record->Fields.RecipientCount; ++i) {
        const RecipientRecord &r = *record->Recipients[i];
        w.members.push_back(std::string(record::text(r.Name)) + "|" + std::string(record::text(r.Address)) + "|" +
                            std::to_string(r.Type));
    }
    // The kind of each part is noted, but the content of "Comments" alone is read. Its file is
    // found by the record's message number and the part's index, and is read during the call so
    // that the tests do not depend on the file lasting longer.
    for (int i = 0; i < record->Fields.PartCount; ++i) {
        const PartRecord *part = record->Parts[i];
        const std::string name(record::text(part->Name));
        w.parts.push_back(name + "|" + std::to_string(part->Kind));
        if (name == "Comments")
            w.notes = qp::test::readFile(record::partFileName(capture->workDir, record->Fields.MessageNumber, i));
    }
    capture->items.push_back(w);
    // An item without a chosen answer gets 0, which the reader takes as written. The tests use
    // 1234 and 1235 as refusals.
    const auto answer = capture->answers.find(w.f["DisplayName"]);
    return answer == capture->answers.end() ? 0 : answer->second;
}
#undef QP_TEXT

int captureStatus(MessageRecord *, char *, int reason, int *, int *, int *stop) {
    // The number of reports so far is compared before this one is added. With stopAtReport 1 the
    // first call sees 0 and does nothing, the second sees 1 and sets the stop flag, and later
    // calls leave the flag alone.
    if (capture->stopAtReport == static_cast<int>(capture->reasons.size()))
        *stop = 1;
    capture->reasons.push_back(reason);
    return 0;
}

struct FolderRead {
    // ConvertFolder has to overwrite the -1 values; one that is still there shows that the call
    // did not get as far as setting it.
    int result = -1, itemsOut = -1, attachmentsOut = -1;
    std::vector<Written> items;
    std::vector<int> reasons;
    // The names come in the order of the writer calls. The at() cannot throw for captured items,
    // since captureWrite sets DisplayName for each of them.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Written &w : items)
            out.push_back(w.f.at("DisplayName"));
        return out;
    }
};

struct ReadOptions {
    std::map<std::string, int> answers;
    int stopAtReport = -1;
    int itemLimit = ItemLimit;
};

FolderRead readFolder(ConnectorRun &run, const std::string &path = "Contacts", const ReadOptions &options = {}) {
    // The folder number is the position in the run's list of folder texts. Matching the path
    // together with " {QP:" keeps "Contacts" from matching a folder whose name merely begins that
    // way. When nothing matches, the failure is recorded and the read goes on with -1.
    const std::vector<std::string> texts = run.folderTexts();
    int number = -1;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].rfind(path + " {QP:", 0) == 0)
            number = static_cast<int>(i);
    EXPECT_GE(number, 0) << path;
    // From here to the end of ConvertFolder the callbacks write into this local. The pointer is
    // cleared before the function returns, as it would otherwise point at a dead object.
    Capture captured;
    captured.workDir = run.job.workDir();
    captured.answers = options.answers;
    captured.stopAtReport = options.stopAtReport;
    capture = &captured;
    auto record = std::make_unique<MessageRecord>();
    // The new record is reset before InitRead gets it, and InitRead, which also takes the item
    // limit, comes before ConvertFolder.
    com_ResetObject(record.get());
    (void)InitRead(run.state, record.get(), options.itemLimit);
    // The request takes pointers to writable characters, so the work directory and the two empty
    // texts are local, modifiable buffers. They have to live until ConvertFolder returns.
    std::string workDir = captured.workDir;
    char writeText[] = "";
    char filter[] = "";
    FolderRead out;
    ConvertFolderRequest request;
    request.record = record.get();
    request.writeMsg = captureWrite;
    request.writeText = writeText;
    request.filterText = filter;
    request.statusCallback = captureStatus;
    request.folderNumber = number;
    request.workDir = workDir.data();
    request.itemsOut = &out.itemsOut;
    request.attachmentsOut = &out.attachmentsOut;
    out.result = ConvertFolder(run.state, request);
    // Frees what the reader attached to the record while the record itself still exists; the
    // unique_ptr deletes only the struct.
    com_Deallocate_All(record.get(), workDir.c_str());
    out.items = captured.items;
    out.reasons = captured.reasons;
    capture = nullptr;
    return out;
}

std::string json(const std::string &text) {
    std::string out = "\"";
    // The loop variable has to be unsigned: where char is signed, the bytes of "\xC3\xA9" would be
    // negative, fall below 0x20 and be escaped as control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Eight bytes are enough: backslash, u, four digits and the terminating zero make
            // seven.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A named property of the address set: `tag` its type, `value` JSON.
std::string named(const char *id, const char *tag, const std::string &value) {
    // The value is inserted as it stands, so a text must arrive already quoted, either by json()
    // or by hand, and an array with its brackets.
    return std::string("{\"set\": \"") + kAddressSet + "\", \"id\": \"" + id + "\", \"tag\": \"" + tag +
           "\", \"value\": " + value + "}";
}
std::string keywords(const std::string &values) {
    // This property is identified by a name instead of a number, hence "name" where named() writes
    // "id". Its type 0x101E is a list of 8-bit strings, so the value is a JSON array.
    return R"({"set": "{00020329-0000-0000-C000-000000000046}", "name": "Keywords", "tag": "0x101E", "value": )" +
           values + "}";
}

// An item of `messageClass` named `name` (PR_DISPLAY_NAME and PR_SUBJECT).
std::string item(const std::string &messageClass, const std::string &name, const std::string &props = "",
                 const std::vector<std::string> &namedProps = {}) {
    // Class, subject and display name are written for each item; `props` adds further members to
    // the same object and therefore must not begin or end with a comma.
    std::string out = "{\"props\": {\"0x001A001F\": " + json(messageClass) + ", \"0x0037001F\": " + json(name) +
                      ", \"0x3001001F\": " + json(name) + (props.empty() ? "" : ", " + props) + "}";
    // The "named" member is left out altogether when there is nothing to put in it.
    if (!namedProps.empty()) {
        out += ", \"named\": [";
        for (std::size_t i = 0; i < namedProps.size(); ++i)
            out += (i ? ", " : "") + namedProps[i];
        out += "]";
    }
    return out + "}";
}

std::string contactsStore(const std::vector<std::string> &items) {
    // The single folder is called "Contacts" because that is the path readFolder looks for by
    // default. The messages keep the order of `items`, and the tests rely on it when they compare
    // results by position.
    std::string out = "{\"folders\": [{\"path\": \"Contacts\", \"messages\": [";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + items[i];
    return out + "]}]}";
}

struct LoggedOn {
    // The profile is made inside the initialiser of `run`, through a comma expression whose value
    // is the parameter string. The inner parentheses are needed, as without them the comma would
    // separate two constructor arguments.
    explicit LoggedOn(const std::string &description, const std::string &parameters = "")
        : storePath(world.store("outlook.mst", description)), run((world.profile("Outlook", storePath), parameters)) {
        // Libraries first, then the logon. Both checks only record a failure, because a
        // constructor cannot use ASSERT.
        EXPECT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
        EXPECT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    }
    // The order of the members matters: the store path comes from the world, and the run needs the
    // profile in it. Destruction goes the other way, so the run ends while its world still exists.
    MapiWorld world;
    std::string storePath;
    ConnectorRun run;
};

TEST(QpexhContactsReader, EveryFieldOfAContact) {
    // Birthdays go through the machine's zone: here one east of UTC with
    // daylight time, so 23:30 UTC on July 3rd is July 4th.
    qp::test::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // These are the properties with fixed tags; the work address, the e-mail addresses, the
    // instant messaging address and the categories are named properties and follow below. The home
    // street holds two lines in one value, which the reader is expected to split into HomeStreet
    // and HomeStreet2.
    const std::string props =
        R"("0x3A06001F": "Ann", "0x3A11001F": "Lee", "0x3A44001F": "Marie", "0x3A45001F": "Dr.",)"
        R"( "0x3A05001F": "Jr.", "0x3A4F001F": "Annie", "0x3A17001F": "Engineer", "0x3A16001F": "Example Ltd",)"
        R"( "0x3A18001F": "R&D", "0x3A19001F": "B12", "0x3A4E001F": "Boss", "0x3A30001F": "Al",)"
        R"( "0x3A48001F": "Sam", "0x3A08001F": "+1 101", "0x3A1B001F": "+1 102", "0x3A09001F": "+1 103",)"
        R"( "0x3A1F001F": "+1 104", "0x3A1C001F": "+1 105", "0x3A21001F": "+1 106", "0x3A2E001F": "+1 107",)"
        R"( "0x3A24001F": "+1 108", "0x3A25001F": "+1 109", "0x3A5D001F": "1 Home St\r\nFlat 2",)"
        R"( "0x3A59001F": "Hometown", "0x3A5C001F": "HS", "0x3A5B001F": "12345", "0x3A5A001F": "Homeland",)"
        R"( "0x3A51001E": "http://example.com/ann", "0x3A420040": "1980-07-03 23:30:00", "0x3FDE0003": 65001,)"
        R"( "0x1000001F": "Met at the fair.\r\nLikes J\u00f6rg's tea.")";
    const std::vector<std::string> namedProps{named("0x8083", "0x001E", "\"ann@example.com\""),
                                              named("0x8084", "0x001E", "\"Ann Lee (ann@example.com)\""),
                                              named("0x8094", "0x001E", "\"ann2@example.com\""),
                                              named("0x8093", "0x001E", "\"ann2@example.com\""),
                                              named("0x80A3", "0x001E", "\"ann3@example.com\""),
                                              named("0x8062", "0x001E", "\"im:ann\""),
                                              named("0x8045", "0x001F", "\"5 Work Rd\\r\\nSuite 9\""),
                                              named("0x8046", "0x001F", "\"Worktown\""),
                                              named("0x8047", "0x001F", "\"WS\""),
                                              named("0x8049", "0x001F", "\"Workland\""),
                                              named("0x8048", "0x001F", "\"54321\""),
                                              keywords("[\"Blue\", \"Green\"]")};
    LoggedOn on(contactsStore({item("IPM.Contact", "Ann Lee", props, namedProps)}), "/LSUB");
    // LoggedOn records its failures without ending the test, so each test that uses it stops here
    // itself when the logon did not work.
    ASSERT_FALSE(HasFailure());
    const FolderRead read = readFolder(on.run);
    ASSERT_EQ(read.items.size(), 1u) << on.run.logText();
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.reasons, std::vector<int>{0});
    EXPECT_EQ(read.itemsOut, 1);
    EXPECT_EQ(read.attachmentsOut, 0);
    const Written &w = read.items[0];
    EXPECT_EQ(w.number, 0);
    EXPECT_EQ(w.objectType, ObjectContact);
    EXPECT_EQ(w.entryType, 0);
    EXPECT_EQ(w.codePage, 65001);
    // The map is compared as a whole, so a field added to captureWrite needs an entry here, and a
    // field filled by mistake shows up too. The birthday is 23:30 UTC plus two hours of summer
    // time, which is 01:30 on the next day. The UID cannot be known beforehand, so it is compared
    // with itself here and its form is tested below.
    const std::map<std::string, std::string> expected{{"FirstName", "Ann"},
                                                      {"LastName", "Lee"},
                                                      {"MiddleName", "Marie"},
                                                      {"NamePrefix", "Dr."},
                                                      {"Suffix", "Jr."},
                                                      {"NickName", "Annie"},
                                                      {"DisplayName", "Ann Lee"},
                                                      {"Title", "Engineer"},
                                                      {"Company", "Example Ltd"},
                                                      {"Department", "R&D"},
                                                      {"Location", "B12"},
                                                      {"ManagerName", "Boss"},
                                                      {"AssistantName", "Al"},
                                                      {"Spouse", "Sam"},
                                                      {"BusinessPhone", "+1 101"},
                                                      {"BusinessPhone2", "+1 102"},
                                                      {"HomePhone", "+1 103"},
                                                      {"OtherPhone", "+1 104"},
                                                      {"MobilePhone", "+1 105"},
                                                      {"Pager", "+1 106"},
                                                      {"AssistantPhone", "+1 107"},
                                                      {"BusinessFax", "+1 108"},
                                                      {"HomeFax", "+1 109"},
                                                      {"HomeStreet", "1 Home St"},
                                                      {"HomeStreet2", "Flat 2"},
                                                      {"HomeCity", "Hometown"},
                                                      {"HomeState", "HS"},
                                                      {"HomePostalCode", "12345"},
                                                      {"HomeCountry", "Homeland"},
                                                      {"WebPage", "http://example.com/ann"},
                                                      {"Birthday", "07/04/1980"},
                                                      {"UID", w.f.at("UID")},
                                                      {"Categories", "Blue;Green;"},
                                                      {"EmailAddress", "ann@example.com"},
                                                      {"EmailAddress2", "ann2@example.com"},
                                                      {"EmailAddress3", "ann3@example.com"},
                                                      {"BlogSite", "im:ann"},
                                                      {"BusinessStreet", "5 Work Rd"},
                                                      {"BusinessStreet2", "Suite 9"},
                                                      {"BusinessCity", "Worktown"},
                                                      {"BusinessState", "WS"},
                                                      {"BusinessPostalCode", "54321"},
                                                      {"BusinessCountry", "Workland"}};
    EXPECT_EQ(w.f, expected);
    // The entry id as lower-case hex, two digits a byte.
    EXPECT_EQ(w.f.at("UID").size(), 56u);
    // The 56 digits expected above stand for an entry id of 28 bytes.
    EXPECT_EQ(w.f.at("UID").find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(w.parts, std::vector<std::string>{"Comments|1"});
    // The body was given as Unicode; the notes file holds it as UTF-8, with the o-umlaut as C3 B6
    // and the line end still CR LF.
    EXPECT_EQ(w.notes, "Met at the fair.\r\nLikes J\xC3\xB6rg's tea.");
    EXPECT_TRUE(on.run.job.logHas("Contacts count: 1"));
    EXPECT_TRUE(on.run.job.logHas("Exchange contact display name: Ann Lee"));
}

// A note longer than one 16 KB block arrives whole.
TEST(QpexhContactsReader, LongNotesArriveWhole) {
    std::string notes;
    // The text grows past 40,000 bytes, well over two blocks of 16 KB. Since each line carries its
    // own number, a block that is lost, repeated or out of place changes the text, and the
    // two-byte letters show a character damaged at a block's edge.
    for (int i = 0; notes.size() < 40000; ++i)
        notes += "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\r\n";
    LoggedOn on(contactsStore({item("IPM.Contact", "Long", "\"0x1000001F\": " + json(notes))}));
    ASSERT_FALSE(HasFailure());
    const FolderRead read = readFolder(on.run);
    ASSERT_EQ(read.items.size(), 1u) << on.run.logText();
    EXPECT_EQ(read.items[0].notes, notes);
}

TEST(QpexhContactsReader, EdgeCasesAsATable) {
    struct Case {
        const char *name;
        std::string parameters;
        std::vector<std::string> items;
        std::vector<std::string> written; // DisplayNames
        std::vector<int> reasons;
        std::map<std::string, std::string> fields; // of the first written item
    };
    // An item counts as one of the engine's own by this comment property; the /VIAQP cases below
    // choose by it.
    const std::string marker = "\"0x3004001E\": " + json(MigratedMarkerComment);
    const std::string x500 = "/o=Example/ou=First/cn=Recipients/cn=ann";
    // Reason 0 is an item handed to the writer, 3 one left out by the own-item choice. A list
    // passes under /VIAQP^YES even without the marker. Items of other classes leave no report at
    // all: of the three in the last case just "Custom" appears, so a longer class name is accepted
    // for a contact but not for a list.
    const std::vector<Case> cases{
        {"X500EmailWithAnSmtpDisplayAddress",
         "",
         {item("IPM.Contact", "Ann", "",
               {named("0x8083", "0x001E", json(x500)), named("0x8084", "0x001E", "\"ann@example.com\"")})},
         {"Ann"},
         {0},
         {{"EmailAddress", "ann@example.com"}}},
        {"OnlyASecondAddress",
         "",
         {item("IPM.Contact", "Bo", "", {named("0x8093", "0x001E", "\"bo@example.com\"")})},
         {"Bo"},
         {0},
         {{"EmailAddress", "bo@example.com"}, {"EmailAddress2", "bo@example.com"}}},
        {"TwoLineWorkStreet",
         "",
         {item("IPM.Contact", "Cy", "", {named("0x8045", "0x001F", json("5 Work Rd\r\nSuite 9"))})},
         {"Cy"},
         {0},
         {{"BusinessStreet", "5 Work Rd"}, {"BusinessStreet2", "Suite 9"}}},
        {"NamesExchanged",
         "/D182",
         {item("IPM.Contact", "Di", R"("0x3A06001F": "Di", "0x3A11001F": "Lu")")},
         {"Di"},
         {0},
         {{"FirstName", "Lu"}, {"LastName", "Di"}}},
        {"OwnItemsLeftOut",
         "/VIAQP^NO",
         {item("IPM.Contact", "Ours", marker), item("IPM.Contact", "Theirs")},
         {"Theirs"},
         {3, 0},
         {}},
        {"OwnItemsOnly",
         "/VIAQP^YES",
         {item("IPM.Contact", "Ours", marker), item("IPM.Contact", "Theirs"), item("IPM.DistList", "List")},
         {"Ours", "List"},
         {0, 3, 0},
         {}},
        {"APostPassedOver",
         "",
         {item("IPM.Post", "Post"), item("IPM.Contact.Custom", "Custom"), item("IPM.DistList.Other", "Other")},
         {"Custom"},
         {0},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoggedOn on(contactsStore(c.items), c.parameters);
        ASSERT_FALSE(HasFailure());
        const FolderRead read = readFolder(on.run);
        EXPECT_EQ(read.names(), c.written) << on.run.logText();
        EXPECT_EQ(read.reasons, c.reasons);
        // An item left out with reason 3 is counted like a written one, while one of a foreign
        // class is not. "OwnItemsLeftOut" gives 2 with a single item written, "APostPassedOver"
        // gives 1 out of three.
        EXPECT_EQ(read.itemsOut, static_cast<int>(c.reasons.size()));
        for (const auto &[field, value] : c.fields) {
            // Keeps the lookup from reading a first item that does not exist when nothing was
            // written; the comparison of the names above has then already failed.
            if (!read.items.empty()) {
                EXPECT_EQ(read.items[0].f.at(field), value) << field;
            }
        }
    }
}

std::string flowStore() {
    // Contacts are told apart by their names.
    auto contact = [](const char *name) { return item("IPM.Contact", name, "\"0x3A06001F\": " + json(name)); };
    return contactsStore({contact("One"), item("IPM.DistList", "List"), contact("Two"), contact("Three")});
}

TEST(QpexhContactsReader, RerunWithDuplicateTestWritesOnlyTheListAgain) {
    LoggedOn on(flowStore(), "/DEDUP");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(readFolder(on.run).reasons, (std::vector<int>{0, 0, 0, 0}));
    // Second read in the same session. Reason 1 marks a contact recognised from the first read;
    // the list is handed on again, as lists are not held back by the duplicate test. Duplicates
    // still count, so itemsOut stays 4.
    const FolderRead again = readFolder(on.run);
    EXPECT_EQ(again.reasons, (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(again.names(), std::vector<std::string>{"List"});
    EXPECT_EQ(again.itemsOut, 4);
}

TEST(QpexhContactsReader, FlowTable) {
    struct Case {
        const char *name;
        std::map<std::string, int> answers;
        std::vector<std::string> written;
        std::vector<int> reasons;
        // The defaults let most rows of the table stop after the reasons; they mean the normal
        // limit and no stop request.
        int itemLimit = ItemLimit, stopAtReport = -1;
    };
    // The order is that of flowStore. The rerun check below uses the same list to find the name
    // that belongs to each reason.
    const std::vector<std::string> all{"One", "List", "Two", "Three"};
    // Both refusals, 1234 and 1235, give reason 6 and the folder goes on. With a limit of 2, One
    // and Two use it up and the list between them is free, so Three is not read. In the last row
    // the stop flag is set at the list's report, but the reader goes on to Two and ends after it.
    const std::vector<Case> cases{
        {"EveryItem", {}, all, {0, 0, 0, 0}},
        {"ContactRefused", {{"Two", 1234}}, all, {0, 0, 6, 0}},
        {"ContactRefusedTheFolderGoesOn", {{"One", 1235}}, all, {6, 0, 0, 0}},
        {"ListRefused", {{"List", 1234}}, all, {0, 6, 0, 0}},
        {"ListRefusedStopping", {{"List", 1235}}, all, {0, 6, 0, 0}},
        // Lists count neither against the limit nor for the stop request.
        {"ItemLimitTwo", {}, {"One", "List", "Two"}, {0, 0, 0}, 2},
        {"StopAfterTheList", {}, {"One", "List", "Two"}, {0, 0, 0}, ItemLimit, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new store and a new job, so no contact is taken for a duplicate because
        // an earlier case wrote it.
        LoggedOn on(flowStore(), "/DEDUP");
        ASSERT_FALSE(HasFailure());
        ReadOptions options;
        options.answers = c.answers;
        options.itemLimit = c.itemLimit;
        options.stopAtReport = c.stopAtReport;
        const FolderRead read = readFolder(on.run, "Contacts", options);
        EXPECT_EQ(read.names(), c.written);
        EXPECT_EQ(read.reasons, c.reasons);
        EXPECT_EQ(read.itemsOut, static_cast<int>(c.reasons.size()));
        EXPECT_EQ(read.result, 0);
        // A refused item is not recorded: the rerun hands it on again.
        if (!c.answers.empty()) {
            // The rerun has no answers set, so nothing is refused this time. After "Two" was
            // refused the reasons are 1, 0, 0, 1: One and Three are known, the list is always
            // handed on, and Two gets its second chance.
            const FolderRead again = readFolder(on.run);
            for (std::size_t i = 0; i < again.reasons.size(); ++i) {
                const bool refused = c.answers.count(all[i]) != 0;
                const bool list = all[i] == "List";
                EXPECT_EQ(again.reasons[i], refused || list ? 0 : 1) << all[i];
            }
        }
    }
}

// Builds the JSON value of a property that holds several binary values: an array with one base64
// text per entry. No entries give "[]".
std::string members(const std::vector<std::string> &entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += (i ? ", \"" : "\"") + base64(entries[i]) + "\"";
    return out + "]";
}

TEST(QpexhContactsReader, ListMembers) {
    // An 8-bit member name is read in its own item's code page, not in the
    // one of the item before it.
    const std::string cyrillic = ansiOneOffEntry("\xC8\xE2\xE0\xED", "SMTP", "ivan@example.com"); // 1251
    // Follows the Russian list in the store and has no code page property. If the 1251 of the item
    // before it were kept, the byte F6 would be read as a Cyrillic letter and not as the o-umlaut.
    const std::string latin = ansiOneOffEntry("J\xF6rg", "SMTP", "joerg@example.com");
    std::vector<std::string> many;
    std::vector<std::string> manyExpected;
    // Makes 101 one-off members along with the text expected for each, so that a member lost or
    // moved anywhere in a long list is noticed.
    for (int i = 0; i < 101; ++i) {
        const std::string n = std::to_string(i);
        // Widening the characters one by one is correct here because the number consists of ASCII
        // digits.
        const std::u16string n16(n.begin(), n.end());
        many.push_back(oneOffEntry(u"Member " + n16, u"SMTP", u"m" + n16 + u"@example.com", 0x90));
        manyExpected.push_back("Member " + n + "|m" + n + "@example.com|3");
    }
    std::string damaged = listStream({many[0], many[1], many[2]});
    // Cuts 38 bytes from the end of a stream of three members, which damages the third. The first
    // two are still expected, together with a single warning that names the list.
    damaged.resize(damaged.size() - 8 - 30);
    // The names carry what mail programs add around them. "(E-mail)" at the end and the enclosing
    // quotes are expected to be gone from the members the writer receives.
    const std::string oneOffs = members({oneOffEntry(u"Ann Lee (E-mail)", u"SMTP", u"ann@example.com"),
                                         oneOffEntry(u"\"Bo Chan\"", u"SMTP", u"bo@example.com")});
    // The lists take their members from two places: Plain, Russian and Latin from the one-off
    // entries in 0x8054, Large and Damaged from the list stream in 0x8064. Empty has neither.
    LoggedOn on(
        contactsStore({
            item("IPM.DistList", "Plain", "", {named("0x8054", "0x1102", oneOffs)}),
            item("IPM.DistList", "Russian", "\"0x3FDE0003\": 1251", {named("0x8054", "0x1102", members({cyrillic}))}),
            item("IPM.DistList", "Latin", "", {named("0x8054", "0x1102", members({latin}))}),
            item("IPM.DistList", "Large", "", {named("0x8064", "0x0102", json(base64(listStream(many))))}),
            item("IPM.DistList", "Damaged", "", {named("0x8064", "0x0102", json(base64(damaged)))}),
            item("IPM.DistList", "Empty"),
        }),
        "/D221");
    ASSERT_FALSE(HasFailure());
    const FolderRead read = readFolder(on.run);
    ASSERT_EQ(read.items.size(), 6u) << on.run.logText();
    EXPECT_EQ(read.reasons, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    // What each list has in common, whatever its source and even when it has no members: entry
    // type 1, the object type of a contact, and its name in Title as well as in DisplayName.
    for (const Written &w : read.items) {
        EXPECT_EQ(w.entryType, 1);
        EXPECT_EQ(w.objectType, ObjectContact);
        EXPECT_EQ(w.f.at("Title"), w.f.at("DisplayName"));
    }
    EXPECT_EQ(read.items[0].members,
              (std::vector<std::string>{"Ann Lee|ann@example.com|3", "Bo Chan|bo@example.com|3"}));
    // The bytes C8 E2 E0 ED of code page 1251 arrive as the same four Cyrillic letters in UTF-8,
    // two bytes each.
    EXPECT_EQ(read.items[1].members, std::vector<std::string>{"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD|ivan@example.com|3"});
    EXPECT_EQ(read.items[2].members, std::vector<std::string>{"J\xC3\xB6rg|joerg@example.com|3"});
    EXPECT_EQ(read.items[3].members, manyExpected);
    EXPECT_EQ(read.items[4].members,
              (std::vector<std::string>{"Member 0|m0@example.com|3", "Member 1|m1@example.com|3"}));
    EXPECT_EQ(on.run.logLinesStarting("QP Warning: list Damaged:").size(), 1u) << on.run.logText();
    EXPECT_TRUE(read.items[5].members.empty());
    // A list without members is still handed to the writer and reported with reason 0; the log
    // line is the one sign that nothing was found for it.
    EXPECT_TRUE(on.run.job.logHas("QP Info: cannot obtain list 1 for Empty"));
    EXPECT_TRUE(on.run.job.logHas("Updating edit flag for list: Large"));
    EXPECT_TRUE(on.run.logLinesStarting("QP Warning: cannot update edit flag").empty());
    // The work copy of the stream is gone.
    EXPECT_FALSE(std::filesystem::exists(on.run.job.workDir() + "groupdata.tmp"));
}

TEST(QpexhContactsReader, FixtureContactAndGroup) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    const std::string storePath = world.store("fixtures.mst");
    // The order of import is the order in the folder, so the contact is item 0 and the group item
    // 1 below.
    for (const char *name : {"hughbe-Sample_Contact", "hughbe-Contact_Group"}) {
        auto imported = world.mapisim(
            {"import-msg", storePath, "Contacts", qp::test::fixturesDir() + "/msg/mixed/" + name + ".msg"});
        ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    }
    world.profile("Outlook", storePath);
    ConnectorRun run;
    ASSERT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
    ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    const FolderRead read = readFolder(run);
    ASSERT_EQ(read.items.size(), 2u) << run.logText();
    const Written &contact = read.items[0];
    EXPECT_EQ(contact.entryType, 0);
    EXPECT_EQ(contact.f.at("FirstName"), "First");
    EXPECT_EQ(contact.f.at("DisplayName"), "Mr. First Middle Last I");
    const Written &group = read.items[1];
    EXPECT_EQ(group.entryType, 1);
    EXPECT_EQ(group.f.at("Title"), "Contact Group");
    // An address in parentheses stays part of the member's name here, unlike the "(E-mail)" ending
    // that ListMembers expects to be dropped.
    EXPECT_EQ(group.members, (std::vector<std::string>{"Contact Middle Last Suffix (email@gmail.com)|email@gmail.com|3",
                                                       "Display Name|email@domain.com|3"}));
}

// ruby-msg's contacts arrive with the fields their vCards hold, as
// python3-vobject reads them.
TEST(QpexhContactsReader, RubyMsgContactsEqualTheirCards) {
    QP_REQUIRE_FIXTURES();
    const std::string folder = qp::test::fixturesDir() + "/msg/ruby-msg/";
    // The first two messages share one card, which is therefore read twice, so that messages,
    // cards and items can be matched by the same index.
    const std::pair<const char *, const char *> pairs[] = {
        {"contact-plain.msg", "contact.vcf"},
        {"contact-unicode.msg", "contact.vcf"},
        {"Swetlana_Novikova.msg", "Swetlana_Novikova.vcf"},
    };
    MapiWorld world;
    const std::string storePath = world.store("ruby.mst");
    std::vector<std::string> cards;
    for (const auto &[message, card] : pairs) {
        auto imported = world.mapisim({"import-msg", storePath, "Contacts", folder + message});
        ASSERT_EQ(imported.exitCode, 0) << imported.errors;
        cards.push_back(folder + card);
    }
    world.profile("Outlook", storePath);
    // The script gets the cards in the order in which their messages were imported. It prints one
    // "field=value" line per field and an empty line after each card.
    std::vector<std::string> arguments{qp::test::python3(),
                                       qp::test::sourceDir() + "/connectors/mapi/tests/vcard_fields.py"};
    arguments.insert(arguments.end(), cards.begin(), cards.end());
    const auto printed = qp::test::runCommand(arguments);
    ASSERT_EQ(printed.exitCode, 0) << printed.errors;
    // Starts with one map and opens another at each empty line. Three cards thus give four maps,
    // the last of them empty, and it is removed after the loop.
    std::vector<std::map<std::string, std::string>> expected(1);
    std::istringstream in(printed.output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            expected.emplace_back();
            continue;
        }
        // The split is at the first equals sign, so a value may contain others, as a web address
        // can.
        const std::size_t equals = line.find('=');
        expected.back()[line.substr(0, equals)] = line.substr(equals + 1);
    }
    expected.pop_back();
    ASSERT_EQ(expected.size(), 3u);
    // vobject ends a vCard 2.1 TITLE at its unescaped comma; the card's own
    // line reads "(job title) Manager, bogus division".
    for (std::size_t i : {0u, 1u})
        expected[i]["Title"] = "(job title) Manager, bogus division";

    ConnectorRun run;
    ASSERT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
    ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    const FolderRead read = readFolder(run);
    ASSERT_EQ(read.items.size(), 3u) << run.logText();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(pairs[i].first);
        // Only the fields that the card holds are compared; what the reader delivers beyond them
        // does not matter. A field name that captureWrite does not collect makes at() throw.
        for (const auto &[field, value] : expected[i])
            EXPECT_EQ(read.items[i].f.at(field), value) << field;
    }
}

// An item that cannot be opened, and one whose body stream fails, are
// passed over with their lines and without a status; the rest is read.
TEST(QpexhContactsReader, ItemsThatCannotBeReadArePassedOver) {
    LoggedOn on(flowStore());
    ASSERT_FALSE(HasFailure());
    (void)on.run.folderTexts();
    // The folder's OpenEntry comes first, then one per item.
    const unsigned long opens = mapiCalls("OpenEntry");
    const unsigned long properties = mapiCalls("OpenProperty");
    // The second item ("List") fails to open; "Two" (the third) has its
    // body stream fail: its list-stream lookup opens nothing before it.
    ControlRules control(on.world, "fail OpenEntry MAPI_E_NOT_FOUND on " + std::to_string(opens + 3) + "\n" +
                                       "fail OpenProperty MAPI_E_NO_SUPPORT on " + std::to_string(properties + 2) +
                                       "\n");
    const FolderRead read = readFolder(on.run);
    EXPECT_EQ(read.names(), (std::vector<std::string>{"One", "Three"})) << on.run.logText();
    EXPECT_EQ(read.reasons, (std::vector<int>{0, 0}));
    // Items that could not be read are not counted, in contrast to duplicates and items left out
    // by choice, which are.
    EXPECT_EQ(read.itemsOut, 2);
    EXPECT_EQ(on.run.logLinesStarting("QP Info: error ").size(), 1u) << on.run.logText();
    // 258 is the low half of the error code: MAPI_E_NO_SUPPORT is 0x80040102, and 0x102 is 258.
    EXPECT_EQ(on.run.logLinesStarting("QP Info: Error 258 on OpenProperty (F)").size(), 1u) << on.run.logText();
}

// A list file: each line has 18 characters in front of its entry.
std::string galLine(const std::string &entry) { return "GAL EXPORT LINE 1 " + entry; }

TEST(QpexhGal, FileEntriesAndLookups) {
    qp::test::TempDir dir;
    const std::string path = dir.file("gal.txt");
    // The second line is shorter than the 18 characters in front of an entry and is dropped. The
    // third ends in CR LF, the fourth is far too long, and the last has no line end.
    qp::test::writeFile(path, galLine("Ann Lee;ann@example.com;/o=Ex/cn=ann") + "\n" + "too short line\n" +
                                  galLine("Bo Chan;bo@example.com") + "\r\n" + galLine(std::string(600, 'x')) + "\n" +
                                  galLine("Cy Dee;cy@example.com;") + "\n" + galLine("Last One;last@example.com;"));
    ConnectorRun run("/GAL^" + path);
    // Fills the switches from the parameter text. LoadGal needs nothing else here, so no logon
    // takes place.
    ReadSwitches(run.state);
    ASSERT_EQ(run.state.switches.gal, path);
    EXPECT_EQ(LoadGal(run.state), 0);
    // The long line is cut to 511 characters before its first 18 are removed, which leaves 493;
    // the rest of it does not turn up as another entry. The carriage return after Bo Chan's entry
    // is gone.
    const std::vector<std::string> expected{"Ann Lee;ann@example.com;/o=Ex/cn=ann", "Bo Chan;bo@example.com",
                                            std::string(511 - 18, 'x'), "Cy Dee;cy@example.com;",
                                            "Last One;last@example.com;"};
    EXPECT_EQ(run.state.session.galList, expected);

    struct Case {
        const char *name;
        std::string lookFor, address;
        int found;
        std::string after;
    };
    // The address is both input and output. An empty or a native one is replaced by the entry's
    // second field, while one that is already an Internet address stays and still counts as found.
    // Bo Chan's entry lacks the second semicolon and so is not found, although the name matches.
    const Case cases[] = {
        {"AnyCase", "ann lee", "", 1, "ann@example.com"},
        {"ReplacesANativeAddress", "CY DEE", "/o=Ex/cn=cy", 1, "cy@example.com"},
        {"NoSecondSemicolon", "Bo Chan", "", 0, ""},
        {"WholeNamesOnly", "Ann", "", 0, ""},
        {"AnAddressAlready", "Ann Lee", "kept@example.com", 1, "kept@example.com"},
        {"LastLineWithoutLineEnd", "last one", "", 1, "last@example.com"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string address = c.address;
        EXPECT_EQ(LookupGalAddress(run.state, c.lookFor, address), c.found);
        EXPECT_EQ(address, c.after);
    }

    // A missing file loads nothing and is no failure.
    run.state.switches.gal = dir.file("missing.txt");
    // The list still held the five entries of the first load, so this also shows that a load which
    // finds no file leaves no old entries behind.
    EXPECT_EQ(LoadGal(run.state), 0);
    EXPECT_TRUE(run.state.session.galList.empty());
}

TEST(QpexhGal, AtMostTenThousandEntries) {
    qp::test::TempDir dir;
    std::string text;
    // Writes 10,001 lines, numbered from 0. The first 10,000 are kept, so the last entry is number
    // 9999 and number 10000 is dropped.
    for (int i = 0; i <= 10000; ++i)
        text += galLine("Person " + std::to_string(i) + ";p" + std::to_string(i) + "@example.com;") + "\n";
    qp::test::writeFile(dir.file("gal.txt"), text);
    ConnectorRun run;
    run.state.switches.gal = dir.file("gal.txt");
    EXPECT_EQ(LoadGal(run.state), 0);
    ASSERT_EQ(run.state.session.galList.size(), kGalEntryLimit);
    EXPECT_EQ(run.state.session.galList.back(), "Person 9999;p9999@example.com;");
}

// A server mailbox whose server's address book holds `entries`.
struct ExchangeWorld {
    explicit ExchangeWorld(const std::string &galJson) {
        // The directory and the store file carry the names that the profile gets below as server
        // and mailbox. The directory has to exist before the store and the address list are
        // written into it.
        const std::string server = world.data.path() + "mapi-servers/SRV/";
        std::filesystem::create_directories(server);
        world.store("mapi-servers/SRV/ann.mst");
        qp::test::writeFile(server + "gal.json", galJson);
        auto added = world.mapisim({"profile", "add", "Exchange", "--server", "SRV", "--mailbox", "ann"});
        EXPECT_EQ(added.exitCode, 0) << added.errors;
    }
    MapiWorld world;
};

TEST(QpexhGal, AddressBookAtLogon) {
    std::string entries = R"([{"name": "Ann Lee", "smtp": "ann@example.com", "address": "/o=Ex/cn=ann"},)"
                          R"( {"name": "Bo Chan", "smtp": "", "address": "/o=Ex/cn=bo"})";
    // Two entries are there already, and i runs from 2 to 10000, which makes 10,001 in all, one
    // above the limit. As the number in a name equals the entry's position, the last one kept is
    // P9999.
    for (int i = 2; i <= 10000; ++i)
        entries += R"(, {"name": "P)" + std::to_string(i) + R"(", "smtp": "p@example.com", "address": "/o=Ex"})";
    ExchangeWorld exchange(entries + "]");
    {
        ConnectorRun run("/D51^/DEBUG");
        ASSERT_EQ(run.logon({"", "", "Exchange"}), LogonOk) << run.logText();
        // Each entry has the same form as a line of a list file: name, address to use and native
        // address, with semicolons between them. The logon alone fills the list; the test makes no
        // call to LoadGal.
        const std::vector<std::string> &list = run.state.session.galList;
        ASSERT_EQ(list.size(), kGalEntryLimit);
        EXPECT_EQ(list[0], "Ann Lee;ann@example.com;/o=Ex/cn=ann");
        EXPECT_EQ(list[1], "Bo Chan;/o=Ex/cn=bo;/o=Ex/cn=bo"); // no SMTP address: the native one
        EXPECT_EQ(list.back(), "P9999;p@example.com;/o=Ex");
        EXPECT_TRUE(run.job.logHas("debug: looking for pab: Global, found Global Address List|"));
        EXPECT_TRUE(run.logLinesStarting("QP Error: unable to load GAL").empty());
        (void)Logoff(run.state, 1);
        // The count is logged with its value from before the list was emptied, so Logoff has to
        // write the line first.
        EXPECT_TRUE(run.job.logHas("debug: nGals=10000"));
        EXPECT_TRUE(run.state.session.galList.empty());
    }
    {
        // No container of that name: the logon goes on without the list.
        ConnectorRun run("/D51^/GAL^Offline");
        // A list that cannot be loaded does not fail the logon; the log and the empty list are
        // what shows it.
        ASSERT_EQ(run.logon({"", "", "Exchange"}), LogonOk) << run.logText();
        EXPECT_TRUE(run.job.logHas("QP Error: unable to load GAL, error 4"));
        EXPECT_TRUE(run.state.session.galList.empty());
    }
    {
        ControlRules rules(exchange.world, "fail OpenAddressBook MAPI_E_NO_SUPPORT always\n");
        ConnectorRun run("/D51");
        ASSERT_EQ(run.logon({"", "", "Exchange"}), LogonOk) << run.logText();
        // When the address book itself cannot be opened there is a warning as well, followed by
        // the same error 4 as for an unknown container.
        EXPECT_TRUE(run.job.logHas("QP Warning: Unable to open address book"));
        EXPECT_TRUE(run.job.logHas("QP Error: unable to load GAL, error 4"));
    }
}

TEST(QpexhGal, SenderAndRecipientLookups) {
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("gal.txt"), galLine("Ann Lee;ann@example.com;/o=Ex/cn=ann") + "\n" +
                                                 galLine("Bo Chan;bo@example.com;/o=Ex/cn=bo") + "\n");
    // Both recipients have native addresses of type EX, but just Bo Chan is in the list. Cy Dee
    // shows that a failed lookup leaves the address as it was.
    const std::string exchangeRecipient =
        R"({"props": {"0x3001001F": "Bo Chan", "0x0C150003": 1, "0x3003001F": "/o=Ex/cn=bo", "0x3002001F": "EX"}})";
    const std::string unknownRecipient =
        R"({"props": {"0x3001001F": "Cy Dee", "0x0C150003": 2, "0x3003001F": "/o=Ex/cn=cy", "0x3002001F": "EX"}})";
    const std::string mail =
        R"({"folders": [{"path": "Inbox", "messages": [{"props": {"0x001A001F": "IPM.Note", "0x0037001F": "Hi",)"
        R"( "0x0C1A001F": "Ann Lee", "0x0C1F001F": "/o=Ex/cn=ann", "0x0C1E001F": "EX"},)"
        R"( "recipients": [)" +
        exchangeRecipient + ", " + unknownRecipient + "]}]}]}";
    // The same mail is read without and with the list, so the difference in the addresses can come
    // from the lookup alone.
    for (const bool lookUp : {false, true}) {
        SCOPED_TRACE(lookUp);
        MapiWorld world;
        const std::string storePath = world.store("outlook.mst", mail);
        world.profile("Outlook", storePath);
        // With /D51 the value of /GAL is a file here, where AddressBookAtLogon gives it the name
        // of a container.
        ConnectorRun run(lookUp ? "/D51^/GAL^" + dir.file("gal.txt") : "");
        ASSERT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
        ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
        EXPECT_EQ(run.state.session.galList.size(), lookUp ? 2u : 0u);
        const FolderRead read = readFolder(run, "Inbox");
        ASSERT_EQ(read.items.size(), 1u) << run.logText();
        EXPECT_EQ(read.items[0].senderAddress, lookUp ? "ann@example.com" : "/o=Ex/cn=ann");
        // Recipients are captured in the same way as list members. The recipient types 1 and 2 of
        // the message arrive as 3 and 11, whether or not an address was looked up.
        EXPECT_EQ(read.items[0].members,
                  (std::vector<std::string>{"Bo Chan|" + std::string(lookUp ? "bo@example.com" : "/o=Ex/cn=bo") + "|3",
                                            "Cy Dee|/o=Ex/cn=cy|11"}));
    }
}

} // namespace
} // namespace qp::exh::test
