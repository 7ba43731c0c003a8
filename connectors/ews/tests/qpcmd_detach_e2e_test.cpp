// Whole jobs through qpcmd from a message-file tree (EML) to the fake EWS
// server (EWSS) with /DETACHREMOTE and an app-only sign-in (/AUTHEWSO2)
// against the identity and Graph fake: a large attachment goes to the
// user's OneDrive (the attachment folder the logon made) and the stored
// message, read back by a real EWS client (python3-exchangelib), carries a
// link to it in its place; the drive holds the file byte for byte; the
// recipients are invited as the switches say; a refused segment leaves the
// attachment in the message; a job killed during an upload and run again
// under /DEDUP leaves every message with a link to a complete file.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "connectors/ews/graph_url.h"
#include "connectors/ews/item_bundle.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Detach-Pw-3";
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
const char *const kAppSecret = "app+Secret&with=odd~chars";
// Graph takes upload segments in multiples of 320 KiB (327,680 bytes). Nine of them make 2,949,120
// bytes and the remaining 50,880 go into a tenth. The crash points of the kill cases count on
// these ten segments: 3 lies in the first file and 13 (10 + 3) in the second. Another size can
// move them out of the upload they are meant for.
constexpr std::size_t kLargeSize = 3'000'000;

// The standard fixes the sequence of minstd_rand, so the same seed gives the same bytes on every
// run and platform, and a failed comparison can be repeated. Different seeds keep the files of one
// test apart.
std::string bytesOf(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::minstd_rand random(seed);
    for (char &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Base64 in lines of 76 characters.
std::string base64Lines(const std::string &bytes) {
    // The text is cut by position, so the last line may be shorter, and empty input gives no line
    // at all. For kLargeSize the 4,000,000 characters become 52,631 full lines and one of 44. Each
    // line ends in CRLF, which lets messageWith put its closing boundary directly behind the
    // result.
    const std::string text =
        qp::ews::Base64EncodeToText(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 76)
        out += text.substr(at, 76) + "\r\n";
    return out;
}

// A message with a small text attachment and a large one named `large`.
std::string messageWith(const std::string &id, const std::string &large, const std::string &largeBytes) {
    // `large` goes into the filename*= parameter as it stands, so the caller must pass it
    // percent-encoded already; a plain name such as big.bin needs no change. `id` ends up in the
    // Message-ID, by which a stored message is matched to its original content later. One
    // recipient has a display name and the other is a bare address, and the invitation test
    // expects both addresses.
    return "From: bob@example.org\r\nTo: Carl <carl@contoso.example>, dora@contoso.example\r\nSubject: Files " + id +
           "\r\nMessage-ID: <" + id +
           "@example.org>\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n--m1\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n\r\nSee the files.\r\n--m1\r\n"
           "Content-Type: text/plain; name=\"small.txt\"\r\nContent-Disposition: attachment; filename=\"small.txt\"\r\n"
           "\r\nsmall and kept\r\n--m1\r\n"
           "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=UTF-8''" +
           large + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(largeBytes) + "--m1--\r\n";
}

// What the Graph fake kept of one finished upload.
struct Stored {
    // `parent` is the id of the folder the file went into, and `bytes` is the content itself,
    // loaded by stored() from the path the fake recorded.
    std::string name, parent, webUrl, bytes;
};

// One item as exchangelib_parts.py reads it back.
struct ReadPart {
    std::string type, filename, sha256;
    long size = 0;
    std::vector<std::string> links;
};
struct ReadItem {
    std::string messageId;
    std::vector<ReadPart> parts;
};

// A test calls start() first, writes its messages under src/Archive, and then calls run(), which
// needs the port of the running EWS fake. stored(), invites() and readBack() each read the outcome
// afresh, so they are called after the run they are to judge.
class EmlToEwsDetach : public ::testing::Test {
protected:
    // Starts both fakes; "" or why a peer is missing.
    std::string start(const std::string &faults = "") {
        // The folders have to exist before the fakes are given their paths. The source folder's
        // name carries over to the mailbox: readBack() asks for "Archive" there.
        for (const char *folder : {"src/Archive", "ewsseed", "graphseed", "uploads", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        // A missing peer is returned as a reason and not reported as a failure, so that
        // QP_START_FAKES can skip the test.
        if (!testCa().ready())
            return "no test CA";
        if (!std::filesystem::exists(serversFolder() +
                                     "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts"))
            return "the Graph types are not installed (scripts/setup test)";
        // The values are pasted into the JSON without escaping, so none of them may contain a
        // quote or a backslash. `faults` is the inside of an array: empty for no faults, or one or
        // more objects separated by commas.
        const std::string config = std::string(R"({"client_id": "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4",
            "apps": [{"tenant": "contoso.example", "client_id": ")") +
                                   kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example",
                       "mySite": "https://contoso-my.sharepoint.com/personal/ann"}],
            "site": "contoso.sharepoint.com", "upload_folder": ")" +
                                   dir_.file("uploads") + R"(", "faults": [)" + faults + "]}";
        // The identity fake has to be up first, because its host goes into both the EWS fake's
        // configuration and the settings file. The EWS fake accepts Bearer next to NTLM, since the
        // job signs in with an app token.
        identity_ = std::make_unique<FakeIdentityServer>(config, "", 1, dir_.file("graphseed"));
        if (!identity_->running())
            return identity_->why() + identity_->output();
        ews_ = std::make_unique<FakeEwsServer>(dir_.file("ewsseed"), kUser, kPassword,
                                               R"({"auth": ["NTLM", "Bearer"], "identity": ")" + identity_->host() +
                                                   "\"}");
        if (!ews_->running())
            return ews_->why();
        // Sign-in and Graph point to the same fake, so no request of these tests is meant for the
        // real services.
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() +
                                                       "\nMicrosoftIdentityHost=" + identity_->host() +
                                                       "\nMicrosoftGraphHost=" + identity_->host() + "\n");
        return "";
    }
    CommandResult run(const std::string &switches, const char *crashAt = nullptr) {
        // Job number, file name and work folder are the same on each call, and /DEDUP is always
        // set, so a second run() continues from what a killed first one left behind. The
        // /AUTHEWSO2 value is tenant, app id and secret joined with "|"; the test's own switches
        // come last.
        const std::string job =
            "[SwitchData]\n/LTEXT /DEDUP /DETACHREMOTE /D302 1000 /AUTHEWSO2 contoso.example|" + std::string(kAppId) +
            "|" + kAppSecret + " " + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n" + dir_.file("src/") +
            "\nann\n\n\n0\n[EmailTo]\nEWSS\n127.0.0.1:" + std::to_string(ews_->port()) + "\n" + kUser + "\n" +
            kPassword + "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir_.file("job9.qpd"), job);
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        // The crash library is preloaded only for a run that is to be killed. AddressSanitizer
        // otherwise refuses to start when another library is loaded ahead of its runtime, hence
        // the extra option. Options already set are kept in front: "detect_leaks=0" becomes
        // "detect_leaks=0:verify_asan_link_order=0".
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file("job9.qpd"), "/JOBNO", "9", "/D", dir_.file("work/"), "/USER", "ann"},
            "", env);
    }
    std::string log() const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file("job9/qplog-9.txt")))
            text += line + "\n";
        return text;
    }
    // Parses one JSON document per line and leaves out lines that do not parse, such as empty
    // ones. A last line without a newline is still read, because the substring then runs to the
    // end of the text. The caller owns the returned objects and must free each one with
    // cJSON_Delete.
    std::vector<cJSON *> jsonLines(const std::string &file) const {
        std::vector<cJSON *> found;
        const std::string text = readFile(dir_.file("uploads/" + file));
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t end = text.find('\n', from);
            if (cJSON *line = cJSON_Parse(text.substr(from, end - from).c_str()))
                found.push_back(line);
            from = end == std::string::npos ? text.size() : end + 1;
        }
        return found;
    }
    // cJSON gives null for a member that is missing or not a string, and a std::string must not be
    // built from null; such a member reads as "".
    static std::string member(const cJSON *object, const char *name) {
        const char *text = cJSON_GetStringValue(cJSON_GetObjectItem(object, name));
        return text ? text : "";
    }
    std::vector<Stored> stored() const {
        std::vector<Stored> found;
        for (cJSON *line : jsonLines("uploads.jsonl")) {
            found.push_back(
                {member(line, "name"), member(line, "parent"), member(line, "webUrl"), readFile(member(line, "file"))});
            cJSON_Delete(line);
        }
        return found;
    }
    // The invitations' bodies, as compact JSON.
    std::vector<std::string> invites() const {
        std::vector<std::string> found;
        for (cJSON *line : jsonLines("invites.jsonl")) {
            // Printing without whitespace lets a test compare the body with a literal. The text is
            // allocated by cJSON, so it is copied into the vector and then freed separately from
            // the parsed line.
            char *text = cJSON_PrintUnformatted(cJSON_GetObjectItem(line, "body"));
            found.push_back(text);
            cJSON_free(text);
            cJSON_Delete(line);
        }
        return found;
    }
    // `why` receives all the reader printed, for use in failure messages. If the output is not
    // JSON, the parse gives null, the loop runs zero times and the list stays empty, so the
    // caller's check of the item count fails with that text beside it.
    std::vector<ReadItem> readBack(std::string &why) const {
        const CommandResult read =
            runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_parts.py", "--url", ews_->url(),
                        "--ca", testCa().caFile(), "--user", kUser, "--password", kPassword, "--servers",
                        serversFolder(), "--folder", "Archive"});
        why = read.output + read.errors;
        std::vector<ReadItem> items;
        cJSON *all = cJSON_Parse(read.output.c_str());
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, all) {
            ReadItem entry;
            entry.messageId = member(item, "message_id");
            const cJSON *part = nullptr;
            cJSON_ArrayForEach(part, cJSON_GetObjectItem(item, "parts")) {
                ReadPart p;
                p.type = member(part, "type");
                p.filename = member(part, "filename");
                p.sha256 = member(part, "sha256");
                p.size = static_cast<long>(cJSON_GetNumberValue(cJSON_GetObjectItem(part, "size")));
                const cJSON *link = nullptr;
                cJSON_ArrayForEach(link, cJSON_GetObjectItem(part, "links"))
                    p.links.push_back(cJSON_GetStringValue(link));
                entry.parts.push_back(p);
            }
            items.push_back(entry);
        }
        cJSON_Delete(all);
        return items;
    }
    // Python does the hashing from a scratch file that is overwritten on each call. The digest is
    // printed without a newline, so it compares directly with the one the reader reports.
    std::string sha256(const std::string &bytes) const {
        writeFile(dir_.file("hash.bin"), bytes);
        return runCommand({python3(), "-c",
                           "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest(), "
                           "end='')",
                           dir_.file("hash.bin")})
            .output;
    }
    // Both fakes note a schema error with the request concerned. Failures against Graph's metadata
    // are looked for in the identity fake's output as well.
    void expectAcceptedRequests() const {
        for (const auto &request : ews_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
        for (const auto &request : identity_->requests())
            EXPECT_EQ(request.schemaError, "") << request.path << " " << request.body;
        const std::string output = identity_->output();
        EXPECT_EQ(output.find("fails Graph's metadata"), std::string::npos) << output;
    }

    // Members are destroyed in reverse order, so declaring the folder first keeps it in place
    // until both fakes, which work in it, are gone.
    TempDir dir_;
    std::unique_ptr<FakeIdentityServer> identity_;
    std::unique_ptr<FakeEwsServer> ews_;
};

// This has to be a macro: GTEST_SKIP returns only from the function it stands in, so from a helper
// the test body would go on without its fakes. The arguments are passed on to start() and may be
// left out.
#define QP_START_FAKES(...)                                                                                            \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        const std::string why = start(__VA_ARGS__);                                                                    \
        if (!why.empty())                                                                                              \
            GTEST_SKIP() << "peer not available: " << why;                                                             \
    } while (0)

TEST_F(EmlToEwsDetach, LargeAttachmentBecomesALinkToItsFileInOneDrive) {
    QP_START_FAKES();
    const std::string large = bytesOf(kLargeSize, 11);
    // The name collects characters that need escaping in a URL or in JSON: spaces, "#", "%",
    // quotes and a two-byte UTF-8 letter. The literal is split after \xBC because a hex escape
    // takes in all hex digits that follow, and the "b" of the next part is one.
    const std::string name = "Q1 #2 100% \xC3\xBC"
                             "ber \"plan\".bin";
    writeFile(dir_.file("src/Archive/one.eml"),
              messageWith("one", "Q1%20%232%20100%25%20%C3%BCber%20%22plan%22.bin", large));
    const CommandResult job = run("/D319B");
    const std::string jobLog = log();
    EXPECT_NE(jobLog.find("Email attachment " + name + " uploaded to OneDrive, contentID len="), std::string::npos)
        << job.output << jobLog;

    // The drive holds the file, byte for byte, in the attachment folder.
    const std::vector<Stored> files = stored();
    ASSERT_EQ(files.size(), 1u) << jobLog;
    EXPECT_EQ(files[0].name, name);
    EXPECT_TRUE(files[0].bytes == large) << files[0].bytes.size() << " bytes";
    // The folder is checked through the request that opened the upload session: its path must
    // address the file relative to the recorded parent id. The id is escaped with the connector's
    // own percentEscape, so that both sides are spelled alike.
    bool inFolder = false;
    for (const auto &request : identity_->requests())
        if (request.method == "POST" &&
            request.path.find("/drive/items/" + qp::ews::percentEscape(files[0].parent) + ":/") != std::string::npos &&
            request.path.find("createUploadSession") != std::string::npos)
            inFolder = true;
    EXPECT_TRUE(inFolder) << "uploaded into the folder " << files[0].parent;
    EXPECT_NE(jobLog.find("Detached Migration Attachments"), std::string::npos) << jobLog;

    // The stored message links to it in its place; the small one stays.
    std::string why;
    const std::vector<ReadItem> items = readBack(why);
    ASSERT_EQ(items.size(), 1u) << why;
    bool linked = false, small = false;
    for (const ReadPart &part : items[0].parts) {
        EXPECT_NE(static_cast<std::size_t>(part.size), kLargeSize) << "the large file is not in the message";
        // The part must hold exactly one link, and it must be the address the drive gave for this
        // file.
        linked = linked || (part.type == "text/html" && part.links == std::vector<std::string>{files[0].webUrl});
        // "small and kept" is 14 bytes long; the line break before the next boundary belongs to
        // the boundary, not to the attachment.
        small = small || (part.filename == "small.txt" && part.size == 14);
    }
    EXPECT_TRUE(linked) << why;
    EXPECT_TRUE(small) << why;

    // With /D319B the message's recipients (status 0 from a mail) are
    // invited to read it; nobody has status 1, so there is no write invite.
    EXPECT_EQ(invites(), (std::vector<std::string>{
                             R"({"recipients":[{"email":"carl@contoso.example"},{"email":"dora@contoso.example"}],)"
                             R"("message":"","requireSignIn":true,"sendInvitation":false,"roles":["read"]})"}));
    expectAcceptedRequests();
}

// `invites` is the number of invitations expected. `sendInvitation` is a piece of the JSON body
// and is looked at only when that number is above 0, so the case without invitations leaves it
// empty.
struct InviteCase {
    const char *label;
    const char *switches;
    std::size_t invites;
    const char *sendInvitation;
};
// GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
// would show the struct as raw bytes.
void PrintTo(const InviteCase &c, std::ostream *out) { *out << c.label; }
class EmlToEwsInvites : public EmlToEwsDetach, public ::testing::WithParamInterface<InviteCase> {};

TEST_P(EmlToEwsInvites, InvitationsFollowTheSwitches) {
    const InviteCase &c = GetParam();
    QP_START_FAKES();
    writeFile(dir_.file("src/Archive/one.eml"), messageWith("one", "big.bin", bytesOf(kLargeSize, 5)));
    (void)run(c.switches);
    // A finished upload is required first. Otherwise the case that expects no invitations would
    // also pass when nothing had been detached.
    ASSERT_EQ(stored().size(), 1u) << log();
    const std::vector<std::string> sent = invites();
    ASSERT_EQ(sent.size(), c.invites) << log();
    if (c.invites > 0) {
        EXPECT_NE(sent[0].find(c.sendInvitation), std::string::npos) << sent[0];
    }
}

// The labels become part of the test names, so they may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Switches, EmlToEwsInvites,
                         ::testing::Values(InviteCase{"NoInvitesWithoutD319B", "", 0, ""},
                                           InviteCase{"MailSentWithD319C", "/D319B /D319C", 1,
                                                      "\"sendInvitation\":true"}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(EmlToEwsDetach, RefusedSegmentLeavesTheAttachmentInTheMessage) {
    // The fault is limited to PUT requests below /upload/, which carry the segments. Opening the
    // session is a POST and does not match, so the job gets as far as sending the file.
    QP_START_FAKES(R"({"method": "PUT", "path": "^/upload/", "after": 1, "status": 500})");
    const std::string large = bytesOf(kLargeSize, 12);
    writeFile(dir_.file("src/Archive/one.eml"), messageWith("one", "big.bin", large));
    (void)run("");
    const std::string jobLog = log();
    EXPECT_NE(jobLog.find("QP Warning: unable to upload attachment big.bin to OneDrive"), std::string::npos) << jobLog;
    EXPECT_TRUE(stored().empty());
    std::string why;
    const std::vector<ReadItem> items = readBack(why);
    ASSERT_EQ(items.size(), 1u) << why;
    bool inline_ = false;
    // The reader reports a digest and not the content, so the attachment is compared by its
    // SHA-256. Finding the name alone would not show that it is whole.
    for (const ReadPart &part : items[0].parts)
        inline_ = inline_ || (part.filename == "big.bin" && part.sha256 == sha256(large));
    EXPECT_TRUE(inline_) << why;
    expectAcceptedRequests();
}

struct KillCase {
    const char *label;
    const char *crashAt; // inside the first message's upload, or the second's
};
void PrintTo(const KillCase &c, std::ostream *out) { *out << c.label; }
class EmlToEwsDetachKilled : public EmlToEwsDetach, public ::testing::WithParamInterface<KillCase> {};

TEST_P(EmlToEwsDetachKilled, RerunLinksEveryMessageToACompleteFile) {
    const KillCase &c = GetParam();
    QP_START_FAKES();
    std::map<std::string, std::string> originals;
    for (const char *id : {"one", "two"}) {
        // The seeds are the codes of the first letters, 111 for "o" and 116 for "t". The two files
        // therefore differ, and a message linked to the other one's file is noticed.
        originals[std::string("<") + id + "@example.org>"] = bytesOf(kLargeSize, id[0]);
        writeFile(dir_.file(std::string("src/Archive/") + id + ".eml"),
                  messageWith(id, std::string(id) + ".bin", originals[std::string("<") + id + "@example.org>"]));
    }
    const CommandResult killed = run("", c.crashAt);
    // Without this check a crash point that was never reached would turn the test into two
    // ordinary runs, which prove nothing about a restart.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors << log();
    (void)run("");
    const std::string jobLog = log();

    std::string why;
    const std::vector<ReadItem> items = readBack(why);
    // Exactly two items: the rerun has neither lost a message nor stored one a second time.
    ASSERT_EQ(items.size(), 2u) << why << jobLog;
    const std::vector<Stored> files = stored();
    for (const ReadItem &item : items) {
        SCOPED_TRACE(item.messageId);
        std::vector<std::string> links;
        // Links are gathered over all HTML parts of the message, so a second link left by the
        // interrupted run would break the count of one below.
        for (const ReadPart &part : item.parts)
            if (part.type == "text/html")
                links.insert(links.end(), part.links.begin(), part.links.end());
        ASSERT_EQ(links.size(), 1u) << why;
        const Stored *file = nullptr;
        // The file is found by the link in the message and not by its position, so the number and
        // order of finished uploads do not matter here.
        for (const Stored &candidate : files)
            if (candidate.webUrl == links[0])
                file = &candidate;
        ASSERT_NE(file, nullptr) << links[0];
        // An unexpected message id would give an empty original here, and that does not match a
        // file with content.
        EXPECT_TRUE(file->bytes == originals[item.messageId]) << file->name << ": " << file->bytes.size() << " bytes";
    }
    expectAcceptedRequests();
}

// Ten segments a file: the kill comes after the third segment of the
// first file, or of the second once the first message is stored.
INSTANTIATE_TEST_SUITE_P(Kills, EmlToEwsDetachKilled,
                         ::testing::Values(KillCase{"FirstUpload", "before-close:3:uploadresult.js"},
                                           KillCase{"SecondUpload", "before-close:13:uploadresult.js"}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::test
