// GOOGLE to Transport File through qpcmd against the fake Google service:
// an account of generated messages in three labels (one of 250 over three
// list pages, read in batches of 50) and of the shared MIME fixtures'
// messages is archived; check_trf.py reads the file back, every label
// holds its messages with their marks, and every fixture message's
// subject, addresses, date and decoded parts are what Python's email
// reads from its file. No request may be refused by the fake's check.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"
#include "toolkit/tests/email_oracle.h"
#include "toolkit/tests/fixture_differences.h"
#include "toolkit/tests/mime_fixture_messages.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// Each test writes .eml files under a seed directory as account/label/name.eml, and
// ArchiveJob::run starts the fake from that directory, runs qpcmd on a generated job file and has
// check_trf.py print the archive as tab-separated lines. readArchive turns those lines into items
// grouped by folder, which the tests compare with what they seeded. The log and the recorded
// requests are kept beside the folders, so a test can also check how the messages were fetched.
// The fixture test additionally parses its source files in this process and pairs them with the
// archived items by part digests.
const char *const kAccount = "ann@example.org";
const char *const kTrfPassword = "trf-password";

// What check_trf.py read of one archived item.
struct ArchivedItem {
    std::map<std::string, std::string> fields;
    // Both lists keep the order of the checker's lines; partDigests depends on that order for the
    // parts.
    std::vector<std::map<std::string, std::string>> recipients, parts;
};

// Text before the first tab is the line's kind and is skipped. Each later field is split at its
// first '=', so a value may itself contain one: "item\tsubject=a=b\tx" gives only subject, with
// the value "a=b", because "x" has no '='. A repeated name keeps its last value.
std::map<std::string, std::string> lineFields(const std::string &line) {
    std::map<std::string, std::string> fields;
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

// The lines are nested by order alone: an item belongs to the last folder line, a recipient or
// part to the last item of that folder. Lines that come before their parent are ignored, and a
// folder without items still gets an empty entry.
std::map<std::string, std::vector<ArchivedItem>> readArchive(const std::string &summary) {
    std::map<std::string, std::vector<ArchivedItem>> folders;
    // Points into the map; this stays valid while further folders are added, because std::map does
    // not move its elements on insertion.
    std::vector<ArchivedItem> *folder = nullptr;
    for (std::size_t at = 0; at < summary.size();) {
        std::size_t end = summary.find('\n', at);
        // A last line without a newline is read too; `at` then becomes size + 1 and ends the loop.
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        const std::string kind = line.substr(0, line.find('\t'));
        if (kind == "folder")
            folder = &folders[lineFields(line)["name"]];
        else if (kind == "item" && folder)
            folder->push_back({lineFields(line), {}, {}});
        else if (kind == "recipient" && folder && !folder->empty())
            folder->back().recipients.push_back(lineFields(line));
        else if (kind == "part" && folder && !folder->empty())
            folder->back().parts.push_back(lineFields(line));
        at = end + 1;
    }
    return folders;
}

// A GOOGLE to TF job through qpcmd against the fake seeded from `seed`.
struct ArchiveJob {
    TempDir dir;
    std::string logText;
    std::map<std::string, std::vector<ArchivedItem>> folders;
    std::vector<RecordedRequest> requests;

    // The skip and the ASSERTs in here return from run() only, so a caller must test
    // HasFatalFailure() and IsSkipped() before it uses the results. `switches` is appended
    // directly to "/LTEXT" and therefore has to begin with a space.
    void run(const std::string &seed, const std::string &switches = "") {
        FakeGoogleService fake(seed);
        if (!fake.running())
            GTEST_SKIP() << fake.why();
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        fs::copy_file(fake.settingsFile(), dir.file("data/settings.conf"));
        const std::string trf = dir.file("box.trf");
        // The sections are read by position, so the empty lines and the "0" entries hold places.
        // The source logon uses the refresh key the fake issues for the account, and the target
        // logon names the archive file and its password.
        const std::string job = "[SwitchData]\n/LTEXT" + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nGOOGLE\n" +
                                std::string(kAccount) + "\n\n" + fake.refreshKey(kAccount) + "\n\n0\n[EmailTo]\nTF\n" +
                                trf + "\nann\n" + kTrfPassword +
                                "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir.file("job5.qpd"), job);
        CommandResult result = runCommand({binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D",
                                           dir.file("work/"), "/ERRSW", "1", "/USER", "ann"},
                                          "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
        // The log is collected before the first ASSERT so that a failed run shows it in the
        // message.
        for (const std::string &line : readLogLines(dir.file("job5/qplog-5.txt")))
            logText += line + "\n";
        // Copied out because the fake is local to run() and is gone when the tests look at the
        // requests.
        requests = fake.requests();
        ASSERT_TRUE(fs::exists(trf)) << result.output << result.errors << logText;
        CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
        ASSERT_EQ(checked.exitCode, 0) << checked.errors;
        folders = readArchive(checked.output);
        for (const auto &request : requests)
            EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
    }
};

// The number makes subject, Message-ID and body distinct, while equal arguments give identical
// bytes. The first test uses the latter to put one message under several labels.
std::string generated(int number, const std::string &date) {
    return "From: Bob Lee <bob@example.net>\r\nTo: Ann <ann@example.org>\r\nSubject: Generated " +
           std::to_string(number) + "\r\nDate: " + date + "\r\nMessage-ID: <g" + std::to_string(number) +
           "@example.net>\r\n\r\nBody " + std::to_string(number) + ".\r\n";
}

TEST(GmailToTransportFile, ThreeLabelsArchivedWithTheirMarks) {
    TempDir seed;
    const std::string account = seed.file(kAccount) + "/";
    for (const char *label : {"INBOX", "UNREAD", "STARRED", "Work", "Work/Projects"}) {
        // The same text goes under all five labels, and the checks below expect one message
        // carrying them all: UNREAD and STARRED show up as its marks, Work and Work/Projects as
        // its categories.
        fs::create_directories(account + label);
        writeFile(account + label + "/1.eml", generated(1, "Mon, 01 Jun 2020 10:00:00 +0000"));
    }
    fs::create_directories(account + "INBOX");
    writeFile(account + "INBOX/2.eml", generated(2, "Tue, 02 Jun 2020 10:00:00 +0000"));
    fs::create_directories(account + "Big");
    // Every message gets its own minute, from 00:00 for n = 0 to 04:09 for n = 249 (249 / 60 = 4,
    // 249 % 60 = 9). The newest is therefore known to be "Generated 1249".
    for (int n = 0; n < 250; ++n) {
        char date[64];
        std::snprintf(date, sizeof date, "Wed, 03 Jun 2020 %02d:%02d:00 +0000", n / 60, n % 60);
        writeFile(account + "Big/" + std::to_string(n) + ".eml", generated(1000 + n, date));
    }
    ArchiveJob job;
    job.run(seed.path());
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    ASSERT_EQ(job.folders["Big"].size(), 250u) << job.logText;
    std::set<std::string> subjects;
    for (const ArchivedItem &item : job.folders["Big"])
        subjects.insert(item.fields.at("subject"));
    // The count alone would miss a message archived twice in place of another; 250 different
    // subjects rule that out.
    EXPECT_EQ(subjects.size(), 250u);
    EXPECT_EQ(job.folders["Big"].front().fields.at("subject"), "Generated 1249") << "newest first, as Gmail lists";
    ASSERT_EQ(job.folders["INBOX"].size(), 2u) << job.logText;
    // Gathered before the lookup of "Work^Projects", since operator[] would add a missing folder
    // and make it appear in this list.
    std::string names;
    for (const auto &[name, items] : job.folders)
        names += name + "; ";
    // A nested label's folder path is joined with '^' in the archive, while the categories checked
    // below keep Gmail's '/'.
    const auto &projects = job.folders["Work^Projects"];
    ASSERT_EQ(projects.size(), 1u) << names;
    const auto &f = projects[0].fields;
    EXPECT_EQ(f.at("subject"), "Generated 1");
    EXPECT_EQ(f.at("msgUnRead") + " " + f.at("flagStatus") + " [" + f.at("categories") + "]",
              "1 2 [Work;Work/Projects]");
    EXPECT_FALSE(f.at("conversationIndex").empty());
    ASSERT_EQ(projects[0].recipients.size(), 1u);
    EXPECT_EQ(projects[0].recipients[0].at("address"), "ann@example.org");
    int lists = 0, batches = 0;
    for (const auto &request : job.requests) {
        // Only list requests whose query contains "Label_" count: three pages for Big and one each
        // for Work and Work/Projects, the 3 + 2 expected below.
        lists += request.operation == "gmail.users.messages.list" && request.query.find("Label_") != std::string::npos;
        batches += request.operation == "batch";
    }
    EXPECT_GE(lists, 3 + 2);
    // 250 messages at 50 a batch make five; the three smaller folders need one each, even with
    // only one or two messages.
    EXPECT_EQ(batches, 5 + 3) << "Big in five batches, one each for INBOX, Work and Work/Projects";
}

TEST(GmailToTransportFile, TheDateQueryListsTheRangeAndReportsTheRestOnce) {
    TempDir seed;
    const std::string work = seed.file(kAccount) + "/Work/";
    fs::create_directories(work);
    // Messages 1 and 2 are dated 2020 and 3 to 5 are dated 2019, so the range archives two and
    // leaves three to be reported.
    for (int n = 1; n <= 5; ++n)
        writeFile(work + std::to_string(n) + ".eml",
                  generated(n, n <= 2 ? "Mon, 01 Jun 2020 10:00:00 +0000" : "Mon, 03 Jun 2019 10:00:00 +0000"));
    ArchiveJob job;
    job.run(seed.path(), " /MSGDATE 1/1/2020-12/31/2020");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    EXPECT_EQ(job.folders["Work"].size(), 2u) << job.logText;
    // The newline in the searched text ends the number, so a count such as 30 would not match.
    EXPECT_NE(job.logText.find("Messages skipped due to server-side date filter: 3\n"), std::string::npos)
        << job.logText;
    EXPECT_EQ(job.logText.find("is outside requested range"), std::string::npos) << "listed messages are in range";
}

// The digests form a key that must equal the one made from the archived item by the overload
// below, so both have to drop the same kinds and empty parts and keep the order. Nested parts,
// with a depth other than 0, are left out here.
std::vector<std::string> partDigests(const toolkit::test::ParsedMessage &parsed, const std::string &scratch) {
    std::vector<std::string> digests;
    for (const auto &part : parsed.parts) {
        if (part.depth != 0 || part.kind == PartEmbedded || part.kind == PartRemoved || part.data.empty())
            continue;
        writeFile(scratch + "part", part.data);
        // A failed digest leaves "?" in its place, so the key cannot match an archived item by
        // merely being shorter.
        digests.push_back(testconnector::fileSha1(scratch + "part").value_or("?"));
    }
    return digests;
}
// The checker's fields are text, hence the part kinds are compared as decimal strings, and length
// "0" corresponds to the empty data skipped above.
std::vector<std::string> partDigests(const ArchivedItem &item) {
    std::vector<std::string> digests;
    for (const auto &part : item.parts)
        if (part.at("kind") != std::to_string(PartEmbedded) && part.at("kind") != std::to_string(PartRemoved) &&
            part.at("length") != "0")
            digests.push_back(part.at("sha1"));
    return digests;
}

// Lets a test use the parser fixture as an ordinary object. GoogleTest does not drive this
// instance, so start() must come before the first parsePath() and stop() after the last.
class InProcessParser : public toolkit::test::ParserTest {
public:
    // GoogleTest declares this pure virtual; without the empty body the class could not be
    // instantiated.
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
    using ParserTest::parsePath;
};

// Whether the fake takes the file as a message (a header field first, no NUL).
bool seedable(const std::string &text) {
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    std::size_t at = 0;
    // Scans a header name: printable ASCII without spaces, up to the colon. "Subject: x" stops at
    // the colon at index 7 and is accepted; "From bob" stops at the space and ":x" has an empty
    // name, so both are refused.
    while (at < text.size() && text[at] >= '!' && text[at] <= '~' && text[at] != ':')
        ++at;
    return at > 0 && at < text.size() && text[at] == ':';
}

TEST(GmailToTransportFile, FixtureMessagesArchivedAsPythonsEmailReadsThem) {
    QP_REQUIRE_FIXTURES();
    TempDir seed, split;
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const std::string &file : toolkit::test::singleMessages(split.path())) {
        const std::string text = readFile(file);
        // Identical texts are seeded once, since the item count is later compared with the number
        // of files. The seedable() test comes first, so refused texts never enter `seen`.
        if (seedable(text) && seen.insert(text).second)
            files.push_back(file);
    }
    // Guards against passing with hardly any fixtures left after the filtering.
    ASSERT_GT(files.size(), 40u);
    fs::create_directories(seed.file(std::string(kAccount) + "/Fixtures"));
    for (std::size_t i = 0; i < files.size(); ++i)
        fs::copy_file(files[i], seed.file(std::string(kAccount) + "/Fixtures/" + std::to_string(i) + ".eml"));
    std::map<std::string, toolkit::test::OracleMessage> oracle = toolkit::test::runOracle("message", files);
    ArchiveJob job;
    job.run(seed.path());
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    const std::vector<ArchivedItem> &items = job.folders["Fixtures"];
    ASSERT_EQ(items.size(), files.size()) << job.logText;

    // Gmail lists newest first: each archived item is matched to its file by
    // the digests of its parts.
    InProcessParser parser;
    parser.start();
    // A multimap, because different messages can have the same parts, or none at all, and so share
    // a key.
    std::multimap<std::vector<std::string>, std::size_t> byDigests;
    std::vector<toolkit::test::ParsedMessage> parsed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        parsed.push_back(parser.parsePath(files[i]));
        byDigests.emplace(partDigests(parsed.back(), split.path()), i);
    }
    for (const ArchivedItem &item : items) {
        auto found = byDigests.find(partDigests(item));
        ASSERT_NE(found, byDigests.end()) << item.fields.at("subject");
        const std::size_t i = found->second;
        // Each file is used up by its match, so two items with equal digests take two different
        // files. The index was copied first because erasing invalidates the iterator.
        byDigests.erase(found);
        SCOPED_TRACE(files[i]);
        // Starts from the in-process parse and replaces subject, sender, recipient addresses and
        // date with the archived values. The parts can stay as parsed, since their digests have
        // just been matched to the item's.
        toolkit::test::ParsedMessage ours = parsed[i];
        ours.subject = item.fields.at("subject");
        ours.senderAddress = item.fields.at("senderAddress");
        ours.recipients.clear();
        for (const auto &recipient : item.recipients)
            ours.recipients.push_back({0, "", recipient.at("address")});
        ours.date = std::stoull(item.fields.at("messageDate"));
        // Equality works both ways: a new difference fails, and so does a listed one that no
        // longer occurs.
        EXPECT_EQ(toolkit::test::messageDifferences(oracle[files[i]], ours), toolkit::test::knownDifferences(files[i]));
    }
    parser.stop();
}

} // namespace
} // namespace qp::test
