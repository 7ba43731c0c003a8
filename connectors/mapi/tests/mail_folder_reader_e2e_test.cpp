// The mail folder reader on stand-in stores: every item of a folder as the
// writer receives it (header fields and their fallbacks, report texts, the
// meeting notice, categories and follow-up values, internet headers read
// whole and rewritten), and the folder's flow (the own-item selection,
// deletion, emptying, structure only, the item limit, a stop request, the
// writer's refusals, network errors, a date range, a folder that cannot be
// opened), with the contents table read 50 rows a query.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/mapi/mail_folder_reader.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_loader.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"
#include "tests/conformance/job_driver.h"
#include "tests/connectors/common/recording.h"

namespace qp::exh::test {
namespace {

// Builds a message store from JSON text, logs the connector on to it and reads one folder with two
// callbacks in the writer's place. LoggedOn prepares store, profile and session; readFolder finds
// the folder's number, runs ConvertFolder and returns what captureWrite and captureStatus noted.
// Both callbacks reach their data through the global capture pointer, which is set only while
// readFolder runs, so reads cannot be nested or run in parallel. Tests then compare written items,
// reason codes, counts, log lines and the number of MAPI calls.
constexpr int kExhRow = 6;
constexpr int kRecordingWriterRow = 48;

// What the writer received of one item.
struct Written {
    int number = 0;
    std::string subject, sender, address, messageId, categories, itemFile, followUpText, location;
    std::uint64_t date = 0, startDate = 0;
    int flagStatus = 0, followUp = 0, unread = 0, importance = 0, priority = 0, isPrivate = 0;
    std::vector<std::string> parts; // "name|kind"
    // Keyed by name, so of two parts with the same name only the later text is kept; parts lists
    // both.
    std::map<std::string, std::string> partText;
    std::vector<std::string> recipients;
};

struct Capture {
    std::string workDir;
    std::vector<Written> items;
    std::vector<int> reasons;
    std::map<std::string, int> answers; // subject -> WriteMsg result
    int stopAtReport = -1;              // the n-th report (from 0) asks to stop
};
// The callbacks are plain functions without a context argument, so this pointer is their only way
// to the current read. It points to a local of readFolder and is reset before that returns.
Capture *capture = nullptr;

// Copies everything out of the record during the call, because one record serves the whole folder
// and its texts do not outlast the item. The item is noted before the answer is looked up, so a
// refused item still appears among the written ones; only its reason tells the difference.
int captureWrite(MessageRecord *record, char *, char *, int number) {
    Written w;
    const ItemFields &f = record->Fields;
    w.number = number;
    w.subject = record::text(f.Subject);
    w.sender = record::text(f.SenderName);
    w.address = record::text(f.SenderAddress);
    w.messageId = record::text(f.MessageId);
    w.categories = record::text(f.Categories);
    w.itemFile = record::text(f.ItemFileName);
    w.followUpText = record::text(f.FollowUpText);
    w.location = record::text(f.Location);
    w.date = record::ticks(f.MessageDate);
    w.startDate = record::ticks(f.StartDate);
    w.flagStatus = f.FlagStatus;
    w.followUp = f.FollowUpStatus;
    w.unread = f.MsgUnRead;
    w.importance = f.Importance;
    w.priority = f.Priority;
    w.isPrivate = f.Private;
    for (int i = 0; i < f.RecipientCount; ++i)
        w.recipients.push_back(std::string(record::text(record->Recipients[i]->Address)));
    for (int i = 0; i < f.PartCount; ++i) {
        const PartRecord *part = record->Parts[i];
        const std::string name(record::text(part->Name));
        w.parts.push_back(name + "|" + std::to_string(part->Kind));
        // Part contents lie in files in the work folder, named by the record's message number and
        // the part's index, so they are read here while the item is current.
        w.partText[name] = qp::test::readFile(record::partFileName(capture->workDir, f.MessageNumber, i));
    }
    capture->items.push_back(w);
    const auto answer = capture->answers.find(w.subject);
    return answer == capture->answers.end() ? 0 : answer->second;
}

int captureStatus(MessageRecord *, char *, int reason, int *, int *, int *stop) {
    // The size is compared before this report is added, so 0 means the first report. With 1, the
    // second report asks to stop: two items have been written by then and ConvertFolder returns
    // 99. The default of -1 matches no size.
    if (capture->stopAtReport == static_cast<int>(capture->reasons.size()))
        *stop = 1;
    capture->reasons.push_back(reason);
    return 0;
}

struct FolderRead {
    int result = -1, itemsOut = -1, attachmentsOut = -1;
    std::vector<Written> items;
    std::vector<int> reasons;
};

struct ReadOptions {
    std::map<std::string, int> answers;
    int stopAtReport = -1;
    int itemLimit = ItemLimit;
};

// Reads the folder `path` of the logged-on run through ConvertFolder.
FolderRead readFolder(ConnectorRun &run, const std::string &path, const ReadOptions &options = {}) {
    // Folders are addressed by their position in this list. The match includes the " {QP:" that
    // follows the path, so "Inbox" does not match a longer path that begins with the same letters.
    // A path that is not found fails the expectation but the read still goes on with -1.
    const std::vector<std::string> texts = run.folderTexts();
    int number = -1;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].rfind(path + " {QP:", 0) == 0)
            number = static_cast<int>(i);
    EXPECT_GE(number, 0) << path;
    Capture captured;
    captured.workDir = run.job.workDir();
    captured.answers = options.answers;
    captured.stopAtReport = options.stopAtReport;
    capture = &captured;
    auto record = std::make_unique<MessageRecord>();
    com_ResetObject(record.get());
    (void)InitRead(run.state, record.get(), options.itemLimit);
    // The request takes writable char pointers, so the texts are local copies that live until
    // ConvertFolder has returned.
    std::string workDir = captured.workDir;
    char writeText[] = "";
    char filter[] = "";
    // Both counts start at -1, so an expected 0 proves that the reader set it, even for a folder
    // it could not open.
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
    // The results survive this because Capture owns copies of all texts and holds no pointer into
    // the record.
    com_Deallocate_All(record.get(), workDir.c_str());
    out.items = captured.items;
    out.reasons = captured.reasons;
    capture = nullptr;
    return out;
}

std::vector<std::string> subjectsOf(const FolderRead &read) {
    std::vector<std::string> subjects;
    for (const Written &w : read.items)
        subjects.push_back(w.subject);
    return subjects;
}

// extra is pasted in as it stands after the props object, so it must start with its own comma, as
// in ', "recipients": [...]'.
std::string message(const std::string &props, const std::string &extra = "") {
    return "{\"props\": {" + props + "}" + extra + "}";
}

std::string mailProps(const std::string &subject, const std::string &date, const std::string &more = "") {
    // A tag holds the property number in its upper four digits and the type in its lower four:
    // 001F is Unicode text, 0040 a time, 0003 a 32-bit number and 001E 8-bit text. The subject is
    // not escaped, so a quote or backslash in it has to arrive already escaped for JSON.
    return "\"0x001A001F\": \"IPM.Note\", \"0x0037001F\": \"" + subject + "\", \"0x0E060040\": \"" + date + "\"" +
           (more.empty() ? "" : ", " + more);
}

std::string folderOf(const std::string &path, const std::vector<std::string> &messages) {
    std::string json = "{\"path\": \"" + path + "\", \"messages\": [";
    for (std::size_t i = 0; i < messages.size(); ++i)
        json += (i ? ", " : "") + messages[i];
    return json + "]}";
}

// A job from this connector to the recording writer (or, with `target`
// 6, to a second instance of this one), logged on to a store made from
// `description`. The engine's systems are the job's, so every record the
// reader clears carries them.
struct LoggedOn {
    explicit LoggedOn(const std::string &description, const std::string &parameters = "",
                      int target = kRecordingWriterRow)
        : storePath(world.store("outlook.mst", description)), run((world.profile("Outlook", storePath), parameters)) {
        // A constructor cannot use ASSERT, since that returns a value-less return out of a test
        // function, so failures are only noted here. Tests call ASSERT_FALSE(HasFailure()) right
        // after building this object to stop before they use a session that is not logged on.
        EXPECT_EQ(com_LoadLibraries(kExhRow, target), 0);
        EXPECT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    }
    // The order of these members matters. The world makes the store file, its path goes into the
    // profile, and the comma expression in the initializer of run registers that profile before
    // the ConnectorRun is built.
    MapiWorld world;
    std::string storePath;
    ConnectorRun run;
};

std::string description(const std::vector<std::string> &folders) {
    std::string json = "{\"folders\": [";
    for (std::size_t i = 0; i < folders.size(); ++i)
        json += (i ? ", " : "") + folders[i];
    return json + "]}";
}

std::uint64_t ticksOf(int year, int month, int day, int hour) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    FILETIME ft{};
    EXPECT_TRUE(platform::systemTimeToFileTime(st, &ft));
    return record::ticks(ft);
}

// The creation time the store gave its `index`-th Inbox message.
std::uint64_t oneValueTicks(ExhState &state, StoreMessages &store, std::size_t index) {
    com::ComPtr<mapi::IMessage> m = store.message(index);
    mapi::SPropValue *value = nullptr;
    if (!m || state.mapi.HrGetOneProp(m.get(), mapi::PR_CREATION_TIME, &value) != com::S_OK || !value)
        return 0;
    // The time is copied before the buffer that holds it is freed. A missing message or property
    // gives 0.
    const std::uint64_t ticks = record::ticks(value->Value.ft);
    state.mapi.MAPIFreeBuffer(value);
    return ticks;
}

TEST(QpexhMailReader, HeaderFieldsAndTheirFallbacks) {
    const std::string keywords =
        R"(, "named": [{"set": "{00020329-0000-0000-C000-000000000046}", "name": "Keywords",)"
        R"( "tag": "0x101F", "value": ["Blue", "Green"]},)"
        R"( {"set": "{00062008-0000-0000-C000-000000000046}", "id": "0x8530", "tag": "0x001F",)"
        R"( "value": "Follow up"}])";
    // The first item carries every field. The second lacks a delivery time, has a control
    // character in its subject and names different people as sender and represented sender. The
    // third has no subject and only a represented sender.
    LoggedOn on(description({folderOf(
        "Inbox",
        {message(
             mailProps("Plain", "2024-03-01 10:00:00",
                       "\"0x0C1A001F\": \"Ann Lee\", \"0x0042001F\": \"Ann Lee\", \"0x0C1F001F\": \"ann@example.org\","
                       " \"0x10900003\": 2, \"0x10950003\": 6, \"0x0E070003\": 1, \"0x00170003\": 2,"
                       " \"0x00260003\": 1, \"0x00360003\": 2, \"0x1035001F\": \"<id@x> trailing\""),
             keywords),
         message("\"0x001A001F\": \"IPM.Note\", \"0x0037001F\": \"No\\u0001delivery\", \"0x0C1A001F\": \"Bob\","
                 " \"0x0042001F\": \"Boss\", \"0x10900003\": 1"),
         message(
             "\"0x001A001F\": \"IPM.Note\", \"0x0E060040\": \"2024-03-02 10:00:00\", \"0x0042001F\": \"Only Rep\"")})}));
    ASSERT_FALSE(HasFailure());
    StoreMessages store(on.run.state, on.storePath);
    ASSERT_EQ(store.count(), 3u);
    const auto created = oneValueTicks(on.run.state, store, 1);
    const FolderRead read = readFolder(on.run, "Inbox");
    ASSERT_EQ(read.items.size(), 3u) << on.run.logText();
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.itemsOut, 3);
    EXPECT_EQ(read.reasons, (std::vector<int>{0, 0, 0}));

    const Written &plain = read.items[0];
    EXPECT_EQ(plain.number, 1);
    EXPECT_EQ(plain.sender, "Ann Lee");
    EXPECT_EQ(plain.address, "ann@example.org");
    EXPECT_EQ(plain.date, ticksOf(2024, 3, 1, 10));
    // Every category is followed by a semicolon, the last one too.
    EXPECT_EQ(plain.categories, "Blue;Green;");
    EXPECT_EQ(plain.followUpText, "Follow up");
    EXPECT_EQ(plain.flagStatus, 2);
    EXPECT_EQ(plain.followUp, 1); // flagged, to another system
    // The first item's message flags have the read bit set. The second has no flags property at
    // all and counts as unread.
    EXPECT_EQ(plain.unread, 0);
    EXPECT_EQ(plain.importance, 2);
    // The stored priority 1 arrives as 2, and the second item, which has none, arrives as 1: the
    // writer's scale is one higher than MAPI's.
    EXPECT_EQ(plain.priority, 2);
    EXPECT_EQ(plain.isPrivate, 1);
    // Text after the closing bracket is dropped; an item without the property gets the fixed text
    // "No Message ID" instead.
    EXPECT_EQ(plain.messageId, "<id@x>");

    const Written &noDelivery = read.items[1];
    EXPECT_EQ(noDelivery.number, 2);
    EXPECT_EQ(noDelivery.subject, "Nodelivery");
    // Both names are joined only when they differ. The first item has the same name in both
    // properties and shows it once, and the third shows its represented sender alone.
    EXPECT_EQ(noDelivery.sender, "Bob (on behalf of Boss)");
    EXPECT_EQ(noDelivery.date, created) << "the creation time, after an item that had a delivery time";
    // Between different systems the flag status is mapped, not copied: 2 (flagged) becomes 1, 1
    // (completed) becomes 3, and an item without the property gets 2.
    EXPECT_EQ(noDelivery.followUp, 3);
    EXPECT_EQ(noDelivery.unread, 1);
    EXPECT_EQ(noDelivery.messageId, "No Message ID");
    EXPECT_EQ(noDelivery.importance, 1);
    EXPECT_EQ(noDelivery.priority, 1);

    const Written &bare = read.items[2];
    EXPECT_EQ(bare.subject, "(no subject found)");
    EXPECT_EQ(bare.sender, "Only Rep");
    EXPECT_EQ(bare.followUp, 2);
    EXPECT_EQ(bare.categories, "");
}

// Items: January, March (the system's own), June, and one without a
// delivery time.
std::string flowStore() {
    return description({folderOf(
        "Inbox", {message(mailProps("One", "2024-01-10 10:00:00")),
                  message(mailProps("Two", "2024-03-01 10:00:00", "\"0x3004001F\": \"" MigratedMarkerComment "\"")),
                  message(mailProps("Three", "2024-06-01 10:00:00")),
                  message("\"0x001A001F\": \"IPM.Note\", \"0x0037001F\": \"Four\"")})});
}

// Each row runs on a new store, because some switches change it. The reasons tell what became of
// each listed item: 0 written, 3 left out by the own-item selection, 4 by the skip list, and 6
// deleted, too small or refused. Items after a limit or a stop get no report at all, so the list
// of reasons is then shorter than the folder.
TEST(QpexhMailReader, FlowTable) {
    struct Case {
        const char *name;
        std::string parameters;
        std::vector<std::string> written;
        std::vector<int> reasons;
        int itemsOut, result;
        // Rows that end early take these defaults: no limit of their own, no stop request and no
        // refusal.
        int itemLimit = ItemLimit, stopAtReport = -1, refusal = 0; // refusal: the answer for "Two"
    };
    const std::vector<std::string> all{"One", "Two", "Three", "Four"};
    // The skip list is tested on the whole listing line, which begins with
    // "Outlook Subject: ".
    qp::test::TempDir lists;
    // The listing lines of "Two" and "Three" begin with this text and those of "One" and "Four" do
    // not, which gives the reasons 0, 4, 4, 0.
    qp::test::writeFile(lists.file("skipsubs.txt"), "Outlook Subject: T\n");
    // itemsOut is not simply the number of successful writes. With /DELETEMSG it is 1, the deleted
    // item, although three others were written. An item refused with 1234 still counts, giving 4,
    // and the folder goes on; 1235 also gives reason 6 but ends the folder with 99 after two
    // items.
    const std::vector<Case> cases{
        {"EveryItem", "", all, {0, 0, 0, 0}, 4, 0},
        {"OwnItemsOnly", "/VIAQP^YES", {"Two"}, {3, 0, 3, 3}, 1, 0},
        {"OwnItemsLeftOut", "/VIAQP^NO", {"One", "Three", "Four"}, {0, 3, 0, 0}, 3, 0},
        {"DeleteOwnItems", "/DELETEMSG", {"One", "Three", "Four"}, {0, 6, 0, 0}, 1, 0},
        {"StructureOnly", "/D114", {}, {}, 0, 0},
        {"BelowTheMinimumSize", "/MINMSGSIZE^1000", {}, {6, 6, 6, 6}, 0, 0},
        {"ItemLimitOne", "", {"One"}, {0}, 1, 0, 1},
        {"StopRequest", "", {"One", "Two"}, {0, 0}, 2, 99, ItemLimit, 1},
        {"ItemRefused", "", all, {0, 6, 0, 0}, 4, 0, ItemLimit, -1, 1234},
        {"TargetStops", "", {"One", "Two"}, {0, 6}, 2, 99, ItemLimit, -1, 1235},
        {"SkippedSubjectOnTheListingLine",
         "/LSUB^/SKIPSUBS^" + lists.file("skipsubs.txt"),
         {"One", "Four"},
         {0, 4, 4, 0},
         2,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoggedOn on(flowStore(), c.parameters);
        ASSERT_FALSE(HasFailure());
        ReadOptions options;
        options.itemLimit = c.itemLimit;
        options.stopAtReport = c.stopAtReport;
        if (c.refusal)
            options.answers["Two"] = c.refusal;
        const FolderRead read = readFolder(on.run, "Inbox", options);
        EXPECT_EQ(subjectsOf(read), c.written) << on.run.logText();
        EXPECT_EQ(read.reasons, c.reasons);
        EXPECT_EQ(read.itemsOut, c.itemsOut);
        EXPECT_EQ(read.attachmentsOut, 0);
        EXPECT_EQ(read.result, c.result);
        // Ending early through a limit, a stop request or the target's refusal is not a failure of
        // the folder, so even the rows with result 99 must log no warning.
        EXPECT_EQ(on.run.logLinesStarting("QP Warning: return from ConvertFolder"), std::vector<std::string>{});
    }
}

TEST(QpexhMailReader, DeleteAndEmptyChangeTheStore) {
    {
        LoggedOn on(flowStore(), "/DELETEMSG");
        ASSERT_FALSE(HasFailure());
        (void)readFolder(on.run, "Inbox");
        EXPECT_EQ(on.run.logLinesStarting("Entries Deleted: "), std::vector<std::string>{"Entries Deleted: 1"});
        // The store is opened again after the read, so the count shows what is really left: four
        // items less the one that carries the marker comment.
        StoreMessages store(on.run.state, on.storePath);
        EXPECT_EQ(store.count(), 3u);
    }
    {
        LoggedOn on(flowStore(), "/EMPTYFOLDER");
        ASSERT_FALSE(HasFailure());
        const FolderRead read = readFolder(on.run, "Inbox");
        EXPECT_TRUE(read.items.empty());
        EXPECT_EQ(on.run.logLinesStarting("Folder Inbox emptied").size(), 1u);
        StoreMessages store(on.run.state, on.storePath);
        EXPECT_EQ(store.count(), 0u);
    }
}

// /D294: the recipients of the listed domains, whatever their case, are
// appended to the users file as the folder is read; others are not.
TEST(QpexhMailReader, DomainListCollectsTheRecipientsOfItsDomains) {
    auto recipient = [](const std::string &name, const std::string &address) {
        return R"({"props": {"0x3001001F": ")" + name + R"(", "0x3003001F": ")" + address +
               R"(", "0x3002001F": "SMTP", "0x0C150003": 1}})";
    };
    const std::string recipients = R"(, "recipients": [)" + recipient("Bob", "bob@Example.com") + ", " +
                                   recipient("Cy", "cy@other.example") + ", " + recipient("Di", "di@b.example") + "]";
    MapiWorld world;
    // The list must be there before the logon, which is why this test builds the world and the run
    // itself and does not use LoggedOn. One line is a bare domain and the other starts with "@";
    // both forms have to match.
    qp::test::writeFile(world.data.file("pstdomains.txt"), "example.com\n@b.example\n");
    world.profile(
        "Outlook",
        world.store("outlook.mst",
                    description({folderOf("Inbox", {message(mailProps("Listed", "2024-03-01 10:00:00"), recipients),
                                                    message(mailProps("None", "2024-03-02 10:00:00"))})})));
    ConnectorRun run("/D294");
    ASSERT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
    ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    const FolderRead read = readFolder(run, "Inbox");
    ASSERT_EQ(read.items.size(), 2u) << run.logText();
    ASSERT_TRUE(run.state.session.usersFile);
    std::fflush(run.state.session.usersFile.get());
    EXPECT_EQ(qp::test::readFile(world.data.file("pstusers_unsorted.txt")), "bob@Example.com\r\ndi@b.example\r\n");
}

TEST(QpexhMailReader, RerunWithDuplicateTestGivesOnlyDuplicates) {
    LoggedOn on(flowStore(), "/DEDUP");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(readFolder(on.run, "Inbox").reasons, (std::vector<int>{0, 0, 0, 0}));
    // Same session, second read: the items seen the first time are remembered although readFolder
    // calls InitRead again with a new record. Even "Four", which has no delivery time, is
    // recognized.
    const FolderRead again = readFolder(on.run, "Inbox");
    EXPECT_EQ(again.reasons, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_TRUE(again.items.empty());
}

TEST(QpexhMailReader, NetworkErrorsCountOverTheFolder) {
    // The waits between attempts run on this clock, so the test does not really sleep and can
    // measure them exactly.
    platform::ManualClock clock;
    platform::setClock(&clock);
    LoggedOn on(flowStore());
    ASSERT_FALSE(HasFailure());
    (void)on.run.folderTexts();
    // The folder's OpenEntry comes first, then one per item; the first
    // attempt at each item fails once.
    const unsigned long base = mapiCalls("OpenEntry");
    std::string rules;
    for (unsigned long call : {base + 2, base + 4, base + 6, base + 8})
        rules += "fail OpenEntry MAPI_E_NETWORK_ERROR on " + std::to_string(call) + "\n";
    ControlRules control(on.world, rules);
    const FolderRead read = readFolder(on.run, "Inbox");
    platform::setClock(nullptr);
    EXPECT_EQ(subjectsOf(read), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(read.reasons, (std::vector<int>{0, 0, 0, 6})) << on.run.logText();
    EXPECT_EQ(read.itemsOut, 3);
    EXPECT_EQ(read.result, 0);
    // Three waits for four errors: the last error ends the folder without another wait.
    EXPECT_EQ(clock.monotonicMilliseconds(), 3u * kNetworkRetryMilliseconds);
    // 2147746069 is MAPI_E_NETWORK_ERROR, 0x80040115, printed as an unsigned decimal.
    EXPECT_EQ(on.run.logLinesStarting("QP Warning: unable to open message, error 2147746069").size(), 4u);
    EXPECT_FALSE(on.run.job.logLineStarting("QP Warning: return from ConvertFolder: 6, hret=").empty());
}

TEST(QpexhMailReader, FailuresOfOneItemAndOfTheFolder) {
    LoggedOn on(flowStore());
    ASSERT_FALSE(HasFailure());
    (void)on.run.folderTexts();
    {
        // The second item cannot be opened: reason 6, the folder goes on.
        const unsigned long base = mapiCalls("OpenEntry");
        // base + 1 is the folder and base + 2 the first item, so base + 3 is "Two". E_FAIL is not
        // a network error and is not tried again; otherwise the second attempt would succeed and
        // the item would be written.
        ControlRules control(on.world, "fail OpenEntry E_FAIL on " + std::to_string(base + 3) + "\n");
        const FolderRead read = readFolder(on.run, "Inbox");
        EXPECT_EQ(subjectsOf(read), (std::vector<std::string>{"One", "Three", "Four"}));
        EXPECT_EQ(read.reasons, (std::vector<int>{0, 6, 0, 0}));
    }
    {
        // The folder cannot be opened: it ends with its line, counts 0.
        const unsigned long base = mapiCalls("OpenEntry");
        ControlRules control(on.world, "fail OpenEntry E_FAIL on " + std::to_string(base + 1) + "\n");
        const FolderRead read = readFolder(on.run, "Inbox");
        EXPECT_TRUE(read.items.empty());
        EXPECT_EQ(read.itemsOut, 0);
        // The result stays 0 when the folder cannot be opened; the failure shows only in the log,
        // where 2147500037 is E_FAIL, 0x80004005.
        EXPECT_EQ(read.result, 0);
        EXPECT_FALSE(on.run.job.logLineStarting("QP Warning: OpenEntry failure: 2147500037, snum=0").empty());
        EXPECT_FALSE(on.run.job.logLineStarting("QP Warning: return from ConvertFolder: 2, hret=").empty());
    }
}

TEST(QpexhMailReader, ReadsFiftyRowsAQuery) {
    std::vector<std::string> messages;
    // 120 is no multiple of 50, so the third batch is a short one. The reader does not take that
    // as the end of the table but asks once more and stops at the empty batch.
    for (int i = 0; i < 120; ++i)
        messages.push_back(message(mailProps("m" + std::to_string(i), "2024-01-10 10:00:00")));
    LoggedOn on(description({folderOf("Inbox", messages)}));
    ASSERT_FALSE(HasFailure());
    (void)on.run.folderTexts();
    const unsigned long queries = mapiCalls("QueryRows"), opens = mapiCalls("OpenEntry");
    const FolderRead read = readFolder(on.run, "Inbox");
    EXPECT_EQ(read.itemsOut, 120);
    // The contents table: 50, 50, 20 and the empty batch; each message's
    // recipient table one more.
    EXPECT_EQ(mapiCalls("QueryRows") - queries, 4u + 120u);
    EXPECT_EQ(mapiCalls("OpenEntry") - opens, 121u); // the folder and each message once
}

std::string headerText(std::size_t size) {
    // Builds a header block of exactly size bytes, then a blank line and a body, 26 bytes more:
    // headerText(16000) is 16,026 bytes long. Content-Type stands directly before From because the
    // expected text is made by cutting out what lies between them.
    std::string text = "Received: from a.example.org\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"b\"\r\n"
                       "From: \"Ann Lee\" <ann@example.org>\r\nSubject: s\r\n";
    for (int n = 0; text.size() + 40 < size; ++n) {
        std::string line = "X-Filler-" + std::to_string(n) + ": ";
        // The last filler line is shortened so that two bytes remain for the final line end. The
        // loop runs only with more than 40 bytes left and the line's name takes 12 to 14 of them
        // here, so the unsigned subtraction cannot wrap.
        line.append(size - text.size() - line.size() - 4 < 60 ? size - text.size() - line.size() - 4 : 60, 'f');
        text += line + "\r\n";
    }
    while (text.size() + 2 < size)
        text += "X";
    text += "\r\n";
    return text + "\r\nbody after the headers\r\n";
}

std::string jsonEscaped(const std::string &text) {
    std::string out;
    // Only the characters that headerText produces are handled; other control characters would go
    // into the JSON unescaped.
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

TEST(QpexhMailReader, InternetHeadersReadWholeAndRewritten) {
    const std::string shortHeaders = headerText(16000);
    // With the body this is 40,026 bytes, so after two full reads of 16,384 a third brings the
    // last 7,258.
    const std::string longHeaders = headerText(40000);
    ASSERT_LE(shortHeaders.size(), 16384u);
    LoggedOn on(description({folderOf(
        "Inbox", {message(mailProps("Short", "2024-01-10 10:00:00",
                                    "\"0x0C1F001F\": \"/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ANN\", \"0x007D001E\": \"" +
                                        jsonEscaped(shortHeaders) + "\"")),
                  message(mailProps("Long", "2024-01-11 10:00:00",
                                    "\"0x0C1F001F\": \"ann@example.org\", \"0x007D001E\": \"" +
                                        jsonEscaped(longHeaders) + "\""))})}));
    ASSERT_FALSE(HasFailure());
    (void)on.run.folderTexts();
    const unsigned long reads = mapiCalls("Read");
    const FolderRead read = readFolder(on.run, "Inbox");
    ASSERT_EQ(read.items.size(), 2u) << on.run.logText();
    // One read for the short headers; 16,384, 16,384 and the rest for the
    // long ones.
    EXPECT_EQ(mapiCalls("Read") - reads, 4u);
    // Computes the expected part: everything up to the first blank line, without Content-Type and
    // its folded boundary line. The search for "From:" does not stop at "Received: from", which is
    // in lower case and has no colon.
    auto kept = [](const std::string &headers) {
        std::string out = headers.substr(0, headers.find("\r\n\r\n") + 2);
        const std::size_t from = out.find("Content-Type");
        out.erase(from, out.find("From:") - from);
        return out;
    };
    const Written &shortOne = read.items[0];
    EXPECT_EQ(shortOne.address, "ann@example.org"); // from the headers for an Exchange sender
    EXPECT_EQ(shortOne.partText.at("Internet Headers.txt"), kept(shortHeaders));
    EXPECT_NE(std::find(shortOne.parts.begin(), shortOne.parts.end(), "Internet Headers.txt|11"), shortOne.parts.end());
    EXPECT_EQ(read.items[1].partText.at("Internet Headers.txt"), kept(longHeaders));
}

TEST(QpexhMailReader, ReportsAndMeetingRequests) {
    // The three named properties are the appointment's start, end and location; the test finds the
    // start and the location again in the item's own fields as well as the location in the notice.
    const std::string meetingNamed =
        R"(, "named": [{"set": "{00062002-0000-0000-C000-000000000046}", "id": "0x820D", "tag": "0x0040",)"
        R"( "value": "2024-03-05 09:00:00"}, {"set": "{00062002-0000-0000-C000-000000000046}", "id": "0x820E",)"
        R"( "tag": "0x0040", "value": "2024-03-05 10:00:00"}, {"set": "{00062002-0000-0000-C000-000000000046}",)"
        R"( "id": "0x8208", "tag": "0x001F", "value": "Room 1"}])";
    LoggedOn on(description({folderOf(
        "Inbox", {message("\"0x001A001F\": \"REPORT.IPM.Note.DR\", \"0x0037001F\": \"Delivered\", "
                          "\"0x0049001F\": \"Budget\", \"0x0074001F\": \"Ann; Bob\", \"0x1000001F\": \"Done.\""),
                  message("\"0x001A001F\": \"REPORT.IPM.Note.IPNNRN\", \"0x0037001F\": \"Not read\", "
                          "\"0x00320040\": \"2024-03-05 09:00:00\""),
                  message("\"0x001A001F\": \"REPORT.IPM.Note.Other\", \"0x0037001F\": \"Unknown kind\""),
                  message("\"0x001A001F\": \"IPM.Schedule.Meeting.Request\", \"0x0037001F\": \"Invite\", "
                          "\"0x1000001F\": \"Join us\"",
                          meetingNamed)})}));
    ASSERT_FALSE(HasFailure());
    const FolderRead read = readFolder(on.run, "Inbox");
    ASSERT_EQ(read.items.size(), 4u) << on.run.logText();
    const std::string delivered = read.items[0].partText.at("Message Text");
    EXPECT_NE(delivered.find("Done."), std::string::npos) << delivered;
    EXPECT_NE(delivered.find("The following message was delivered:\r\n\r\n"), std::string::npos) << delivered;
    EXPECT_NE(delivered.find("Subject: Budget\r\n"), std::string::npos);
    EXPECT_NE(delivered.find("To: Ann; Bob\r\n"), std::string::npos);
    // The report's own text and the details of the original message are joined in one part, so
    // there is no second text part.
    EXPECT_EQ(read.items[0].parts, std::vector<std::string>{"Message Text|1"});
    const std::string notRead = read.items[1].partText.at("Message Text");
    EXPECT_NE(notRead.find("The following message was NOT read at "), std::string::npos) << notRead;
    EXPECT_EQ(notRead.find("(No date found)"), std::string::npos);
    // The original subject is missing here, and the report's own subject, "Not read", must not be
    // put in its place.
    EXPECT_NE(notRead.find("Subject: <Unknown>"), std::string::npos);
    // The class is logged in upper case. An unknown report kind is only warned about, and the item
    // is still written as the third of four.
    EXPECT_FALSE(on.run.job.logLineStarting("QP Warning: Unknown message class: REPORT.IPM.NOTE.OTHER").empty());
    const Written &invite = read.items[3];
    const std::string notice = invite.partText.at("Message Text");
    EXPECT_EQ(notice.rfind("Dear User:", 0), 0u) << notice;
    EXPECT_NE(notice.find("Location: Room 1\r\n"), std::string::npos);
    EXPECT_NE(notice.find("Original Message:\r\n\r\nJoin us"), std::string::npos) << notice;
    EXPECT_EQ(invite.location, "Room 1");
    EXPECT_EQ(invite.startDate, ticksOf(2024, 3, 5, 9));
}

// A whole job through the engine into the recording writer: the engine's
// date range restricts the listing (items without a delivery time are not
// listed) and its date test passes the rest.
TEST(QpexhMailReader, JobWithDateRangeIntoTheRecordingWriter) {
    MapiWorld world;
    world.profile("Outlook", world.store("outlook.mst", flowStore()));
    world.registerMailClient();
    qp::test::TempDir out;
    // Of the four items only "Two", dated March 1, lies between February 1 and April 1. The others
    // are kept out of the listing itself, so the folder reports a single reason and not one for
    // each item left out.
    qp::test::EngineJob job("/MSGDATE^2/1/2024-4/1/2024");
    conformance::DataTypeRun run;
    run.source = kExhRow;
    run.target = kRecordingWriterRow;
    run.sourceLogon = {"", "", "Outlook", "", "OUTLOOK", 0};
    run.targetLogon = {"", "", out.path(), "", "TEST", 0};
    run.workDir = job.workDir();
    run.maxDList = 5000;
    const conformance::DataTypeOutcome outcome = conformance::runDataType(run);
    std::string log;
    for (const std::string &line : job.logLines())
        log += line + "\n";
    ASSERT_EQ(outcome.sourceLogon, LogonOk) << log;
    const testconnector::Recording recording = testconnector::readRecording(out.file("recording.txt"));
    std::vector<std::string> inbox;
    // The recording covers every folder of the store, so the items are narrowed down to the Inbox.
    for (const testconnector::RecordedItem &item : recording.items)
        if (item.folder == "Inbox")
            inbox.push_back(item.field("Subject"));
    EXPECT_EQ(inbox, std::vector<std::string>{"Two"});
    for (const conformance::FolderOutcome &folder : outcome.folders)
        if (folder.path == "Inbox") {
            EXPECT_EQ(conformance::reasonsOf(folder), std::vector<int>{0});
            EXPECT_EQ(folder.itemsOut, 1);
            EXPECT_EQ(folder.result, 0);
        }
}

// An attachment to detach into a folder that cannot be written ends the
// folder, and every later folder of the job is passed over with its line.
TEST(QpexhMailReader, UnwritableDetachFolderSkipsLaterFolders) {
    // The length is 8 + 7984 + 4 = 7996 characters, a multiple of four as base64 text needs, and
    // the content is large enough to pass the /MAXATTACHSIZE^1 limit, so the attachment has to be
    // detached.
    const std::string data = "eHh4eHh4" + std::string(7992 / 4 * 4 - 8, 'e') + "eHh4";
    qp::test::TempDir blocked;
    std::filesystem::create_directories(blocked.file("detach"));
    LoggedOn on(description({folderOf("Inbox", {message(mailProps("Big", "2024-01-10 10:00:00"),
                                                        ", \"attachments\": [{\"props\": {\"0x37050003\": 1, "
                                                        "\"0x3707001F\": \"big.bin\"}, \"data\": \"" +
                                                            data + "\"}]"),
                                                message(mailProps("After", "2024-01-11 10:00:00"))}),
                             folderOf("Later", {message(mailProps("Other", "2024-01-12 10:00:00"))})}),
                "/DETACH^" + blocked.file("detach") + "^/MAXATTACHSIZE^1");
    ASSERT_FALSE(HasFailure());
    // The folder goes after the job checked it; a file takes its place.
    std::filesystem::remove_all(blocked.file("detach"));
    qp::test::writeFile(blocked.file("detach"), "a file, not a folder");
    const FolderRead first = readFolder(on.run, "Inbox");
    // One reason for two items: the failed detach ends the folder before "After" is looked at.
    EXPECT_EQ(first.reasons, std::vector<int>{6}) << on.run.logText();
    EXPECT_TRUE(first.items.empty());
    // The fatal error is kept in the session's state and not in the record, so it still holds for
    // this second call, which skips the folder yet returns 0.
    const FolderRead later = readFolder(on.run, "Later");
    EXPECT_TRUE(later.items.empty());
    EXPECT_EQ(later.result, 0);
    EXPECT_EQ(on.run.logLinesStarting("QP Info: skipping folder due to previous fatal error").size(), 1u);
}

TEST(QpexhMailReader, FollowUpStatusBetweenTwoStoresKeepsRawValues) {
    // The engine loads the second instance as system 35.
    LoggedOn on(description({folderOf("Inbox", {message(mailProps("Flagged", "2024-01-10 10:00:00",
                                                                  "\"0x10900003\": 2, \"0x10950003\": 6"))})}),
                "", kExhRow);
    ASSERT_FALSE(HasFailure());
    const FolderRead read = readFolder(on.run, "Inbox");
    ASSERT_EQ(read.items.size(), 1u);
    // The flag status goes into the upper 16 bits and the icon value into the lower: 2 * 65536 + 6
    // = 131078. The same stored values gave 1 in the header field test, where the target was
    // another system.
    EXPECT_EQ(read.items[0].followUp, 2 * 65536 + 6);
}

TEST(QpexhMailReader, EntryIdFileBothLineForms) {
    LoggedOn first(flowStore());
    ASSERT_FALSE(HasFailure());
    StoreMessages store(first.run.state, first.storePath);
    ASSERT_EQ(store.count(), 4u);
    auto hex = [](const std::string &bytes) {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        // unsigned char keeps the shifted value between 0 and 15; a negative char would index
        // before the digits.
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    const std::string list = first.world.data.file("ids.txt");
    // One line gives an ID with a file name, then comes an empty line that must be ignored, then
    // an ID alone, whose file name is made from the ID and ".msg".
    qp::test::writeFile(list, hex(store.entryId(0)) + ", first.msg\n\n" + hex(store.entryId(2)) + "\n");
    // The second run logs on to the same store while first is still alive, since first.world owns
    // the store, the profile and the list file.
    ConnectorRun run("/EID^" + list);
    ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText();
    const FolderRead read = readFolder(run, "Inbox");
    EXPECT_EQ(subjectsOf(read), (std::vector<std::string>{"One", "Three"})) << run.logText();
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0].itemFile, "first.msg");
    EXPECT_EQ(read.items[1].itemFile, hex(store.entryId(2)) + ".msg");
    // Items from an ID list are numbered from 0, while an ordinary folder read starts at 1.
    EXPECT_EQ(read.items[0].number, 0);
    EXPECT_EQ(read.items[1].number, 1);
    EXPECT_EQ(read.itemsOut, 2);
}

} // namespace
} // namespace qp::exh::test
