// Whole qpcmd contact and task jobs into the Graph fake through the Graph
// contact and task writers (/USEGRAPH2 with app-only /AUTHEWSO2), every
// request body checked against the npm Graph types: items of the test
// file reader archived into a Transport File, restored into the Graph fake
// and archived again from there through the Graph contact and task
// readers (every field the writers write equal, the others listed), task
// attachments byte for byte (one through To Do's upload session), refused
// items, a create answer lost to a dropped connection, and jobs under
// /DEDUP killed half-way and while the fake held a create's answer, run
// again: every item once.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/tests/trf_archive.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
const char *const kAppSecret = "app-secret-1";
const char *const kUser = "ann@contoso.example";
// The TF sections of a job and the script that lists a Transport File both get this password, so
// files written by one can be opened by the other.
const char *const kTrfPassword = "trf-password";
// The fake is told to give its Tasks list this id, so that a test can look for it in the JSON of
// the created tasks.
const char *const kTasksListId = "AAMkTasksList01";
// The text expected at the end of each restored task body. It goes into the expected hash, so its
// line breaks count byte for byte.
const char *const kMark = "\r\n\r\nQuorvane migrated item\r\n";

// An archived item with the fields of its item line and of its contact or
// task line (the latter with a "." before the name), its recipients and
// parts.
struct Entry {
    // Item and contact names share one map; the dot keeps a contact's .title apart from a title on
    // the item line.
    std::map<std::string, std::string> fields;
    std::vector<std::map<std::string, std::string>> parts;
};
// Reads the script's listing line by line. Each line belongs to the folder or item last seen above
// it, so the order of lines carries the structure; an item before the first folder, or a part
// before the first item, is dropped. The folder pointer stays good while folders are added,
// because a std::map does not move its elements.
std::map<std::string, std::vector<Entry>> entriesByFolder(const std::string &summary) {
    std::map<std::string, std::vector<Entry>> folders;
    std::vector<Entry> *folder = nullptr;
    for (std::size_t at = 0; at < summary.size();) {
        // The last line may lack its line break. For "a\nb" the first line ends at 1 and the
        // second at 3, the size; the next start is then 4 and the loop ends.
        std::size_t end = summary.find('\n', at);
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        const std::string kind = line.substr(0, line.find('\t'));
        auto fields = trf_archive::lineFields(line);
        if (kind == "folder")
            folder = &folders[fields["name"]];
        else if (kind == "item" && folder)
            folder->push_back({fields, {}});
        else if ((kind == "contact" || kind == "task") && folder && !folder->empty())
            for (auto &[name, value] : fields)
                folder->back().fields["." + name] = value;
        else if (kind == "part" && folder && !folder->empty())
            folder->back().parts.push_back(fields);
        at = end + 1;
    }
    return folders;
}

// The helper hashes files, so the bytes go through a scratch file. A failed hash gives "?", which
// equals no real SHA-1, so the comparison fails instead of passing by chance.
std::string sha1Of(const std::string &bytes) {
    TempDir scratch;
    writeFile(scratch.file("x"), bytes);
    return testconnector::fileSha1(scratch.file("x")).value_or("?");
}

// `size` bytes that differ from one position to the next.
std::string patterned(std::size_t size, unsigned seed) {
    // The factor 131 alone would repeat the same 256 bytes over and over; the last term moves the
    // values on by one after each 977 bytes. With seed 7, byte 0 is 7, byte 1 is 138 and byte 977
    // is 251 instead of 250. The result depends only on size and seed, so a test can build the
    // expected bytes again.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xFF);
    return bytes;
}

// The tests share one course: write folders and items into the store, start the fake, archive the
// store into before.trf, restore that into the fake, and read it back or look at what the fake
// recorded. The fake has to be started before jobs run, because startGraph also writes the
// settings they use.
class GraphPimWriterJob : public ::testing::Test {
protected:
    // The fake starts with an empty contact folder and an empty task list, so whatever is read
    // back later came from the job under test.
    void SetUp() override {
        for (const char *folder : {"store", "seed/contacts/Contacts", "seed/todo/Tasks", "work", "data", "created"})
            fs::create_directories(dir_.file(folder));
    }
    // A folder of the file reader's store, of class "contacts" or "tasks".
    void storeFolder(const std::string &name, const char *kind) {
        fs::create_directories(dir_.file("store/" + name));
        writeFile(dir_.file("store/" + name + "/folder.txt"), std::string("Class: ") + kind + "\n");
    }
    // The folder must have been made with storeFolder first. The tests number their items 001, 002
    // and so on, and expect messages about the first or second item to fit that order.
    void item(const std::string &folder, const std::string &name, const std::string &text) {
        writeFile(dir_.file("store/" + folder + "/" + name + ".item"), text);
    }
    // Gives false with the reason in why_, which the caller prints in its own assertion. The extra
    // text lands just before the closing brace of the config, so it must begin with a comma.
    bool startGraph(const std::string &configExtra = "") {
        // Request bodies are checked against these types, so a missing package is reported by name
        // before the fake is started.
        if (!fs::exists(serversFolder() +
                        "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts")) {
            why_ = "the Graph types are not installed (scripts/setup test)";
            return false;
        }
        const std::string config = std::string(R"({"client_id": "c",
            "apps": [{"tenant": "contoso.example", "client_id": ")") +
                                   kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}],
            "ids": {"todo/Tasks": ")" +
                                   kTasksListId + R"("}, "created_folder": ")" + dir_.file("created/") + "\"" +
                                   configExtra + "}";
        graph_ = std::make_unique<FakeIdentityServer>(config, "", 1, dir_.file("seed"));
        if (!graph_->running()) {
            why_ = graph_->why() + graph_->output();
            return false;
        }
        // The fake's address exists only once it runs, so this comes after the start. Tokens and
        // Graph calls go to the same host.
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() +
                                                       "\nMicrosoftIdentityHost=" + graph_->host() +
                                                       "\nMicrosoftGraphHost=" + graph_->host() + "\n");
        return true;
    }
    // The lines of a section are told apart by position alone: kind, place, user, password, an
    // empty line and 0. Leaving out an empty value would shift those after it.
    static std::string side(const std::string &section, const std::string &kind, const std::string &where,
                            const std::string &user, const std::string &password) {
        return "[" + section + "]\n" + kind + "\n" + where + "\n" + user + "\n" + password + "\n\n0\n";
    }
    // Both the contacts and the tasks sections from one kind of side to another.
    std::string sides(const std::string &from, const std::string &to) const {
        // "store" and "graph" are fixed words here; any other text is taken as the name of a
        // Transport File in the test's folder. So sides("before.trf", "graph") reads that file and
        // writes to the fake, for contacts and tasks alike.
        auto one = [&](const std::string &which, const std::string &section) {
            if (which == "store")
                return side(section, "ZIMBRA", dir_.file("store"), "ann", "pw");
            if (which == "graph")
                return side(section, "EWSS", "worldwide", kUser, "unused");
            return side(section, "TF", dir_.file(which), "ann", kTrfPassword);
        };
        return one(from, "ABFrom") + one(to, "ABTo") + one(from, "TaskFrom") + one(to, "TaskTo");
    }
    // The store into "before.trf".
    void archiveStore() {
        // The space before the 0 matters: without it "10 failed items" would match as well. A
        // failed assertion in here only leaves this helper; the calling test goes on.
        const CommandResult archived = run(1, "", "0 1 0 1", sides("store", "before.trf"));
        ASSERT_NE((archived.output + archived.errors).find(" 0 failed items"), std::string::npos)
            << archived.output << archived.errors << log(1);
    }
    // Builds the switch with tenant, app id and secret parted by |, the same values the fake has
    // in its config.
    static std::string app(const char *switchName) {
        return std::string(switchName) + " contoso.example|" + kAppId + "|" + kAppSecret;
    }
    // Job `number`: `kinds` is its [Migrating] line; `crashAt` stops it
    // there (tests/resume/crash_points.cpp).
    CommandResult run(int number, const std::string &switches, const std::string &kinds, const std::string &sideText,
                      const char *crashAt = nullptr) {
        const std::string job = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n" + kinds + "\n" + sideText +
                                "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string name = "job" + std::to_string(number);
        writeFile(dir_.file(name + ".qpd"), job);
        // The time zone is set here so that dates do not hang on the zone of the machine running
        // the test.
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir_.file("data")},
                                                  {"HOME", dir_.file("home")},
                                                  {"QP_TEST_CLOCK", "manual"},
                                                  {"TZ", "America/New_York"}};
        // The stop comes from a preloaded library. In an AddressSanitizer build the runtime
        // refuses to start when another library is loaded ahead of it, so that check is turned
        // off; options already set are kept in front, joined with a colon.
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand({binDir() + "/qpcmd", "/F", dir_.file(name + ".qpd"), "/JOBNO", std::to_string(number), "/D",
                           dir_.file("work/"), "/USER", "ann"},
                          "", env);
    }
    // Joins the lines with a line break after each, so that tests can search the whole log as one
    // text.
    std::string log(int number) const {
        std::string text;
        for (const std::string &line :
             readLogLines(dir_.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt")))
            text += line + "\n";
        return text;
    }
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    static std::size_t count(const std::string &text, const std::string &part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    // A fatal assertion needs a function returning void, so a failing script is only noted here
    // and whatever it printed is still parsed. Callers therefore check sizes before they use the
    // entries.
    std::map<std::string, std::vector<Entry>> archive(const std::string &name) const {
        const CommandResult listed =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(name)}, kTrfPassword);
        EXPECT_EQ(listed.exitCode, 0) << listed.errors;
        return entriesByFolder(listed.output);
    }
    // The Graph fake's contacts and tasks read back into "<name>".
    std::map<std::string, std::vector<Entry>> readBack(int number, const std::string &name) {
        const CommandResult read = run(number, "/USEGRAPH " + app("/AUTHEWSO"), "0 1 0 1", sides("graph", name));
        EXPECT_NE((read.output + read.errors).find(" 0 failed items"), std::string::npos) << read.output << log(number);
        return archive(name);
    }
    // Looks at the requests gathered so far, those of a read-back included, so it belongs at the
    // end of a test. Bodies are cut to 300 characters in the message.
    void expectCleanExchange() const {
        for (const RecordedRequest &request : graph_->requests())
            EXPECT_EQ(request.schemaError, "")
                << request.method << " " << request.path << ": " << request.body.substr(0, 300);
        EXPECT_EQ(graph_->output().find("fails Graph's metadata"), std::string::npos) << graph_->output();
    }
    // The created items' JSON files ("contact" or "task"), in order.
    std::vector<std::string> created(const std::string &kind) const {
        std::vector<std::string> texts;
        for (int n = 1; fs::exists(dir_.file("created/" + kind + "-" + std::to_string(n) + ".json")); ++n)
            texts.push_back(readFile(dir_.file("created/" + kind + "-" + std::to_string(n) + ".json")));
        return texts;
    }

    // Members are destroyed in reverse order, so the fake goes before the folder it works in. Keep
    // dir_ declared ahead of graph_.
    TempDir dir_;
    std::unique_ptr<FakeIdentityServer> graph_;
    std::string why_;
};

// Gives the first entry with that value, or null. The pointer leads into the given vector and is
// good only while that vector lives unchanged.
const Entry *byField(const std::vector<Entry> &entries, const std::string &field, const std::string &value) {
    for (const Entry &entry : entries)
        if (entry.fields.count(field) && entry.fields.at(field) == value)
            return &entry;
    return nullptr;
}

// Job 1 archives the store, job 2 restores the file into the fake and job 3 reads the fake into a
// second file. The two files are compared, not the item texts, so whatever the store reader
// changes is the same on both sides.
TEST_F(GraphPimWriterJob, TransportFileToGraphAndBackKeepsWhatTheWritersWrite) {
    QP_REQUIRE_FIXTURES();
    storeFolder("Contacts", "contacts");
    storeFolder("Tasks", "tasks");
    storeFolder("Errands", "tasks");
    // A quote and backslashes, which JSON must escape, and letters outside ASCII. The item file
    // gets two backslashes here, while the log line expected further down has one: the file reader
    // takes the pair as one.
    const std::string odd = "O\"Brien \\\\ Zo\xC3\xAB \xE6\x97\xA5";
    item("Contacts", "001",
         "ObjectType: contact\nFirstName: Amy\nLastName: Ash\nMiddleName: Beth\nBirthday: 05/07/1980\n"
         "Title: Engineer\nCompany: Contoso\nDepartment: Research\nManagerName: Carl Cole\nAssistantName: Dana Dee\n"
         "WebPage: https://contoso.example/amy\nSpouse: Evan Ash\nMobilePhone: +1 555 0100\n"
         "BusinessPhone: +1 555 0200\nBusinessPhone2: +1 555 0201\nHomePhone: +1 555 0101\nOtherPhone: +1 555 0102\n"
         "EmailAddress: amy@contoso.example\nEmailAddress2: amy@home.example\nEmailAddress3: ames@club.example\n"
         "HomeStreet: 12 Elm Street\nHomeStreet2: Flat 3\nHomeCity: Springfield\nHomeState: IL\n"
         "HomePostalCode: 62704\nHomeCountry: USA\nBusinessStreet: 1 Main Road\nBusinessCity: Shelbyville\n"
         "BusinessState: KY\nBusinessPostalCode: 40065\nBusinessCountry: USA\nNickName: Ames\n"
         "Part: kind=Text; name=Comments\nMet at the fair\n.\n");
    item("Contacts", "002",
         "ObjectType: contact\nFirstName: Ben\nLastName: " + odd + "\nBirthday: 7/4\nEmailAddress: ben\n" +
             "Part: kind=Text; name=Comments\nQuotes \" and \\\\ and " + odd + "\n.\n");
    // A contact list: entry type 1, a title and recipients instead of a person's fields.
    item(
        "Contacts", "003",
        "ObjectType: contact\nEntryType: 1\nTitle: Team\n"
        "Recipient: name=Cat Cole; address=cat@contoso.example\nRecipient: name=Dan Day; address=dan@contoso.example\n");
    writeFile(dir_.file("store/Tasks/small.bin"), "small attachment\n");
    // One attachment has 17 bytes and the other 3,000,001; the test expects just the larger one to
    // open an upload session.
    writeFile(dir_.file("store/Tasks/large.bin"), patterned(3'000'001, 7));
    item("Tasks", "001",
         "ObjectType: task\nTitle: File the report\nTaskStatus: 3\nEntryType: 2\nStartDate: 2024-06-01 08:00:00\n"
         "EndDate: 2024-06-14 17:00:00\nCompletedDate: 2024-06-10 12:30:00\nReminderSet: 1\n"
         "ReminderTime: 2024-06-13 09:00:00\nImportance: 2\nPart: kind=Text; name=Comments\nNumbers first\n.\n"
         "Part: name=small.txt; file=small.bin\nPart: name=large.bin; file=large.bin\n");
    // The four tasks have four different statuses. This one and the one in Errands are private,
    // which makes the 2 in the warning checked below.
    item("Tasks", "002", "ObjectType: task\nTitle: Wait for Bob\nTaskStatus: 4\nImportance: 0\nPrivate: 1\n");
    item("Tasks", "003", "ObjectType: task\nTitle: Later\nTaskStatus: 5\nImportance: 1\n");
    item("Errands", "001", "ObjectType: task\nTitle: Buy stamps\nTaskStatus: 2\nEntryType: 1\nPrivate: 1\n");
    ASSERT_TRUE(startGraph()) << why_;
    const CommandResult archived = run(1, "", "0 1 0 1", sides("store", "before.trf"));
    ASSERT_NE((archived.output + archived.errors).find(" 0 failed items"), std::string::npos)
        << archived.output << log(1);
    const CommandResult restored = run(2, "/USEGRAPH2 " + app("/AUTHEWSO2"), "0 1 0 1", sides("before.trf", "graph"));
    EXPECT_NE((restored.output + restored.errors).find(" 0 failed items"), std::string::npos)
        << restored.output << log(2);
    const std::string written = log(2);
    // The warning comes once for the whole job with a total, not once for each private task.
    EXPECT_EQ(count(written, "QP Warning: 2 private tasks were written without their private flag"), 1u) << written;
    EXPECT_NE(written.find("QP Info: the birthday \"7/4\" of contact \"Ben " + std::string("O\"Brien \\ Zo\xC3\xAB ") +
                           "\xE6\x97\xA5\" has no year; it is not written"),
              std::string::npos)
        << written;
    // Not const, because the lookups below use the map's operator[]. A missing folder then shows
    // up as an empty list and fails the size check instead of throwing.
    auto before = archive("before.trf");
    auto after = readBack(3, "after.trf");

    // Contacts: what the writer writes comes back; the Part leaves out the
    // nickname, name prefix and suffix, the home page, pager, fax and
    // assistant numbers, the second home phone, the other address and the
    // anniversary (the source gives only the nickname of them).
    ASSERT_EQ(after["Contacts"].size(), 3u) << log(3);
    const char *contactFields[] = {
        ".firstName",      ".lastName",     ".middleName",    ".birthday",           ".title",
        ".company",        ".department",   ".managerName",   ".assistantName",      ".webPage",
        ".spouse",         ".mobilePhone",  ".businessPhone", ".businessPhone2",     ".homePhone",
        ".otherPhone",     ".emailAddress", ".emailAddress2", ".emailAddress3",      ".homeStreet",
        ".homeStreet2",    ".homeCity",     ".homeState",     ".homePostalCode",     ".homeCountry",
        ".businessStreet", ".businessCity", ".businessState", ".businessPostalCode", ".businessCountry",
        ".entryType"};
    for (const char *first : {"Amy", "Ben"}) {
        const Entry *was = byField(before["Contacts"], ".firstName", first);
        const Entry *is = byField(after["Contacts"], ".firstName", first);
        ASSERT_NE(was, nullptr) << first;
        ASSERT_NE(is, nullptr) << first;
        for (const char *field : contactFields) {
            // Ben's birthday has no year and his address no "@": neither
            // is written.
            const bool left = std::string(first) == "Ben" &&
                              (std::string(field) == ".birthday" || std::string(field) == ".emailAddress");
            // The first archive still holds Ben's 7/4 and his address, so for these two fields the
            // expected value is empty instead of the archived one.
            const std::string expected = left ? std::string() : was->fields.at(field);
            EXPECT_EQ(is->fields.at(field), expected) << first << field;
        }
        ASSERT_EQ(is->parts.size(), 1u) << first;
        // Equal hashes mean that the notes came through byte for byte, Ben's quotes and
        // backslashes included.
        EXPECT_EQ(is->parts[0].at("sha1"), was->parts[0].at("sha1")) << first << ": the notes";
    }
    EXPECT_EQ(byField(after["Contacts"], ".firstName", "Amy")->fields.at(".nickName"), "")
        << "the nickname is not written";
    // The list as the contact that stands for it.
    const Entry *list = byField(after["Contacts"], ".firstName", "D-LIST");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->fields.at(".lastName"), "Team");
    EXPECT_EQ(list->fields.at(".company"), "See full list in notes");
    EXPECT_EQ(list->fields.at(".emailAddress"), "cat@contoso.example");
    EXPECT_EQ(list->fields.at(".emailAddress2"), "");
    EXPECT_EQ(list->fields.at(".entryType"), "0");
    ASSERT_EQ(list->parts.size(), 1u);
    EXPECT_EQ(list->parts[0].at("sha1"), sha1Of("Cat Cole <cat@contoso.example>\nDan Day <dan@contoso.example>\n"));

    // Tasks: status, dates, reminder, importance and title come back; the
    // Graph reader reads no start, and To Do keeps no private flag. Every
    // task is in the list InitWrite chose (the first To Do list), the
    // Errands folder's too.
    ASSERT_EQ(after["Tasks"].size(), 4u) << log(3);
    // Tasks from both source folders are gathered, as all end up in one list: three from Tasks and
    // one from Errands make the four asserted above. They are matched by title, so the titles must
    // differ.
    std::vector<Entry> beforeTasks = before["Tasks"];
    beforeTasks.insert(beforeTasks.end(), before["Errands"].begin(), before["Errands"].end());
    for (const Entry &was : beforeTasks) {
        const std::string title = was.fields.at(".title");
        const Entry *is = byField(after["Tasks"], ".title", title);
        ASSERT_NE(is, nullptr) << title;
        for (const char *field : {".taskStatus", ".entryType", ".endDate", ".completedDate", ".reminderSet",
                                  ".reminderTime", ".importance"})
            EXPECT_EQ(is->fields.at(field), was.fields.at(field)) << title << field;
        EXPECT_EQ(is->fields.at(".startDate"), "0") << title;
        EXPECT_EQ(is->fields.at(".private"), "0") << title;
        // Only the report task has a text of its own. The others had no part at all, and come back
        // with a body that is just the added note.
        const std::string body = was.parts.empty() ? "" : "Numbers first\n";
        ASSERT_FALSE(is->parts.empty()) << title;
        EXPECT_EQ(is->parts[0].at("sha1"), sha1Of(body + kMark)) << title << ": the body with the note";
    }
    // The loop above has already found this title, so the pointer is not tested again. The body
    // comes first, followed by the attachments in their source order.
    const Entry *report = byField(after["Tasks"], ".title", "File the report");
    ASSERT_EQ(report->parts.size(), 3u);
    EXPECT_EQ(report->parts[1].at("name"), "small.txt");
    EXPECT_EQ(report->parts[1].at("sha1"), sha1Of("small attachment\n"));
    EXPECT_EQ(report->parts[2].at("name"), "large.bin");
    EXPECT_EQ(report->parts[2].at("sha1"), sha1Of(patterned(3'000'001, 7)));
    // Each comparison adds 0 or 1, so this counts the requests that open an upload session.
    std::size_t sessions = 0;
    for (const RecordedRequest &request : graph_->requests())
        sessions +=
            request.method == "POST" && request.path.find("/attachments/createUploadSession") != std::string::npos;
    EXPECT_EQ(sessions, 1u) << "the large attachment goes through To Do's upload session";
    // Plain text search, so it depends on the fake writing a space after the colon. The counts
    // below make sure that the loop had files to look at.
    for (const std::string &text : created("task"))
        EXPECT_NE(text.find(std::string("\"list\": \"") + kTasksListId + "\""), std::string::npos) << text;
    EXPECT_EQ(created("task").size(), 4u);
    EXPECT_EQ(created("contact").size(), 3u);
    expectCleanExchange();
}

// One item of each kind is refused and the other must still get through, so a refusal may not end
// the job.
TEST_F(GraphPimWriterJob, ARefusedContactOrTaskFailsWithItsAnswerKept) {
    QP_REQUIRE_FIXTURES();
    storeFolder("Contacts", "contacts");
    storeFolder("Tasks", "tasks");
    item("Contacts", "001", "ObjectType: contact\nFirstName: Amy\nLastName: Ash\n");
    item("Contacts", "002", "ObjectType: contact\nFirstName: Ben\nLastName: Birch\n");
    item("Tasks", "001", "ObjectType: task\nTitle: First\n");
    item("Tasks", "002", "ObjectType: task\nTitle: Second\n");
    // The contact fault strikes the first create, so Amy is refused and Ben passes. With "after"
    // at 1 the first task passes and Second is refused.
    ASSERT_TRUE(startGraph(R"(, "faults": [
        {"method": "POST", "path": "/contactFolders/[^/]+/contacts$", "status": 400,
         "json": {"error": {"code": "ErrorInvalidRequest", "message": "refused contact"}}},
        {"method": "POST", "path": "/todo/lists/[^/]+/tasks$", "after": 1, "status": 400,
         "json": {"error": {"code": "ErrorInvalidRequest", "message": "refused task"}}}])"))
        << why_;
    archiveStore();
    const CommandResult restored = run(2, "/USEGRAPH2 " + app("/AUTHEWSO2"), "0 1 0 1", sides("before.trf", "graph"));
    const std::string text = log(2);
    EXPECT_EQ(count(text, "QP Warning: unable to create contact, error 400"), 1u) << text;
    EXPECT_EQ(count(text, "QP Warning: unable to create task, error 400"), 1u) << text;
    EXPECT_NE(text.find("QP Warning: contact \"Amy Ash\" was not created; the answer is kept in "), std::string::npos)
        << text;
    // The kept answer is expected by its full path in the job's own folder, numbered from 1, and
    // the file must hold the message the server gave.
    EXPECT_NE(text.find("QP Warning: task \"Second\" was not created; the answer is kept in " + dir_.file("job2/") +
                        "taskerror1.js"),
              std::string::npos)
        << text;
    EXPECT_NE(readFile(dir_.file("job2/taskerror1.js")).find("refused task"), std::string::npos);
    // One contact and one task make the 2; what is left in the fake is one of each.
    EXPECT_NE((restored.output + restored.errors).find(" 2 failed items"), std::string::npos)
        << restored.output << restored.errors;
    auto after = readBack(3, "after.trf");
    EXPECT_EQ(after["Contacts"].size(), 1u);
    EXPECT_EQ(after["Tasks"].size(), 1u);
    expectCleanExchange();
}

// The fake creates the item but drops the connection instead of answering. The job has to find the
// item in the target, count it as done and say so in its log.
TEST_F(GraphPimWriterJob, CreateAnswersLostToADroppedConnectionLeaveEachItemOnce) {
    QP_REQUIRE_FIXTURES();
    storeFolder("Contacts", "contacts");
    storeFolder("Tasks", "tasks");
    for (int i = 1; i <= 3; ++i) {
        item("Contacts", "00" + std::to_string(i),
             "ObjectType: contact\nFirstName: Person\nLastName: Number " + std::to_string(i) + "\nEmailAddress: p" +
                 std::to_string(i) + "@contoso.example\n");
        item("Tasks", "00" + std::to_string(i),
             "ObjectType: task\nTitle: Task number " + std::to_string(i) + "\nEndDate: 2024-06-1" + std::to_string(i) +
                 " 17:00:00\n");
    }
    // The contact is picked by its last name, while the log gives its full name, Person Number 2.
    // The task is picked by its title.
    ASSERT_TRUE(startGraph(R"(, "create_answers": [{"subject": "Number 2", "drop": true},
                                                  {"subject": "Task number 2", "drop": true}])"))
        << why_;
    archiveStore();
    const CommandResult restored = run(2, "/USEGRAPH2 " + app("/AUTHEWSO2"), "0 1 0 1", sides("before.trf", "graph"));
    EXPECT_NE((restored.output + restored.errors).find(" 0 failed items"), std::string::npos)
        << restored.output << log(2);
    const std::string text = log(2);
    EXPECT_NE(text.find("QP Info: contact \"Person Number 2\" is in the target contact folder although its answer "
                        "was lost"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("QP Info: task \"Task number 2\" is in the target To Do list although its answer was lost"),
              std::string::npos)
        << text;
    // Sending the lost create a second time would leave a fourth file, so three means each item
    // was made once.
    EXPECT_EQ(created("contact").size(), 3u);
    EXPECT_EQ(created("task").size(), 3u);
    expectCleanExchange();
}

// A contacts and tasks job under /DEDUP stopped (SIGKILL) at `crashAt`,
// then run again: the Graph fake holds every item once.
class KilledGraphPimJob : public GraphPimWriterJob {
protected:
    void killAndRerun(const char *crashAt, const std::string &rerunLine) {
        // Twelve items of each kind leave work both before and after the stop. Numbering starts at
        // 000, so the fifth item is 004, the one named in the expected log lines.
        constexpr int kItems = 12;
        storeFolder("Contacts", "contacts");
        storeFolder("Tasks", "tasks");
        for (int i = 0; i < kItems; ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%03d", i);
            item("Contacts", number,
                 std::string("ObjectType: contact\nFirstName: Person\nLastName: ") + number + "\nEmailAddress: p" +
                     number + "@contoso.example\n");
            // Length and content differ from task to task, from 1000 bytes for 000 to 1011 for
            // 011.
            writeFile(dir_.file(std::string("store/Tasks/") + number + ".bin"), patterned(1000 + i, i));
            item("Tasks", number,
                 std::string("ObjectType: task\nTitle: Task ") + number + "\nEndDate: 2024-07-01 10:00:00\n" +
                     "Part: name=a" + number + ".bin; file=" + number + ".bin\n");
        }
        ASSERT_TRUE(startGraph()) << why_;
        archiveStore();
        const std::string switches = "/DEDUP /USEGRAPH2 " + app("/AUTHEWSO2");
        const CommandResult killed = run(11, switches, "0 1 0 1", sides("before.trf", "graph"), crashAt);
        // Without this check a stop that was never reached would let the job finish, and the
        // second run would prove nothing.
        ASSERT_EQ(killed.exitCode, -1) << "the stop was not reached: " << killed.output << killed.errors << log(11);
        // Same number and switches as the killed run, only without the stop, so that /DEDUP can go
        // by what that run left behind.
        const CommandResult rerun = run(11, switches, "0 1 0 1", sides("before.trf", "graph"));
        const std::string text = log(11);
        if (!rerunLine.empty()) {
            EXPECT_NE(text.find(rerunLine), std::string::npos) << text;
        }
        // Read back under another number, so the log and state of job 11 are not touched.
        auto after = readBack(12, "after.trf");
        // Counted by name: twelve different names show that nothing is missing, and a count of 1
        // for each that nothing was made twice.
        std::map<std::string, int> contacts, tasks;
        for (const Entry &entry : after["Contacts"])
            ++contacts[entry.fields.at(".lastName")];
        for (const Entry &entry : after["Tasks"]) {
            ++tasks[entry.fields.at(".title")];
            // A task whose attachment was lost in the stop would come back with its body alone, as
            // one part.
            EXPECT_EQ(entry.parts.size(), 2u) << entry.fields.at(".title") << ": its body and attachment";
        }
        EXPECT_EQ(contacts.size(), static_cast<std::size_t>(kItems)) << rerun.output << text;
        EXPECT_EQ(tasks.size(), static_cast<std::size_t>(kItems)) << rerun.output << text;
        for (const auto &[name, n] : contacts)
            EXPECT_EQ(n, 1) << name;
        for (const auto &[name, n] : tasks)
            EXPECT_EQ(n, 1) << name;
        expectCleanExchange();
    }
};

// The stop is tied to the sixth close of md5.dat and not to an item's answer, so no special log
// line is asked of the second run; only the final state counts.
TEST_F(KilledGraphPimJob, HalfWayThenRunAgainLeavesEveryItemOnce) {
    QP_REQUIRE_FIXTURES();
    killAndRerun("after-close:6:md5.dat", "");
}

// The fifth contact is already in the fake when the job dies, but the job has not finished taking
// in the answer. The second run has to find Person 004 in the target folder before it creates
// anything under that name.
TEST_F(KilledGraphPimJob, WithAContactAnswerInFlightThenRunAgainLeavesEveryItemOnce) {
    QP_REQUIRE_FIXTURES();
    killAndRerun("before-close:5:concreate.tmp",
                 "QP Info: contact \"Person 004\" is in the target contact folder already; it is not created again");
}

// The task exists but its attachment was not yet added. Since each task is checked for two parts,
// the second run has to keep the task it finds and still give it the attachment.
TEST_F(KilledGraphPimJob, WithATaskAnswerInFlightThenRunAgainLeavesEveryItemOnce) {
    QP_REQUIRE_FIXTURES();
    killAndRerun("before-close:5:taskcreate.tmp",
                 "QP Info: task \"Task 004\" is in the target To Do list already; it is not created again");
}

// Taking the half-made task as done could leave it incomplete, and making another beside it would
// give its title twice; the shared checks on parts and counts cover both.
TEST_F(KilledGraphPimJob, WhileATasksAttachmentWasAddedThenRunAgainMakesItAgainWhole) {
    QP_REQUIRE_FIXTURES();
    // The fifth task is created and its attachment stored; the job is
    // killed while the attachment's answer is received. The rerun deletes
    // that task and makes it again with its attachment.
    killAndRerun("before-close:5:calattach.js",
                 "QP Info: task \"Task 004\" was left unfinished by an earlier run; it is made again");
}

} // namespace
} // namespace qp::test
