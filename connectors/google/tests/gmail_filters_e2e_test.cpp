// Mail rules as Gmail filters through whole qpcmd jobs under /MAILRULES
// against the fake Google service (every request checked against the
// Gmail discovery document, so every filter created against the Filter
// schema): ann's filters (the reader, row 42) carried into bob's account
// (the twin, row 45) through "gmailrules.js", a rules file in another
// connector's form made into filters, a rerun under /DEDUP, and a
// thousand filters.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// Runs complete qpcmd jobs against a fake service and judges them by four traces: the job log, the
// debug copy of the exported rules, the requests the fake recorded and the fake's final dump. A
// test first fills seed_ with account folders and filters.json, then starts the fake from that
// folder, and then runs a job whose logon takes its refresh key from the running fake, so this
// order has to be kept. The log held by the fixture is that of the latest job, while the request
// list goes on growing as long as the same fake runs. Label ids are turned back into names before
// filters are compared, because the accounts number their labels differently.
const char *const kAnn = "ann@example.org";
const char *const kBob = "bob@example.org";

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
// The returned pointer owns the tree and frees it with cJSON_Delete. Text that does not parse
// gives a null pointer, which cJSON's lookups accept and answer with null.
JsonTree parsed(const std::string &text) { return JsonTree(cJSON_Parse(text.c_str()), cJSON_Delete); }

// cJSON_PrintUnformatted allocates its text, so it is copied into a string and then released with
// cJSON_free. A failed print becomes an empty string, which then fails the comparison instead of
// crashing the test.
std::string compact(const cJSON *node) {
    char *text = cJSON_PrintUnformatted(node);
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

// The id serves as file name, subject and Message-ID at once, so two calls with different ids give
// two different messages. The empty line after the Message-ID ends the headers.
void writeMessage(const std::string &folder, const std::string &id) {
    fs::create_directories(folder);
    writeFile(folder + "/" + id + ".eml", "From: Carl <carl@example.net>\r\nTo: Ann <ann@example.org>\r\nSubject: " +
                                              id + "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\nMessage-ID: <" + id +
                                              "@example.net>\r\n\r\nBody of " + id + ".\r\n");
}

class GmailFilterJob : public ::testing::Test {
protected:
    void SetUp() override {
        // Both folders must exist before a job starts: "work" is handed to qpcmd as /D, and
        // startFake copies the settings into "data", where copy_file would fail without the
        // directory.
        for (const char *folder : {"work", "data"})
            fs::create_directories(dir_.file(folder));
        // bob has a label of his own, so that his label ids are not ann's
        writeMessage(seed_.file(kBob) + "/Zeta", "zeta");
    }
    // On failure the object stays in fake_, so that the caller can print why() in its skip
    // message. A second call replaces the earlier fake, which ScriptedFilterLists uses to load a
    // new script for each case.
    bool startFake() {
        fake_ = std::make_unique<FakeGoogleService>(seed_.path());
        if (!fake_->running())
            return false;
        // Overwriting is needed when one test starts the fake twice: settings.conf is then already
        // there, and copy_file would otherwise throw.
        fs::copy_file(fake_->settingsFile(), dir_.file("data/settings.conf"), fs::copy_options::overwrite_existing);
        return true;
    }
    // Builds the six lines of a Google logon for a job file. The fake must be running, since it
    // issues the refresh key, and the final line break lets the next section heading start on its
    // own line.
    std::string logon(const char *account) const {
        return std::string("GOOGLE\n") + account + "\n\n" + fake_->refreshKey(account) + "\n\n0\n";
    }
    // Writes the job file, runs qpcmd on it and loads the log of that job. The target is always
    // bob. The number names the job file, the job folder and the log, so a second job in the same
    // test needs another number.
    CommandResult run(int number, const std::string &switches, const std::string &from,
                      const std::string &folderMap = "", const std::string &exclude = "") {
        // The texts passed in are joined directly to the next section heading, so a `from`,
        // `folderMap` or `exclude` that is not empty must end with a line break. /MAILDEBUG is set
        // for every job because exported() reads the copies kept under "debug".
        const std::string job = "[SwitchData]\n/LTEXT /MAILRULES /MAILDEBUG " + switches +
                                "\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" + from + "[EmailTo]\n" + logon(kBob) +
                                "[FolderConvert]\n[FolderExclude]\n" + exclude + "[FolderMap]\n" + folderMap +
                                "[TranslationTable]\n";
        const std::string path = dir_.file("job" + std::to_string(number) + ".qpd");
        writeFile(path, job);
        // QP_DATA_DIR points to the folder holding the fake's settings, which is how the job finds
        // the fake. HOME lies in the temporary folder too, so the job does not depend on the home
        // folder of whoever runs the test.
        CommandResult result = runCommand({binDir() + "/qpcmd", "/F", path, "/JOBNO", std::to_string(number), "/D",
                                           dir_.file("work/"), "/USER", "ann"},
                                          "", {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}});
        // Emptied for each job, so that logHas after a rerun cannot find a line the first job
        // wrote.
        log_.clear();
        for (const std::string &line :
             readLogLines(dir_.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt")))
            log_ += line + "\n";
        return result;
    }
    // The source's /MAILDEBUG copy of a file it exported (the job's work
    // folder is gone when the job ends).
    std::string exported(int job, const std::string &name) const {
        // The path contains ann's address, so this reads copies from jobs whose source is her
        // account.
        return readFile(dir_.file("job" + std::to_string(job) + "/debug/" + kAnn + "/" + name));
    }
    bool logHas(const std::string &text) const { return log_.find(text) != std::string::npos; }
    std::size_t count(const std::string &operation) const {
        // The requests are held in one local container, so that begin and end belong to the same
        // sequence.
        const auto requests = fake_->requests();
        return static_cast<std::size_t>(std::count_if(
            requests.begin(), requests.end(), [&](const RecordedRequest &r) { return r.operation == operation; }));
    }
    // Collects the create requests that were sent, whether or not the service accepted them. A
    // refused filter therefore counts here but does not appear in filtersByName.
    std::vector<RecordedRequest> creations() const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest &request : fake_->requests())
            if (request.operation == "gmail.users.settings.filters.create")
                found.push_back(request);
        return found;
    }
    // The mark "refused" stands for a request that breaks the schema. A filter the fake turns down
    // with a 400 for its content, such as a duplicate, passes this check, as
    // ARulesFileBecomesFilters shows.
    void expectNoneRefusedBySchema() const {
        for (const RecordedRequest &request : fake_->requests())
            EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
    }
    // An account's filters in the dump, compact, each label id replaced by
    // the label's name ("<name>"), in creation order.
    std::vector<std::string> filtersByName(const char *account) const {
        // The tree is a private copy parsed from the dump, so the edits below change nothing in
        // the fake.
        JsonTree dump = parsed(fake_->dump());
        const cJSON *entry = cJSON_GetObjectItemCaseSensitive(dump.get(), account);
        std::map<std::string, std::string> names;
        cJSON *item = nullptr;
        // The labels are read before the filters, because the replacement further down needs the
        // complete map from id to name.
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(entry, "labels")) {
            names[cJSON_GetObjectItemCaseSensitive(item, "id")->valuestring] =
                cJSON_GetObjectItemCaseSensitive(item, "name")->valuestring;
        }
        std::vector<std::string> out;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(entry, "filters")) {
            // The filter's own id is assigned by the service and says nothing about what was
            // carried, so it is removed before the texts are compared.
            cJSON_DeleteItemFromObjectCaseSensitive(item, "id");
            for (const char *member : {"addLabelIds", "removeLabelIds"}) {
                cJSON *id = nullptr;
                // A filter without this member, or without an action, gives a null array, over
                // which the loop runs zero times.
                cJSON_ArrayForEach(
                    id, cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(item, "action"), member)) {
                    // An id whose label is called Work becomes "<Work>". An id that no label of
                    // the account has would become "<>", so a wrong id shows up as a failed
                    // comparison. cJSON copies the text into the node, so the temporary string may
                    // end with the statement.
                    cJSON_SetValuestring(id, ("<" + names[id->valuestring] + ">").c_str());
                }
            }
            out.push_back(compact(item));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the fake declared below goes away before the seed
    // folder it was started from.
    TempDir dir_, seed_;
    std::unique_ptr<FakeGoogleService> fake_;
    std::string log_;
};

// ann's labels (one message each) and filters: a subject with a label and
// unread, two labels with what only Gmail's own list carries, quotes and
// backslashes in a search text and a forwarding address, and size, trash
// and star.
const char *const kAnnFilters = R"([
 {"criteria": {"subject": "invoice"},
  "action": {"addLabelIds": ["Finance/Invoices"], "removeLabelIds": ["UNREAD"]}},
 {"criteria": {"from": "boss@example.com", "negatedQuery": "is:chat", "hasAttachment": true, "excludeChats": true},
  "action": {"addLabelIds": ["Work", "Work/Projects"]}},
 {"criteria": {"query": "say \"hi\" \\o/"}, "action": {"forward": "\"odd\\name\"@example.net"}},
 {"criteria": {"size": 2048000, "sizeComparison": "larger"}, "action": {"addLabelIds": ["TRASH", "STARRED"]}}
])";

// What bob holds afterwards, his label ids by name: ann's filters.
const std::vector<std::string> kCarried = {
    R"({"criteria":{"subject":"invoice"},"action":{"removeLabelIds":["<UNREAD>"],"addLabelIds":["<Finance/Invoices>"]}})",
    R"({"criteria":{"from":"boss@example.com","negatedQuery":"is:chat","excludeChats":true,"hasAttachment":true},)"
    R"("action":{"addLabelIds":["<Work>","<Work/Projects>"]}})",
    R"({"criteria":{"query":"say \"hi\" \\o/"},"action":{"forward":"\"odd\\name\"@example.net"}})",
    R"({"criteria":{"size":2048000,"sizeComparison":"larger"},"action":{"addLabelIds":["<TRASH>","<STARRED>"]}})",
};

void seedAnn(const TempDir &seed) {
    // The messages get the ids in-f, in-w and in-i, taken from the first letter of the label.
    // Creating "Work/Projects" also creates the parent folder "Work", which the second filter
    // names as a label of its own.
    for (const char *label : {"Finance/Invoices", "Work/Projects", "INBOX"})
        writeMessage(seed.file(kAnn) + "/" + label, std::string("in-") + (label[0] == 'F'   ? "f"
                                                                          : label[0] == 'W' ? "w"
                                                                                            : "i"));
    // The seed names labels by their path, not by id, so the text can be written before any label
    // id exists.
    writeFile(seed.file(kAnn) + "/filters.json", kAnnFilters);
}

TEST_F(GmailFilterJob, GmailToGmailCarriesEveryFilterWithTheTargetsLabelIds) {
    seedAnn(seed_);
    if (!startFake())
        GTEST_SKIP() << "fake Google service not available: " << fake_->why();
    const CommandResult result = run(1, "", logon(kAnn));
    ASSERT_EQ(result.exitCode, 2) << result.errors << log_;
    expectNoneRefusedBySchema();
    EXPECT_TRUE(logHas("Found 4 filters")) << log_;
    EXPECT_EQ(filtersByName(kBob), kCarried) << log_;
    EXPECT_EQ(filtersByName(kAnn).size(), 4u) << "the source creates no filter";
    // One list request serves the whole job, so neither the source nor the target may ask for the
    // filters again.
    EXPECT_EQ(count("gmail.users.settings.filters.list"), 1u);
    EXPECT_EQ(creations().size(), 4u);
    const std::string rules = exported(1, "mailrules.dat");
    // Removing UNREAD is exported as markread and comes before the move, and the slash of a nested
    // label becomes "^" in the rules file.
    EXPECT_NE(rules.find("Name=Gmail filter 1\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\nFilter=subject contains "
                         "invoice\r\nAction=markread\r\nAction=move Finance^Invoices\r\n^\r\n"),
              std::string::npos)
        << rules;
    // Two added labels become two move lines, one for each label, although the rules file has no
    // single action for both.
    EXPECT_NE(rules.find("Action=move Work\r\nAction=move Work^Projects\r\n^\r\n"), std::string::npos) << rules;
}

TEST_F(GmailFilterJob, ARerunUnderDedupCreatesNoFilterASecondTime) {
    seedAnn(seed_);
    if (!startFake())
        GTEST_SKIP() << "fake Google service not available: " << fake_->why();
    // The first job needs /DEDUP as well, so that what it migrates is recorded for the second one.
    ASSERT_EQ(run(1, "/DEDUP", logon(kAnn)).exitCode, 2) << log_;
    ASSERT_EQ(creations().size(), 4u) << log_;
    ASSERT_EQ(run(2, "/DEDUP", logon(kAnn)).exitCode, 2) << log_;
    // The same fake serves both jobs and its requests add up, so a total that is still 4 means the
    // rerun sent none.
    EXPECT_EQ(creations().size(), 4u) << "no create request on the rerun\n" << log_;
    EXPECT_TRUE(logHas("QP Info: filter migrated before, not created again: ")) << log_;
    EXPECT_EQ(filtersByName(kBob), kCarried);
}

TEST_F(GmailFilterJob, AThousandFiltersTakeOneListAndOneCreateEach) {
    std::string filters = "[";
    // The comma goes before every element but the first. For i = 0 the text is
    // {"criteria":{"subject":"topic 0"}, followed by the action. The number keeps the subjects
    // different, as the service refuses a filter that equals an existing one.
    for (int i = 0; i < 1000; ++i)
        filters += std::string(i ? "," : "") + R"({"criteria":{"subject":"topic )" + std::to_string(i) +
                   R"("},"action":{"removeLabelIds":["UNREAD"]}})";
    writeMessage(seed_.file(kAnn) + "/INBOX", "one");
    writeFile(seed_.file(kAnn) + "/filters.json", filters + "]");
    if (!startFake())
        GTEST_SKIP() << "fake Google service not available: " << fake_->why();
    ASSERT_EQ(run(1, "", logon(kAnn)).exitCode, 2) << log_;
    EXPECT_EQ(count("gmail.users.settings.filters.list"), 1u);
    EXPECT_EQ(creations().size(), 1000u);
    EXPECT_EQ(filtersByName(kBob).size(), 1000u) << log_;
    // 100,000 bytes for 1000 filters is an average of 100 bytes per filter, a size that a list cut
    // short would not reach.
    EXPECT_GT(exported(1, "mailrules.js").size(), 100'000u) << "the filter file is read whole, however long";
}

// A rules file as another connector writes it (docs/formats/mail-rules.md),
// put into the job's work folder by the pre-batch command of a job from a
// folder of message files into bob; the folder map renames the folder of
// the first rule's move on the way (the engine's rewrite of the file).
const char *const kRulesFile = "Name=From bob\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\n"
                               "Filter=sender contains bob@example.com\r\nAction=move Projects\r\n^\r\n"
                               "Name=Subject and size\r\nFilter=subject contains report\r\nFilter=size larger 100\r\n"
                               "Action=markread\r\n^\r\n"
                               "Name=Two texts\r\nFilter=to contains team@example.org\r\n"
                               "Filter=message contains x\r\nFilter=message contains y\r\nAction=Delete\r\n^\r\n"
                               "Name=Off\r\nEnabled=0\r\nFilter=subject contains off\r\nAction=markread\r\n^\r\n"
                               "Name=Also off\r\nFilter=subject contains also\r\nAction=markread\r\n^\r\n"
                               "Name=Eleven\r\nEnabled=1\r\nFilter=subject contains many\r\n"
                               "Action=markread\r\nAction=copy Nowhere^Else\r\nAction=copy Nowhere\r\n"
                               "Action=copy Nowhere\r\nAction=copy Nowhere\r\nAction=copy Nowhere\r\n"
                               "Action=copy Nowhere\r\nAction=copy Nowhere\r\nAction=copy Nowhere\r\n"
                               "Action=copy Nowhere\r\nAction=move Work^Projects\r\n^\r\n"
                               "Name=Quoted\r\nFilter=message contains say \"hi\" \\o/\r\n"
                               "Action=SimpleForward TO=\"odd\\name\"@example.net;\r\n^\r\n"
                               "Name=Twice\r\nFilter=from contains twice\r\nAction=markread\r\n^\r\n"
                               "Name=Twice again\r\nFilter=from contains twice\r\nAction=markread\r\n^\r\n"
                               "Name=After\r\nFilter=from contains after\r\nAction=Delete\r\n^\r\n"
                               "Name=Unfinished\r\nFilter=from contains z\r\nAction=markread\r\n";

TEST_F(GmailFilterJob, ARulesFileBecomesFilters) {
    if (!startFake())
        GTEST_SKIP() << "fake Google service not available: " << fake_->why();
    // The trailing slash matters, as folder names are appended to this path directly.
    const std::string mailbox = dir_.file("mailbox/");
    writeMessage(mailbox + "Projects", "plan");
    writeFile(dir_.file("rules.dat"), kRulesFile);
    // The test cannot know the name of the job's work folder beforehand, so the script copies the
    // rules beside itself, using the directory of its own path $0.
    writeFile(dir_.file("pre.sh"), "cp '" + dir_.file("rules.dat") + "' \"$(dirname \"$0\")/mboxrules.dat\"\n");
    // The folder map sends the message folder Projects to Work^Projects. This creates the label in
    // bob's account and turns the first rule's "move Projects" into a move to that same label.
    const CommandResult result =
        run(1, "/PREBATCH " + dir_.file("pre.sh"), "EML\n" + mailbox + "\nann\n\n\n0\n", "Projects\tWork^Projects\n");
    ASSERT_EQ(result.exitCode, 2) << result.errors << log_;
    expectNoneRefusedBySchema();
    // Size 100 is in kilobytes and becomes 100 * 1024 = 102400. The rule "Eleven" keeps ten
    // actions: markread, Nowhere^Else and eight times Nowhere. Its eleventh, the move to an
    // existing label, is cut off, so markread alone has an effect.
    EXPECT_EQ(
        filtersByName(kBob),
        (std::vector<std::string>{
            R"({"criteria":{"from":"bob@example.com"},"action":{"addLabelIds":["<Work/Projects>"]}})",
            R"({"criteria":{"subject":"report","size":102400,"sizeComparison":"larger"},)"
            R"("action":{"removeLabelIds":["<UNREAD>"]}})",
            R"({"criteria":{"to":"team@example.org","query":"\"x\" \"y\" "},"action":{"addLabelIds":["<TRASH>"]}})",
            R"({"criteria":{"subject":"many"},"action":{"removeLabelIds":["<UNREAD>"]}})",
            R"({"criteria":{"query":"\"say \"hi\" \\o/\" "},"action":{"forward":"\"odd\\name\"@example.net"}})",
            R"({"criteria":{"from":"twice"},"action":{"removeLabelIds":["<UNREAD>"]}})",
            R"({"criteria":{"from":"after"},"action":{"addLabelIds":["<TRASH>"]}})",
        }))
        << log_;
    // Eleven blocks less the two disabled and the unfinished one leave eight requests. "Twice
    // again" repeats the filter of "Twice" and is refused, which leaves the seven filters above.
    EXPECT_EQ(creations().size(), 8u) << "the copy Gmail refuses is still sent; the disabled and unfinished are not";
    EXPECT_FALSE(logHas("Attempting to migrate rule 'Off'"));
    // "Also off" has no Enabled line of its own. The value 0 from the rule before it stays in
    // force until "Eleven" sets it back to 1.
    EXPECT_FALSE(logHas("Attempting to migrate rule 'Also off'"));
    EXPECT_TRUE(logHas("QP Info: cannot create filters, response=400, error file ")) << log_;
    EXPECT_TRUE(logHas("QP Info: error code failedPrecondition, 'Filter already exists'")) << log_;
    // The 9 is the rule's place in the file, with the disabled rules 4 and 5 counted, and not the
    // number of the create request, which would be 7 at this point.
    EXPECT_NE(readFile(dir_.file("job1/addrule9.js")).find("Filter already exists"), std::string::npos);
    EXPECT_TRUE(logHas("rule 'Unfinished' without its \"^\" line")) << log_;
}

// A filter naming a label bob lacks (its folder was not migrated) is
// refused: Gmail's answer is kept as "addrule1.js" and the next filter is
// created.
TEST_F(GmailFilterJob, AFilterRefusedForAMissingLabelLeavesItsAnswerAndTheNextIsTried) {
    writeMessage(seed_.file(kAnn) + "/Hidden", "hidden");
    writeMessage(seed_.file(kAnn) + "/INBOX", "inbox");
    writeFile(seed_.file(kAnn) + "/filters.json",
              R"([{"criteria": {"from": "a"}, "action": {"addLabelIds": ["Hidden"]}},
                  {"criteria": {"from": "b"}, "action": {"removeLabelIds": ["UNREAD"]}}])");
    if (!startFake())
        GTEST_SKIP() << "fake Google service not available: " << fake_->why();
    // The empty argument stands for the folder map, so that "Hidden" lands in the exclude section.
    // Its label is then never made in bob's account, although ann's filter names it.
    ASSERT_EQ(run(1, "", logon(kAnn), "", "Hidden\n").exitCode, 2) << log_;
    expectNoneRefusedBySchema();
    EXPECT_EQ(creations().size(), 2u);
    EXPECT_TRUE(logHas("QP Info: cannot create filters, response=400, error file " + dir_.file("job1/addrule1.js")))
        << log_;
    // The two blanks in the message enclose an empty label id: a label that cannot be resolved is
    // sent as empty text, and the refusal comes from the service.
    EXPECT_NE(readFile(dir_.file("job1/addrule1.js")).find("Invalid label  in AddLabelIds"), std::string::npos);
    EXPECT_EQ(filtersByName(kBob),
              std::vector<std::string>{R"({"criteria":{"from":"b"},"action":{"removeLabelIds":["<UNREAD>"]}})"});
}

// Filter lists Gmail does not give, scripted: one that is not JSON writes
// no rules file; a filter without action is left out of the rules file
// (and not recreated), its neighbour carried.
TEST_F(GmailFilterJob, ScriptedFilterLists) {
    struct Case {
        const char *name;
        const char *list; // the answer's body as a JSON string
        std::vector<std::string> lines;
        std::size_t creations;
        const char *exportedRules; // the debug copy; nullptr: none written
    };
    const std::vector<Case> cases = {
        {"not JSON",
         R"("{\"filter\": [{\"criteria\"")",
         {"QP Info: the mail filter list is not JSON, no rules file written", "QP Info: Mail rules file not found"},
         0,
         nullptr},
        {"a filter without action",
         R"("{\"filter\": [{\"id\": \"a\", \"criteria\": {\"from\": \"x\"}}, {\"id\": \"b\", )"
         R"(\"criteria\": {\"from\": \"y\"}, \"action\": {\"removeLabelIds\": [\"UNREAD\"]}}]}")",
         {"QP Info: Gmail filter 1 has no action and is left out of the rules file", "Found 2 filters"},
         1,
         "Name=Gmail filter 2\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\nFilter=from contains y\r\n"
         "Action=markread\r\n^\r\n"},
    };
    writeMessage(seed_.file(kAnn) + "/INBOX", "inbox");
    int job = 0;
    for (const Case &c : cases) {
        ++job;
        // The script must be in the seed before the fake starts. The list is already a quoted JSON
        // string, so it is inserted without further quotes; in the first case it decodes to a text
        // that breaks off after "criteria".
        writeFile(seed_.path() + "/script.json",
                  std::string(R"({"gmail.users.settings.filters.list": [{"status": 200, "body": )") + c.list + "}]}");
        if (!startFake())
            GTEST_SKIP() << "fake Google service not available: " << fake_->why();
        ASSERT_EQ(run(job, "", logon(kAnn)).exitCode, 2) << c.name << log_;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(logHas(line)) << c.name << ": " << line << "\n" << log_;
        EXPECT_EQ(creations().size(), c.creations) << c.name;
        // The path is built here instead of through exported(), because the first case has to
        // check that no file exists. In the second case the rule is still called "Gmail filter 2":
        // the filter left out keeps its number.
        const std::string copy = dir_.file("job" + std::to_string(job) + "/debug/") + kAnn + "/mailrules.dat";
        if (c.exportedRules)
            EXPECT_EQ(readFile(copy), c.exportedRules) << c.name;
        else
            EXPECT_FALSE(fs::exists(copy)) << c.name;
    }
}

} // namespace
} // namespace qp::test
