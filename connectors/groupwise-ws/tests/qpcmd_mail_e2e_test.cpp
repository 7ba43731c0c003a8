// Mail from the fake GroupWise server through qpcmd into a Transport File
// (source "GWS", target "TF"), read back by the independent checker
// (connectors/trf/tests/check_trf.py): three folders, one of 250 generated
// messages, one message with a 450,000-byte attachment and one with the
// fields GroupWise carries (sender, To and Cc, date, read state,
// importance, body); then out of the file into message files (source "TF",
// target "EML"), which Python's email package reads back as the seeds.
// Every request qpcmd sent passes the fake's schema.
// A job killed (SIGKILL) in the middle of the 250-message folder and run
// again under /DEDUP leaves every message in the file exactly once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace {

// The job that writes the Transport File, the job that reads it back and the checker, which gets
// it on standard input, must all use this same password.
const std::string kTfPassword = "tf-password";

// The TAB-separated name=value fields of a check_trf.py line.
std::map<std::string, std::string> fieldsOf(const std::string &line) {
    std::map<std::string, std::string> fields;
    // Starting at the first TAB skips the word that names the kind of line; a line without a TAB
    // gives an empty map. In "item\tsubject=bulk 1\tmsgUnRead=1" the first TAB is at 4 and the
    // next at 19, so the first field is the 14 characters "subject=bulk 1".
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t end = line.find('\t', at + 1);
        const std::string field = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        // The split is at the first equals sign, so a value may contain more of them. A field
        // without one is dropped, and a repeated name keeps its last value.
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
        at = end;
    }
    return fields;
}

// The job's data folder (trusting the test CA) and work folder.
void prepareJobFolders(const qp::test::TempDir &dir) {
    // The data folder is handed to qpcmd as QP_DATA_DIR and the work folder as /D, so this has to
    // run before any job is started.
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("work"));
    qp::test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
}

// One item line of the checker's output with the recipient and part lines that follow it, in the
// order they were printed.
struct CheckedItem {
    std::map<std::string, std::string> item;
    std::vector<std::map<std::string, std::string>> recipients, parts;
};

TEST(GwsQpcmd, MailIntoATransportFile) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    const std::string seed = dir.file("seed");
    std::filesystem::create_directories(seed + "/mail/Inbox");
    std::filesystem::create_directories(seed + "/mail/Bulk");
    std::filesystem::create_directories(seed + "/mail/Large");
    qp::test::writeFile(seed + "/users.json",
                        R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org"}]})");
    // The only seed here with a Cc, an importance and a read mark. X-Gws-Read: 1 is expected back
    // as msgUnRead 0, while the bulk messages have no such header and are expected back as 1.
    qp::test::writeFile(seed + "/mail/Inbox/1.eml",
                        "From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nCc: Cy <cy@example.org>\n"
                        "Subject: Quarterly plans\nDate: Tue, 03 Mar 2020 10:00:00 +0000\nImportance: high\n"
                        "X-Gws-Read: 1\nMessage-ID: <q1@example.org>\n\nThe plans are ready.\n");
    for (int i = 1; i <= 250; ++i) {
        char name[32];
        // The number is padded in the file name only (001.eml), not in the subject (bulk 1). The
        // longest name, /mail/Bulk/250.eml, is 18 characters and fits the buffer.
        std::snprintf(name, sizeof name, "/mail/Bulk/%03d.eml", i);
        qp::test::writeFile(seed + name,
                            "From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nSubject: bulk " +
                                std::to_string(i) + "\nDate: Mon, 02 Mar 2020 10:00:00 +0000\n\nBody " +
                                std::to_string(i) + "\n");
    }
    // Fixed binary content, the same on every run and with NUL bytes in it (byte 0 is 0). The i /
    // 251 term shifts the pattern, so it does not simply repeat every 256 bytes: byte 251 is (1757
    // + 1) & 0xFF = 222 where i * 7 alone would give 221. A block lost or moved therefore shows in
    // the SHA-1.
    std::string data;
    for (int i = 0; i < 450'000; ++i)
        data += static_cast<char>((i * 7 + i / 251) & 0xFF);
    // encodebytes breaks the base64 text into lines and ends it with a newline, which the message
    // needs: the closing boundary "--b--" is appended directly after it and must begin a line.
    const auto encoded = qp::test::runCommand(
        {qp::test::python3(), "-c",
         "import base64,sys; sys.stdout.write(base64.encodebytes(sys.stdin.buffer.read()).decode())"},
        data);
    // The hash is taken from the raw bytes, before any encoding. print ends it with a newline,
    // which the comparisons below have to allow for.
    const auto sha1 = qp::test::runCommand(
        {qp::test::python3(), "-c", "import hashlib,sys; print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest())"},
        data);
    qp::test::writeFile(seed + "/mail/Large/1.eml",
                        "From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nSubject: Large file\n"
                        "Date: Wed, 04 Mar 2020 10:00:00 +0000\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
                        "boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nSee the file.\n--b\nContent-Type: "
                        "application/octet-stream\nContent-Disposition: attachment; filename=\"big.bin\"\n"
                        "Content-Transfer-Encoding: base64\n\n" +
                            encoded.output + "--b--\n");
    qp::test::FakeGroupwiseServer server(seed);
    QP_REQUIRE_PEER(server);

    prepareJobFolders(dir);
    const std::string trf = dir.file("ann.trf");
    // The four [Migrating] flags stand for mail, address books, calendars and tasks, so only mail
    // moves. Each section holds tag, database, user and password, then an empty line and a 0; a
    // missing line would shift the values after it.
    std::string job = "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nGWS\n" + server.base() +
                      "\nann\nsecret\n\n0\n[EmailTo]\nTF\n" + trf + "\nann\n" + kTfPassword + "\n\n0\n" +
                      "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    // TZ is fixed to UTC so that the dates checked below do not depend on the time zone of the
    // machine.
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}});
    const std::string log = qp::test::readFile(dir.file("job1/qplog-1.txt")) + run.output + run.errors;

    const auto checked = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTfPassword);
    // Parsing the output of a failed check would only bury the real error under missing items, so
    // the test stops here.
    ASSERT_EQ(checked.exitCode, 0) << checked.errors << log;
    std::map<std::string, CheckedItem> items; // by subject
    std::map<std::string, int> folderCounts;
    std::string folder;
    // Recipient and part lines do not name their item; they belong to the item line last seen. The
    // pointer stays valid while more items are added, because a std::map does not move its
    // elements.
    CheckedItem *current = nullptr;
    for (std::size_t at = 0; at < checked.output.size();) {
        // A last line without a newline ends at the size of the output; the next position is then
        // past the end and the loop stops.
        const std::size_t end = std::min(checked.output.find('\n', at), checked.output.size());
        const std::string line = checked.output.substr(at, end - at);
        at = end + 1;
        const std::string kind = line.substr(0, line.find('\t'));
        auto fields = fieldsOf(line);
        if (kind == "folder") {
            folder = fields["name"];
        } else if (kind == "item") {
            ++folderCounts[folder];
            // Two items with one subject would share this entry and the later item line would win,
            // so duplicates can only be seen in folderCounts.
            current = &items[fields["subject"]];
            current->item = fields;
        } else if (kind == "recipient" && current) {
            current->recipients.push_back(fields);
        } else if (kind == "part" && current) {
            current->parts.push_back(fields);
        }
    }
    // The count and the subjects work together: 250 items in Bulk, with each of the 250 subjects
    // present, leave no room for a message stored twice or one missing.
    EXPECT_EQ(folderCounts["Bulk"], 250) << log;
    EXPECT_EQ(folderCounts["Inbox"], 1);
    EXPECT_EQ(folderCounts["Large"], 1);
    for (int i = 1; i <= 250; ++i)
        EXPECT_EQ(items.count("bulk " + std::to_string(i)), 1u) << i;

    // A missing subject makes an empty entry here, and at() then throws and fails the test instead
    // of comparing against nothing.
    const CheckedItem &plans = items["Quarterly plans"];
    EXPECT_EQ(plans.item.at("senderAddress"), "bob@example.org");
    EXPECT_EQ(plans.item.at("msgUnRead"), "0");
    EXPECT_EQ(plans.item.at("importance"), "2");                   // "Importance: high", GroupWise's priority High
    // The value counts 100-nanosecond steps from 1601: 1583229600 seconds since 1970 plus
    // 11644473600 seconds between the two epochs is 13227703200, times 10,000,000.
    EXPECT_EQ(plans.item.at("messageDate"), "132277032000000000"); // 2020-03-03 10:00:00 UTC
    // An assertion, because the lines below index both entries. The seed's To comes first and its
    // Cc second.
    ASSERT_EQ(plans.recipients.size(), 2u);
    EXPECT_EQ(plans.recipients[0].at("address"), "ann@example.org");
    EXPECT_EQ(plans.recipients[1].at("type"), "11");
    EXPECT_EQ(items["bulk 1"].item.at("msgUnRead"), "1");
    EXPECT_EQ(items["bulk 1"].item.at("importance"), "1"); // no priority: normal

    const CheckedItem &large = items["Large file"];
    // If no part had the expected name the loop would check nothing, so the match itself is
    // recorded and tested after it.
    bool found = false;
    for (const auto &part : large.parts)
        if (part.at("name") == "big.bin") {
            found = true;
            // This is the size of the decoded bytes; the base64 text of the seed is a third
            // longer.
            EXPECT_EQ(part.at("size"), "450000");
            EXPECT_EQ(part.at("sha1") + "\n", sha1.output);
        }
    EXPECT_TRUE(found) << log;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;

    // Out of the Transport File into message files, read by Python's email.
    const std::string output = dir.file("output/");
    std::filesystem::create_directories(output);
    // The second job has the first one's target as its source, so its result depends on both
    // conversions.
    qp::test::writeFile(dir.file("job2.qpd"), "[SwitchData]\n/LTEXT\n/D169\n[Migrating]\n1 0 0 0\n[EmailFrom]\nTF\n" +
                                                  trf + "\nann\n" + kTfPassword + "\n\n0\n[EmailTo]\nEML\n" + output +
                                                  "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                  "[TranslationTable]\n");
    const auto second = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job2.qpd"), "/JOBNO", "2", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}});
    const std::string log2 = qp::test::readFile(dir.file("job2/qplog-2.txt")) + second.output + second.errors;
    // Prints one sorted line for each message: folder, subject, From, To, Cc, date in seconds
    // since 1970, text, then name and SHA-1 of each attachment, joined by "|". A header that is
    // not there is printed as "None", which is what the messages without Cc are expected to show.
    const char *reader = R"(
import email, email.policy, email.utils, hashlib, os, sys
lines = []
for top, _, names in os.walk(sys.argv[1]):
    for name in names:
        with open(os.path.join(top, name), "rb") as source:
            message = email.message_from_binary_file(source, policy=email.policy.default)
        body = message.get_body(("plain",))
        text = body.get_content().strip() if body is not None else ""
        files = ["%s:%s" % (part.get_filename(), hashlib.sha1(part.get_payload(decode=True)).hexdigest())
                 for part in message.iter_attachments() if part.get_filename()]
        date = email.utils.parsedate_to_datetime(message["Date"]).timestamp()
        lines.append("|".join([os.path.basename(top), str(message["Subject"]), str(message["From"]), str(message["To"]),
                               str(message["Cc"]), "%d" % date, text] + sorted(files)))
print("\n".join(sorted(lines)))
)";
    const auto messages = qp::test::runCommand({qp::test::python3(), "-c", reader, output});
    ASSERT_EQ(messages.exitCode, 0) << messages.errors << log2;
    const std::string &text = messages.output;
    EXPECT_NE(text.find("Inbox|Quarterly plans|Bob Ray <bob@example.org>|Ann Lee <ann@example.org>|Cy "
                        "<cy@example.org>|1583229600|The plans are ready.\n"),
              std::string::npos)
        << text << log2;
    // No newline is written after the hash because sha1.output already ends with one, so this also
    // shows that big.bin is the last attachment on the line. 1583316000 is one day (86400 seconds)
    // after the date of the Inbox message.
    EXPECT_NE(text.find("Large|Large file|Bob Ray <bob@example.org>|Ann Lee <ann@example.org>|None|1583316000|See the "
                        "file.|big.bin:" +
                        sha1.output),
              std::string::npos)
        << text.substr(0, 2000);
    // The last of the 250 messages, dated one day before the Inbox message: 1583229600 - 86400 =
    // 1583143200.
    EXPECT_NE(text.find("Bulk|bulk 250|Bob Ray <bob@example.org>|Ann Lee <ann@example.org>|None|1583143200|Body 250\n"),
              std::string::npos)
        << text.substr(0, 2000);
}

// The subjects of the items of a Transport File, by the checker.
std::vector<std::string> subjectsIn(const std::string &trf, std::string &errors) {
    const auto checked = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTfPassword);
    // The added space keeps errors non-empty for a failed check even when the checker printed no
    // message, so a caller can test for failure by comparing with "".
    errors = checked.exitCode == 0 ? "" : checked.errors + " ";
    // A vector and not a set, so that a message stored twice appears twice and the comparison with
    // the expected list fails.
    std::vector<std::string> subjects;
    for (std::size_t at = 0; at < checked.output.size();) {
        const std::size_t end = std::min(checked.output.find('\n', at), checked.output.size());
        const std::string line = checked.output.substr(at, end - at);
        at = end + 1;
        // The TAB is part of the prefix, so only lines whose first word is exactly "item" match.
        if (line.rfind("item\t", 0) == 0)
            subjects.push_back(fieldsOf(line)["subject"]);
    }
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

TEST(GwsQpcmd, KilledJobRunAgainKeepsEveryMessageOnce) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    const std::string seed = dir.file("seed");
    std::filesystem::create_directories(seed + "/mail/Bulk");
    qp::test::writeFile(seed + "/users.json",
                        R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org"}]})");
    std::vector<std::string> expected;
    for (int i = 1; i <= 250; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/mail/Bulk/%03d.eml", i);
        qp::test::writeFile(seed + name,
                            "From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nSubject: bulk " +
                                std::to_string(i) + "\nDate: Mon, 02 Mar 2020 10:00:00 +0000\n\nBody\n");
        expected.push_back("bulk " + std::to_string(i));
    }
    // Both lists are sorted as text ("bulk 1", "bulk 10", "bulk 100"), so the order in which
    // messages reach the file does not matter.
    std::sort(expected.begin(), expected.end());
    // Slowed items, so that the kill comes in the middle of the folder.
    qp::test::FakeGroupwiseServer server(
        seed, R"({"answers": [{"action": "getItemRequest", "delay": 0.02, "times": 100000}]})");
    QP_REQUIRE_PEER(server);
    prepareJobFolders(dir);
    const std::string trf = dir.file("ann.trf");
    // Both runs use this one job file, and so the same /DEDUP file and the same Transport File.
    // That lets the second run go on from what the first one left.
    qp::test::writeFile(dir.file("job1.qpd"),
                        "[SwitchData]\n/LTEXT\n/DEDUP " + dir.file("dups.dat") +
                            "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nGWS\n" + server.base() +
                            "\nann\nsecret\n\n0\n[EmailTo]\nTF\n" + trf + "\nann\n" + kTfPassword +
                            "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    const std::vector<std::string> argv = {
        qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/")};
    {
        // The killed run inherits its environment from this program.
        struct Environment {
            // The old values are read when the object is made, so it has to exist before the two
            // setenv calls. A variable that is not set is kept as an empty string.
            std::string data = std::getenv("QP_DATA_DIR") ? std::getenv("QP_DATA_DIR") : "";
            std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
            // Restoring in the destructor also covers a failed ASSERT, which returns from the test
            // early. An empty saved value is restored by unsetting the variable, so later tests do
            // not see this job's folders.
            ~Environment() {
                for (const auto &[name, value] : {std::pair{"QP_DATA_DIR", data}, std::pair{"HOME", home}})
                    value.empty() ? ::unsetenv(name) : ::setenv(name, value.c_str(), 1);
            }
        } saved;
        ::setenv("QP_DATA_DIR", dir.file("data").c_str(), 1);
        ::setenv("HOME", dir.file("home").c_str(), 1);
        // Declared after the saved environment, so it is destroyed before the variables are put
        // back.
        qp::test::PeerProcess first;
        ASSERT_TRUE(first.start(argv, dir.file("first.out")));
        // The list is copied once for each count, so that begin and end belong to the same list
        // while the running job keeps adding requests.
        auto fetched = [&] {
            const auto requests = server.requests();
            return std::count_if(requests.begin(), requests.end(),
                                 [](const auto &request) { return request.operation == "getItemRequest"; });
        };
        // Polls for at most 600 times 100 ms, one minute, and stops early if the job ends. At 100
        // of the 250 messages some are already fetched and many are still to come.
        for (int wait = 0; wait < 600 && first.alive() && fetched() < 100; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Had the job finished by itself, the rerun would prove nothing about an interrupted one.
        ASSERT_TRUE(first.alive()) << "the job ended before the kill";
        ::kill(first.pid(), SIGKILL);
        first.stop();
    }
    // The job file is not written again: a finished run removes it, but the killed one did not get
    // that far.
    const auto rerun = qp::test::runCommand(argv, "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    const std::string log = qp::test::readFile(dir.file("job1/qplog-1.txt")) + rerun.output + rerun.errors;
    std::string errors;
    // The call fills errors while the comparison is made, and the failure message is put together
    // only afterwards, so it shows the checker's text.
    EXPECT_EQ(subjectsIn(trf, errors), expected) << errors << log;
    // Fails the test if the checker rejects the file even though the subjects it printed were all
    // as expected.
    EXPECT_EQ(errors, "");
}

// The shared MIME fixtures, each once, in one folder of the fake: through
// qpcmd into a Transport File and on into message files, which Python's
// email compares with the seeds (subject, sender, To and Cc, date; the
// attachments' bytes as notes). What differs is what a GroupWise item does
// not carry, listed by file and field.
TEST(GwsQpcmd, FixtureMessagesComeOutAsPythonsEmailReadsThem) {
    QP_REQUIRE_FIXTURES();
    // The second folder is for the fixtures split into single messages; it stays apart from the
    // seed, which gets only the distinct ones.
    qp::test::TempDir dir, split;
    const std::string seed = dir.file("seed");
    std::filesystem::create_directories(seed + "/mail/Inbox");
    qp::test::writeFile(seed + "/users.json",
                        R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org"}]})");
    std::set<std::string> seen;
    int fixtures = 0;
    for (const std::string &file : qp::toolkit::test::singleMessages(split.path())) {
        const std::string text = qp::test::readFile(file);
        // Fixtures with the same bytes are seeded once and empty ones not at all, so the counter
        // holds the number of messages the comparison must reach.
        if (text.empty() || !seen.insert(text).second)
            continue;
        // The stem drops only the last extension, so a name like
        // mbox_content-length.mbox.txt.0.eml is kept whole. The lists of expected differences
        // below use these names.
        qp::test::writeFile(seed + "/mail/Inbox/" + std::filesystem::path(file).stem().string() + ".eml", text);
        ++fixtures;
    }
    // Guards against fixtures that were not found: with few or no messages the comparison could
    // pass without showing much.
    ASSERT_GT(fixtures, 30);
    qp::test::FakeGroupwiseServer server(seed);
    QP_REQUIRE_PEER(server);
    prepareJobFolders(dir);
    const std::string trf = dir.file("ann.trf");
    const std::string output = dir.file("output/");
    // The name must be "job" and a number: substr(3) turns "job1" into "1" for /JOBNO and for the
    // log's file name. The from and to texts must end with a newline after the password line,
    // since the template adds the empty line and the 0 itself.
    const auto runJob = [&](const std::string &name, const std::string &from, const std::string &to) {
        qp::test::writeFile(dir.file(name + ".qpd"), "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" +
                                                         from + "\n0\n[EmailTo]\n" + to +
                                                         "\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                         "[TranslationTable]\n");
        const auto run =
            qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", dir.file(name + ".qpd"), "/JOBNO",
                                  name.substr(3), "/D", dir.file("work/")},
                                 "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}});
        // The exit code is not returned; a failed job shows in the comparison, and this text
        // explains it there.
        return qp::test::readFile(dir.file(name + "/qplog-" + name.substr(3) + ".txt")) + run.output + run.errors;
    };
    const std::string log1 =
        runJob("job1", "GWS\n" + server.base() + "\nann\nsecret\n", "TF\n" + trf + "\nann\n" + kTfPassword + "\n");
    // Reads the Transport File the first job wrote, so the two calls cannot change places.
    const std::string log2 =
        runJob("job2", "TF\n" + trf + "\nann\n" + kTfPassword + "\n", "EML\n" + output + "\nann\n\n");
    const auto compared =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/google/tests/same_envelopes.py",
                              seed + "/mail/Inbox", output + "Inbox"});
    std::set<std::string> found, attachmentsDiffer;
    for (std::size_t at = 0; at < compared.output.size();) {
        const std::size_t end = std::min(compared.output.find('\n', at), compared.output.size());
        const std::string line = compared.output.substr(at, end - at);
        at = end + 1;
        // Lines are split at their first two ": " marks. "note: a.eml: ..." has them at 4 and 11
        // and gives the 5 characters "a.eml"; "a.eml: subject: ..." gives "a.eml: subject", file
        // and field. Lines with fewer marks and the closing "compared" line are left out.
        const std::size_t colon = line.find(": ");
        const std::size_t second = colon == std::string::npos ? colon : line.find(": ", colon + 2);
        if (line.rfind("note: ", 0) == 0 && second != std::string::npos)
            attachmentsDiffer.insert(line.substr(6, colon == 4 ? line.find(": ", 6) - 6 : second - 6));
        else if (line.rfind("compared", 0) != 0 && second != std::string::npos)
            found.insert(line.substr(0, second));
    }
    // Subject, sender, To, Cc and date: everything a GroupWise item carries
    // of these comes through.
    EXPECT_EQ(found, std::set<std::string>{}) << compared.output << log1 << log2;
    // What a GroupWise item does not carry as the message had it, and so
    // the attachments differ: an attached message is an item reference,
    // read as one text part ("Attached message:", its header lines and its
    // text); an S/MIME enveloped message keeps its smime.p7m, but the
    // message files' top type "application/pkcs7-mime" hides it from
    // Python's multipart reading.
    std::set<std::string> attachedMessages = {"messages_disposition-notification.eml", "messages_multipart-digest.eml",
                                              "mime-torture.eml", "multipart-message-1.eml"};
    // These are single messages split out of one mbox fixture, named by their number in it.
    for (const char *number : {"0", "1", "2", "4", "15", "16", "27"})
        attachedMessages.insert("mbox_content-length.mbox.txt." + std::string(number) + ".eml");
    std::set<std::string> envelopedSmime;
    for (const char *number : {"11", "14", "18", "20"})
        envelopedSmime.insert("mbox_content-length.mbox.txt." + std::string(number) + ".eml");
    std::set<std::string> notCarried = attachedMessages;
    notCarried.insert(envelopedSmime.begin(), envelopedSmime.end());
    // The sets must be equal, so the list works both ways: a new difference fails the test, and so
    // does a listed message whose attachments begin to match.
    EXPECT_EQ(attachmentsDiffer, notCarried) << compared.output;
    // An empty set of differences would also come from a comparison that read nothing, so the
    // totals must show that every seeded message was compared.
    EXPECT_NE(compared.output.find("compared " + std::to_string(fixtures) + " of " + std::to_string(fixtures)),
              std::string::npos)
        << compared.output << compared.errors << log1 << log2;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
