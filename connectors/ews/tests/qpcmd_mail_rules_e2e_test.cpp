// Inbox rules carried by whole qpcmd jobs under /MAILRULES from one EWS
// mailbox to another, each a fake EWS server started from its command line
// (the source's rules from a seed file of Rule elements): the exported
// "mboxrules.dat" (its /MAILDEBUG copy, as the import removes the file)
// against a golden file, the target's rules as python3-exchangelib reads
// them back, every request accepted by Exchange's schema; a rerun under
// /DEDUP, a rule the target refuses and a folder map.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// Runs qpcmd between two fake EWS mailboxes and follows the inbox rules from the source's seed
// file, through the exported mboxrules.dat, to the rules the target ends up with. seedSource must
// come first, as it makes the directories that the servers and runJob use. Each test then starts
// its servers, runs one or more jobs and compares three views: the job log, the debug copy of the
// export and a listing fetched from the target. The servers also record their requests, which
// gives the tests exact request counts. The two mailboxes have different users and passwords, so
// credentials used on the wrong side do not match.
const char *const kSourceUser = "ann@contoso.example";
const char *const kSourcePassword = "Source-Pw-3";
const char *const kTargetUser = "ben@fabrikam.example";
const char *const kTargetPassword = "Target-Pw-8";

std::string testData(const std::string &name) {
    return sourceDir() + "/connectors/ews/tests/testdata/mail_rules/" + name;
}

std::string message(const std::string &id, const std::string &subject) {
    return "From: Carl <carl@example.org>\r\nTo: ann@contoso.example\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           id +
           "@example.org>\r\nDate: Tue, 05 Mar 2024 08:15:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nBody.\r\n";
}

// A source mailbox with the folders the rules name, one message each.
void seedSource(TempDir &dir) {
    // These are the folders beside which the rules' move and copy targets are resolved, such as
    // Projects and Projects/Q1. The folder name serves as the message id too, which gives each
    // message a distinct Message-ID.
    for (const char *folder : {"Inbox", "Projects", "Projects/Q1", "Junk E-mail"}) {
        fs::create_directories(dir.file(std::string("source/") + folder));
        writeFile(dir.file(std::string("source/") + folder + "/m.eml"), message(folder, std::string("In ") + folder));
    }
    // The target starts as an empty directory, so the rules listed from it later can be put down
    // to the jobs. The data directory has to exist before settings.conf is written into it.
    for (const char *folder : {"target", "work", "data"})
        fs::create_directories(dir.file(folder));
    writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
}

// Keeps the process result and the job's log together, with the log joined into one string so that
// a check can search it whole and print it on failure.
struct JobRun {
    CommandResult result;
    std::string log;
};

// Writes the job file and runs qpcmd on it. Job number, data directory and work directory are the
// same on every call, so a second call with the same `dir` meets what the first one left there;
// the /DEDUP rerun depends on this. The ports are read from the servers each time, so a restarted
// source is still found. `folderMap` is placed directly before the next section header and
// therefore has to end in a newline, as "Projects\tArchive\n" does; empty means no mapping.
JobRun runJob(TempDir &dir, const FakeEwsServer &source, const FakeEwsServer &target, const std::string &switches,
              const std::string &folderMap = "") {
    const std::string job = "[SwitchData]\n/LTEXT /MAILRULES /MAILDEBUG " + switches +
                            "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\n127.0.0.1:" + std::to_string(source.port()) +
                            "\n" + kSourceUser + "\n" + kSourcePassword +
                            "\n\n0\n[EmailTo]\nEWSS\n127.0.0.1:" + std::to_string(target.port()) + "\n" + kTargetUser +
                            "\n" + kTargetPassword + "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n" +
                            folderMap + "[TranslationTable]\n";
    writeFile(dir.file("job4.qpd"), job);
    JobRun run;
    run.result = runCommand(
        {binDir() + "/qpcmd", "/F", dir.file("job4.qpd"), "/JOBNO", "4", "/D", dir.file("work/"), "/USER", "ann"}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}});
    for (const std::string &line : readLogLines(dir.file("job4/qplog-4.txt")))
        run.log += line + "\n";
    return run;
}

// The source's debug copy of the exported file ("debug/ann/" beside the log).
std::string exportedCopy(TempDir &dir) {
    // The parent folder must be "ann" as well, which leaves out any mboxrules.dat that lies
    // elsewhere under the test directory. Directory iteration has no fixed order, so the paths are
    // sorted to make the choice repeatable. With no match the result is an empty string, and the
    // caller's comparison fails.
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.path().filename() == "mboxrules.dat" && entry.path().parent_path().filename() == "ann")
            found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found.empty() ? "" : readFile(found.front());
}

// Reads the rules back with a separate Python client logged on as the target's user, so the check
// does not rest on qpcmd's own account of what it stored. Callers test the exit code before they
// trust the output.
CommandResult targetRules(const FakeEwsServer &target) {
    return runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_rules.py", "--url", target.url(),
                       "--ca", testCa().caFile(), "--user", kTargetUser, "--password", kTargetPassword, "--servers",
                       serversFolder()});
}

// Picks out the requests of one operation from everything the server has recorded since it
// started. For a server that outlives several jobs the count is therefore cumulative.
std::vector<RecordedRequest> operations(const FakeEwsServer &server, const std::string &operation) {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest &request : server.requests())
        if (request.operation == operation)
            out.push_back(request);
    return out;
}

// Prints the operation and the whole body of a rejected request, so that a failure can be
// understood from the test output alone.
void expectSchemaValid(const FakeEwsServer &server) {
    for (const RecordedRequest &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
}

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// What the target holds of the source's rules. Not carried: the second
// from address; from and to addresses become sender and recipient
// strings; a subject-or-body condition keeps its first string, as a
// subject and a body condition; exceptions, redirects beside a forward and
// StopProcessingRules; a forward becomes a forward as attachment; a
// Sensitivity condition leaves the rule ("Private") behind.
const char *const kTargetRules = "rule Boss & budget enabled=true\n"
                                 "  condition ContainsBodyStrings: urgent\n"
                                 "  condition ContainsRecipientStrings: team@contoso.example\n"
                                 "  condition ContainsSenderStrings: boss, chief, boss@contoso.example\n"
                                 "  condition ContainsSubjectStrings: Budget, Plan <Q1>\n"
                                 "  condition Importance: High\n"
                                 "  condition WithinSizeRange: MinimumSize=10, MaximumSize=5000\n"
                                 "  action MarkImportance: High\n"
                                 "  action MarkAsRead: true\n"
                                 "  action MoveToFolder: Projects\n"
                                 "rule Invoices enabled=true\n"
                                 "  condition ContainsBodyStrings: invoice\n"
                                 "  condition ContainsSubjectStrings: invoice\n"
                                 "  action CopyToFolder: Projects/Q1\n"
                                 "  action ForwardAsAttachmentToRecipients: carl@example.org\n"
                                 "rule Lottery enabled=true\n"
                                 "  condition ContainsSenderStrings: lottery\n"
                                 "  action ForwardAsAttachmentToRecipients: security@contoso.example\n"
                                 "  action MoveToFolder: distinguished:junkemail\n"
                                 "rule Old newsletters enabled=false\n"
                                 "  condition ContainsSubjectStrings: newsletter\n"
                                 "  action Delete: true\n";

TEST(EwsMailRules, AJobCarriesTheSourceRulesToTheTarget) {
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    seedSource(dir);
    FakeEwsServer source(dir.file("source"), kSourceUser, kSourcePassword, R"({"auth": ["NTLM"]})",
                         {"--rules", testData("source_rules.xml")});
    FakeEwsServer target(dir.file("target"), kTargetUser, kTargetPassword, R"({"auth": ["NTLM"]})");
    ASSERT_TRUE(source.running()) << source.why();
    ASSERT_TRUE(target.running()) << target.why();
    const JobRun run = runJob(dir, source, target, "");
    // Five rules are exported and five count as attempted, although "Private" ends with no usable
    // condition. It is reported as information and sends no request, which is why four
    // UpdateInboxRules requests are expected further down.
    EXPECT_TRUE(contains(run.log, "Exported 5 rules")) << run.log;
    EXPECT_TRUE(contains(run.log, "Attempted to import 5 rules")) << run.log;
    EXPECT_TRUE(contains(run.log, "QP Info: no valid conditions found, or unsupported conditions for rule Private"))
        << run.log;
    EXPECT_FALSE(contains(run.log, "QP Warning: UpdateInboxRules")) << run.log;
    // Compares the whole file with the golden copy, so a change in line endings or field order
    // also fails. The debug copy is used because the working file is gone by now, as the next
    // check confirms.
    EXPECT_EQ(exportedCopy(dir), readFile(testData("exported_mboxrules.dat")));
    EXPECT_FALSE(fs::exists(dir.file("work/mboxrules.dat"))) << "the import removes the file";

    const CommandResult rules = targetRules(target);
    ASSERT_EQ(rules.exitCode, 0) << rules.errors;
    EXPECT_EQ(rules.output, kTargetRules);
    EXPECT_EQ(operations(target, "UpdateInboxRules").size(), 4u);
    EXPECT_EQ(operations(source, "GetInboxRules").size(), 1u);
    EXPECT_TRUE(operations(source, "UpdateInboxRules").empty()) << "the reader never imports";
    expectSchemaValid(source);
    expectSchemaValid(target);
}

// Rule names of an exchangelib listing, in its order.
std::vector<std::string> ruleNames(const std::string &listing) {
    // Works on header lines such as "rule Lottery enabled=true". With the line at 0, the name
    // starts at 5 and " enabled=" is found at 12, so 12 - 0 - 5 = 7 characters are taken. The
    // search then resumes at the end of that line. It matches "rule " anywhere, so the text of
    // conditions and actions must not contain it.
    std::vector<std::string> names;
    std::size_t at = 0;
    while ((at = listing.find("rule ", at)) != std::string::npos) {
        const std::size_t end = listing.find(" enabled=", at);
        names.push_back(listing.substr(at + 5, end - at - 5));
        at = listing.find('\n', end);
    }
    return names;
}

TEST(EwsMailRules, ARerunUnderDedupImportsOnlyWhatIsNewOrWasRefused) {
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    seedSource(dir);
    // The target is declared outside the block below because it has to live through both jobs: the
    // rerun must meet the rules stored by the first, and the request counts add up across the two.
    // It refuses "Invoices" in both runs.
    FakeEwsServer target(dir.file("target"), kTargetUser, kTargetPassword,
                         R"({"auth": ["NTLM"], "refuse_rules": {"Invoices": "RecipientDoesNotExist"}})");
    ASSERT_TRUE(target.running()) << target.why();
    // The folder map renames the move target on the way.
    const std::string map = "Projects\tArchive\n";
    {
        // This source lives only inside the block. It is gone before another one is started on the
        // same folder with a longer rule list.
        FakeEwsServer source(dir.file("source"), kSourceUser, kSourcePassword, R"({"auth": ["NTLM"]})",
                             {"--rules", testData("source_rules.xml")});
        ASSERT_TRUE(source.running()) << source.why();
        const JobRun run = runJob(dir, source, target, "/DEDUP", map);
        EXPECT_TRUE(contains(run.log, "QP Warning: UpdateInboxRules (1), HTTP Response=200, response code "
                                      "ErrorInboxRulesValidationError [RecipientDoesNotExist], rule 'Invoices' not "
                                      "created"))
            << run.log;
        EXPECT_TRUE(contains(run.log, "Attempted to import 5 rules")) << run.log;
        // The export still says Projects while the target's rule says Archive. The folder map is
        // thus applied on the way into the target and not when the file is written.
        EXPECT_TRUE(contains(exportedCopy(dir), "Action=move Projects\r\n"));
        const CommandResult rules = targetRules(target);
        ASSERT_EQ(rules.exitCode, 0) << rules.errors;
        // Two of the five are absent: "Invoices" was refused by the server, and "Private" could
        // not be expressed as a target rule.
        EXPECT_EQ(ruleNames(rules.output), (std::vector<std::string>{"Boss & budget", "Lottery", "Old newsletters"}))
            << rules.output;
        EXPECT_TRUE(contains(rules.output, "  action MoveToFolder: Archive\n")) << rules.output;
        expectSchemaValid(source);
    }
    // Three accepted rules and the refused one make four requests, since "Private" sends none. The
    // total is the baseline for the count after the rerun.
    EXPECT_EQ(operations(target, "UpdateInboxRules").size(), 4u);

    // A rule added to the source meanwhile.
    std::string seed = readFile(testData("source_rules.xml"));
    // The closing tag is 13 characters long and is replaced by the new rule followed by the same
    // tag. If the seed file did not contain it, find would return npos and replace would throw
    // std::out_of_range.
    seed.replace(seed.find("</InboxRules>"), 13,
                 "<Rule><DisplayName>Added later</DisplayName><Priority>6</Priority><IsEnabled>true</IsEnabled>"
                 "<Conditions><ContainsSubjectStrings><String>later</String></ContainsSubjectStrings></Conditions>"
                 "<Actions><MarkAsRead>true</MarkAsRead></Actions></Rule></InboxRules>");
    writeFile(dir.file("rerun_rules.xml"), seed);
    FakeEwsServer source(dir.file("source"), kSourceUser, kSourcePassword, R"({"auth": ["NTLM"]})",
                         {"--rules", dir.file("rerun_rules.xml")});
    ASSERT_TRUE(source.running()) << source.why();
    const JobRun rerun = runJob(dir, source, target, "/DEDUP", map);
    // The refused rule and the one the target cannot take come again.
    EXPECT_TRUE(contains(rerun.log, "Exported 3 rules")) << rerun.log;
    const std::string exported = exportedCopy(dir);
    // The line ending is part of each search text, so the whole name has to match and not just its
    // beginning.
    for (const char *name : {"Name=Invoices\r\n", "Name=Private\r\n", "Name=Added later\r\n"})
        EXPECT_TRUE(contains(exported, name)) << name << exported;
    EXPECT_FALSE(contains(exported, "Name=Boss")) << exported;
    const CommandResult rules = targetRules(target);
    ASSERT_EQ(rules.exitCode, 0) << rules.errors;
    // "Added later" is expected first although it was stored last and has priority 6, so the
    // listing does not follow the order of arrival. "Invoices" is still missing because it was
    // refused again.
    EXPECT_EQ(ruleNames(rules.output),
              (std::vector<std::string>{"Added later", "Boss & budget", "Lottery", "Old newsletters"}))
        << rules.output;
    // The four requests of the first run plus two from this one. "Private" was exported again but
    // once more leads to no request.
    EXPECT_EQ(operations(target, "UpdateInboxRules").size(), 6u) << "Invoices again, and the new rule";
    // This covers the second source only; the first was checked inside its block, while its
    // recorded requests still existed. The target's check spans both jobs.
    expectSchemaValid(source);
    expectSchemaValid(target);
}

} // namespace
} // namespace qp::test
