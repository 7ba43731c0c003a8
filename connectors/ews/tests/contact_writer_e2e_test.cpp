// The EWS contact writer in whole qpcmd jobs between fake EWS servers
// (and Transport Files): contacts and lists of a vCard-seeded mailbox
// copied into a second mailbox (of version 15, and of version 14 with its
// lists as properties) and read back with python3-exchangelib; a contact
// and a list the target refuses failed and written by the next run; a job
// killed half-way, and one killed with a stored CreateItem unanswered, run
// again with every item once; an answer lost to a dropped connection; and
// the round trip from a Transport File into the mailbox and back into a
// second file, field by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::ews::test {
namespace {

namespace fs = std::filesystem;

// The two mailboxes have different accounts, so the logon block of one server does not fit the
// other.
const char *const kSourceUser = "ann@contoso.example";
const char *const kSourcePassword = "Con-Src-4";
const char *const kTargetUser = "ben@fabrikam.example";
const char *const kTargetPassword = "Con-Tgt-9";
const char *const kTrfPassword = "trf-secret";
// A JSON member without the outer braces; start() adds them and may put further members after it.
const char *const kTargetFolders =
    R"("folders": [{"path": "Contacts", "class": "IPF.Contact", "distinguished": "contacts"}])";

using Fields = std::map<std::string, std::string>;

// "kind\tname=value\t..." lines (the kind ignored when `kindFirst`).
std::vector<Fields> linesOf(const std::string &output, const std::string &kind = "") {
    std::vector<Fields> found;
    std::size_t at = 0;
    for (std::size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end - at);
        // With a kind given, lines of other kinds are dropped. The tab is part of the comparison,
        // so a longer kind that merely begins with the same letters does not match.
        if (!kind.empty() && line.rfind(kind + "\t", 0) != 0)
            continue;
        Fields fields;
        // Skips the kind and its tab: for "contact" the pairs begin at 7 + 1 = 8. Without a kind
        // the first pair begins at column 0, so the line's first column is itself read as
        // name=value.
        std::size_t from = kind.empty() ? 0 : kind.size() + 1;
        for (;;) {
            const std::size_t tab = line.find('\t', from);
            const std::string pair = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
            // Split at the first "=", so a value may contain further ones.
            fields[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        found.push_back(fields);
    }
    return found;
}

// `lines` must end with its own line break, since END:VCARD follows directly.
std::string card(const std::string &lines) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n"; }
// A list is a version 4.0 card with KIND:group, while the contacts above are version 3.0.
// `members` also brings its own line breaks.
std::string group(const std::string &name, const std::string &members) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:" + name + "\r\n" + members + "END:VCARD\r\n";
}

// Five items in one file, each for a case of its own: a contact with many fields; one with just an
// address; one with just a company and a fax number; one with non-ASCII letters and the characters
// & < > and quotes, which XML must escape; and a list with a member, ROOM-1, that is not an SMTP
// address.
const std::string kPeople =
    card("FN:Ann Lee\r\nN:Lee;Ann;B.;Dr.;Jr.\r\nEMAIL:ann@contoso.example\r\nEMAIL;X-SLOT=2:ann2@contoso.example\r\n"
         "ADR;TYPE=WORK:;;1 Main St;Springfield;IL;62701;USA\r\nADR;TYPE=HOME:;;2 Elm Rd;Shelbyville;IN;46176;USA\r\n"
         "TEL;TYPE=CELL:+1 555 0100\r\nTEL;TYPE=WORK:+1 555 0101\r\nTEL;X-KEY=Pager:+1 555 0110\r\n"
         "ORG:Contoso;Sales\r\nTITLE:Manager\r\nBDAY:1980-04-07\r\nNOTE:Met at the fair\r\nX-ASSISTANT:Sam\r\n"
         "URL:https://contoso.example/ann\r\nX-MANAGER:Mo\r\n") +
    card("FN:only@contoso.example\r\nN:;;;;\r\nEMAIL:only@contoso.example\r\n") +
    card("FN:Acme\r\nN:;;;;\r\nORG:Acme Holdings\r\nTEL;TYPE=FAX;TYPE=HOME:+1 555 0199\r\n") +
    card("FN:Jörg Müller\r\nN:Müller & <Söhne>;Jörg \"Jo\";;;\r\nEMAIL:joerg@example.org\r\n"
         "ANNIVERSARY:2005-07-04\r\n") +
    group("Team & Friends", "MEMBER;CN=Bob:mailto:bob@contoso.example\r\nMEMBER;CN=Cy:mailto:cy@contoso.example\r\n"
                            "MEMBER;CN=Room:mailto:ROOM-1\r\n");

// Fixture for jobs between two fake servers. A test calls seedSource(), then start(), then copy()
// or run(), and last reads the target through targetItems() or targetCreates(). The folders and
// both servers live as long as the test, so several jobs in one test build on each other's
// results.
class ContactCopyTest : public ::testing::Test {
protected:
    void seedSource(const std::string &file, const std::string &text) {
        fs::create_directories(dir_.file("source/Contacts"));
        qp::test::writeFile(dir_.file("source/Contacts/" + file), text);
    }
    // Starts both servers; the target's config gets `extra` (JSON members
    // after the folders) and, with `version`, its --version.
    bool start(const std::string &extra = "", int version = 0) {
        for (const char *folder : {"target", "work", "data"})
            fs::create_directories(dir_.file(folder));
        // Does nothing when seedSource() has made the folder already; it lets the source server
        // start without a seed.
        fs::create_directories(dir_.file("source"));
        // An `extra` of "refuse_contacts": [...] gives {"folders": [...], "refuse_contacts":
        // [...]}; an empty one adds no comma, which would make the JSON invalid.
        const std::string config = std::string("{") + kTargetFolders + (extra.empty() ? "" : ", " + extra) + "}";
        source_ = std::make_unique<qp::test::FakeEwsServer>(dir_.file("source"), kSourceUser, kSourcePassword);
        std::vector<std::string> arguments;
        // Version 0 passes no argument and leaves the server at its default.
        if (version)
            arguments = {"--version", std::to_string(version)};
        target_ = std::make_unique<qp::test::FakeEwsServer>(dir_.file("target"), kTargetUser, kTargetPassword, config,
                                                            arguments);
        // Both servers are created before either is checked, so the tests can print why() of both
        // after a failure.
        if (!source_->running() || !target_->running())
            return false;
        qp::test::writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
        return true;
    }
    // Six lines, each ended by a line break, so that the section heading run() puts after the
    // block starts on a line of its own.
    std::string ews(const qp::test::FakeEwsServer &server, const char *user, const char *password) const {
        return "EWSS\n127.0.0.1:" + std::to_string(server.port()) + "\n" + user + "\n" + password + "\n\n0\n";
    }
    // The port is read from the running server, so the logon blocks can be built just after
    // start().
    std::string sourceLogon() const { return ews(*source_, kSourceUser, kSourcePassword); }
    std::string targetLogon() const { return ews(*target_, kTargetUser, kTargetPassword); }
    // The same six-line shape as ews(), with the file's path in place of the server's address.
    // That lets run() put either kind of block under [ABFrom] or [ABTo].
    std::string trfLogon(const std::string &name) const {
        return "TF\n" + dir_.file(name) + "\nann\n" + kTrfPassword + "\n\n0\n";
    }
    // One address-book job from `from` to `to` (logon blocks).
    qp::test::CommandResult run(const std::string &switches, const std::string &from, const std::string &to,
                                const char *crashAt = nullptr, int jobNumber = 6) {
        // The number names the job file, the /JOBNO argument and the folder the log is read from.
        // Jobs with the same number share that folder, which a run after a kill needs; jobs with
        // different numbers keep theirs apart.
        const std::string number = std::to_string(jobNumber);
        const std::string job = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 1 0 0\n[ABFrom]\n" + from +
                                "[ABTo]\n" + to + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        qp::test::writeFile(dir_.file("job" + number + ".qpd"), job);
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        // Only a run given a crash point gets the preloaded library; the run after it has neither
        // setting and can finish.
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            // The preloaded library would fail AddressSanitizer's startup check of the library
            // order. Options already in the environment are kept: "a=1" becomes
            // "a=1:verify_asan_link_order=0".
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        qp::test::CommandResult result =
            qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", dir_.file("job" + number + ".qpd"), "/JOBNO",
                                  number, "/D", dir_.file("work/"), "/USER", "ann"},
                                 "", env);
        // The log is read anew after each job, so a test must check the log of one run before it
        // starts the next.
        log_.clear();
        for (const std::string &line : qp::test::readLogLines(dir_.file("job" + number + "/qplog-" + number + ".txt")))
            log_ += line + "\n";
        return result;
    }
    // Keeps the default job number 6, so a second copy() in a test is the same job run again.
    qp::test::CommandResult copy(const std::string &switches = "", const char *crashAt = nullptr) {
        return run(switches, sourceLogon(), targetLogon(), crashAt);
    }
    // The target's contacts and lists as exchangelib_contacts.py reads them.
    std::vector<Fields> targetItems(int version = 15) {
        // Reads the mailbox with a separate EWS client and not with qpcmd, so a mistake shared by
        // the program's own reader and writer would still show. `version` should be the one the
        // target was started with.
        const qp::test::CommandResult listed = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/ews/tests/exchangelib_contacts.py", "--url",
             target_->url(), "--ca", qp::test::testCa().caFile(), "--user", kTargetUser, "--password", kTargetPassword,
             "--servers", qp::test::serversFolder(), "--version", std::to_string(version)});
        EXPECT_EQ(listed.exitCode, 0) << listed.errors;
        return linesOf(listed.output);
    }
    // Lists are keyed by displayName and contacts by fileAs. Two items with the same name end up
    // as one entry, the later one, so tests that look for doubles count the names themselves or
    // check the number of items.
    std::map<std::string, Fields> byName(const std::vector<Fields> &items) {
        std::map<std::string, Fields> named;
        for (const Fields &item : items)
            named[item.at("kind") == "list" ? item.at("displayName") : item.at("fileAs")] = item;
        return named;
    }
    // The CreateItem requests of the target, each checked by its schema.
    std::vector<std::string> targetCreates() {
        std::vector<std::string> bodies;
        // The requests of earlier runs in the same test are included, so the number of creates
        // grows from run to run. The schema check covers the other operations too, not just
        // CreateItem.
        for (const auto &request : target_->requests()) {
            EXPECT_EQ(request.schemaError, "") << request.operation;
            if (request.operation == "CreateItem")
                bodies.push_back(request.body);
        }
        return bodies;
    }
    bool logHas(const std::string &text) const { return log_.find(text) != std::string::npos; }

    // Declared before the servers and so destroyed after them: they are gone before the folder
    // object they work in.
    qp::test::TempDir dir_;
    // Both are null until start(), and the logon blocks and target readers use them unchecked.
    std::unique_ptr<qp::test::FakeEwsServer> source_, target_;
    std::string log_;
};

TEST_F(ContactCopyTest, ContactsAndListsReadBackByExchangelib) {
    QP_REQUIRE_FIXTURES();
    seedSource("people.vcf", kPeople);
    ASSERT_TRUE(start()) << source_->why() << target_->why();
    const qp::test::CommandResult result = copy();
    EXPECT_NE((result.output + result.errors).find("5 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    const std::vector<Fields> items = targetItems();
    ASSERT_EQ(items.size(), 5u);
    auto named = byName(items);
    // The fileAs name is built from the N line as surname, given and middle name; the "Dr." and
    // "Jr." of the card are not part of it.
    const Fields &ann = named["Lee, Ann B."];
    EXPECT_EQ(ann.at("kind"), "contact");
    EXPECT_EQ(ann.at("given"), "Ann");
    EXPECT_EQ(ann.at("middle"), "B.");
    EXPECT_EQ(ann.at("surname"), "Lee");
    EXPECT_EQ(ann.at("company"), "Contoso");
    EXPECT_EQ(ann.at("emails"), "EmailAddress1:ann@contoso.example;EmailAddress2:ann2@contoso.example");
    // The reader prints street, city, state, country and postal code, while the card has the
    // postal code before the country. The Home street comes back with a line feed at each end,
    // printed as \n; the Business street has none.
    EXPECT_EQ(ann.at("addresses"),
              "Business:1 Main St|Springfield|IL|USA|62701;Home:\\n2 Elm Rd\\n|Shelbyville|IN|USA|46176");
    EXPECT_EQ(ann.at("phones"), "BusinessPhone:+1 555 0101;MobilePhone:+1 555 0100;Pager:+1 555 0110");
    EXPECT_EQ(ann.at("birthday"), "1980-04-07");
    EXPECT_EQ(ann.at("jobTitle"), "Manager");
    // With an empty N line the contact is filed under its address, and the next one, which has no
    // address, under its company "Acme Holdings" and not under its FN "Acme".
    EXPECT_EQ(named["only@contoso.example"].at("emails"), "EmailAddress1:only@contoso.example");
    EXPECT_EQ(named["Acme Holdings"].at("phones"), "HomeFax:+1 555 0199");
    const Fields &joerg = named["Müller & <Söhne>, Jörg \"Jo\""];
    EXPECT_EQ(joerg.at("surname"), "Müller & <Söhne>");
    EXPECT_EQ(joerg.at("emails"), "EmailAddress1:joerg@example.org");
    // ROOM-1 has to come through unchanged, although it has no "@".
    EXPECT_EQ(named["Team & Friends"].at("members"), "Bob <bob@contoso.example>;Cy <cy@contoso.example>;Room <ROOM-1>");
    const std::vector<std::string> creates = targetCreates();
    ASSERT_EQ(creates.size(), 5u);
    int members = 0;
    // The comparison adds 1 for each create that holds a member list. A sum of 1 out of five means
    // the list was sent as a list and no contact was.
    for (const std::string &body : creates)
        members += body.find("<t:Members>") != std::string::npos;
    EXPECT_EQ(members, 1);
    EXPECT_EQ(log_.find("QP Warning"), std::string::npos) << log_;
}

TEST_F(ContactCopyTest, AttachmentsFollowTheirContact) {
    QP_REQUIRE_FIXTURES();
    seedSource("files.vcf", card("FN:Di Files\r\nN:Files;Di;;;\r\nEMAIL:di@contoso.example\r\n"));
    // The attachments are described in a file beside the seed, named after it with ".json" added.
    qp::test::writeFile(
        dir_.file("source/Contacts/files.vcf.json"),
        R"({"attachments": [{"name": "a.txt", "content": "YWFh"}, {"name": "b.txt", "content": "YmJi"}]})");
    ASSERT_TRUE(start()) << source_->why() << target_->why();
    const qp::test::CommandResult result = copy();
    EXPECT_NE((result.output + result.errors).find("1 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    std::vector<std::string> order;
    for (const auto &request : target_->requests()) {
        EXPECT_EQ(request.schemaError, "") << request.operation;
        if (request.operation == "CreateItem" || request.operation == "CreateAttachment")
            order.push_back(request.operation);
    }
    // The order matters because CreateAttachment names its parent by the item's id, which is known
    // only once CreateItem has been answered.
    EXPECT_EQ(order, (std::vector<std::string>{"CreateItem", "CreateAttachment", "CreateAttachment"}));
    EXPECT_EQ(log_.find("QP Warning"), std::string::npos) << log_;
}

TEST_F(ContactCopyTest, AVersion14TargetTakesListsAsProperties) {
    QP_REQUIRE_FIXTURES();
    seedSource("people.vcf", kPeople);
    ASSERT_TRUE(start("", 14)) << source_->why() << target_->why();
    const qp::test::CommandResult result = copy();
    EXPECT_NE((result.output + result.errors).find("5 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    EXPECT_TRUE(logHas("EWS server version: 14")) << log_;
    const std::vector<std::string> creates = targetCreates();
    ASSERT_EQ(creates.size(), 5u);
    // For this version the list must travel as an extended property. No create may hold a Members
    // element, and exactly one of the five holds the property.
    int properties = 0;
    for (const std::string &body : creates) {
        EXPECT_EQ(body.find("<t:Members>"), std::string::npos);
        properties += body.find("PropertyId=\"32852\" PropertyType=\"BinaryArray\"") != std::string::npos;
    }
    EXPECT_EQ(properties, 1);
    // The reader is told version 14 as well. It must find the same three members as in the version
    // 15 test, so the two ways of storing a list read back alike.
    auto named = byName(targetItems(14));
    EXPECT_EQ(named.size(), 5u);
    EXPECT_EQ(named["Team & Friends"].at("members"), "Bob <bob@contoso.example>;Cy <cy@contoso.example>;Room <ROOM-1>");
    EXPECT_EQ(named["Lee, Ann B."].at("phones"), "BusinessPhone:+1 555 0101;MobilePhone:+1 555 0100;Pager:+1 555 0110");
}

TEST_F(ContactCopyTest, RefusedItemsFailAndTheNextRunWritesThem) {
    QP_REQUIRE_FIXTURES();
    seedSource("people.vcf", kPeople);
    // Each refusal applies once, so the first run fails on two items and the second run finds the
    // server willing to take them.
    ASSERT_TRUE(start(R"("refuse_contacts": [{"name": "Acme", "times": 1}, {"name": "Team", "times": 1}])"))
        << source_->why() << target_->why();
    const qp::test::CommandResult first = copy("/DEDUP");
    // Five items less the two refused make three, and the two that failed must not be recorded as
    // done.
    EXPECT_NE((first.output + first.errors).find("3 items, 2 failed items"), std::string::npos)
        << first.output << first.errors << log_;
    EXPECT_TRUE(logHas("QP Warning: unable to create contact (3)")) << log_;
    EXPECT_TRUE(logHas("QP Warning: contact \"Acme Holdings\" was refused: ErrorItemSave")) << log_;
    EXPECT_TRUE(logHas("QP Warning: unable to create contact (2)")) << log_;
    EXPECT_TRUE(logHas("QP Warning: distribution list \"Team & Friends\" was refused: ErrorItemSave")) << log_;
    EXPECT_EQ(targetItems().size(), 3u);
    const qp::test::CommandResult second = copy("/DEDUP");
    // Only the two missing items are counted; the three written by the first run are skipped under
    // /DEDUP and do not appear in the total.
    EXPECT_NE((second.output + second.errors).find("2 items, 0 failed items"), std::string::npos)
        << second.output << second.errors << log_;
    auto named = byName(targetItems());
    EXPECT_EQ(named.size(), 5u);
    EXPECT_EQ(named.count("Acme Holdings"), 1u);
    EXPECT_EQ(named.count("Team & Friends"), 1u);
}

TEST_F(ContactCopyTest, AnAnswerLostToADroppedConnectionStoresNothingTwice) {
    QP_REQUIRE_FIXTURES();
    seedSource("people.vcf", kPeople);
    // The second and the fifth CreateItem are stored and their answers cut.
    ASSERT_TRUE(start(R"("answers": [{"operation": "CreateItem", "times": 1},
                                     {"operation": "CreateItem", "times": 1, "drop_after": 40},
                                     {"operation": "CreateItem", "times": 2},
                                     {"operation": "CreateItem", "times": 1, "drop_after": 40}])"))
        << source_->why() << target_->why();
    // The scripted answers cover five creates, 1 + 1 + 2 + 1, with the second and the last cut off
    // after 40 bytes. The fifth item is the list, so the loss is tried on a contact and on a list.
    const qp::test::CommandResult result = copy();
    EXPECT_NE((result.output + result.errors).find("5 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    // After a lost answer the job looks in the target folder before it sends the item again, and
    // these messages show that it found it there.
    EXPECT_TRUE(logHas("is in the target folder already; it is not created again")) << log_;
    EXPECT_TRUE(logHas("QP Info: distribution list \"Team & Friends\" is in the target folder already")) << log_;
    EXPECT_EQ(targetItems().size(), 5u);
    // One create for each item. Sending the two unanswered ones again would make seven.
    EXPECT_EQ(targetCreates().size(), 5u);
}

// Killed right after the answer to the sixth CreateItem came in, before
// the writer read it, and run again under /DEDUP: every item once.
TEST_F(ContactCopyTest, KilledWithAStoredItemUnansweredThenRunAgain) {
    QP_REQUIRE_FIXTURES();
    std::string cards;
    // Ten contacts and the two lists below make twelve items, so the kill at the sixth falls among
    // the contacts.
    for (int n = 0; n < 10; ++n)
        cards += card("FN:Person " + std::to_string(n) + "\r\nN:P" + std::to_string(n) + ";Person;;;\r\nEMAIL:p" +
                      std::to_string(n) + "@contoso.example\r\n");
    cards += group("List A", "MEMBER;CN=Bob:mailto:bob@contoso.example\r\n");
    cards += group("List B", "MEMBER;CN=Cy:mailto:cy@contoso.example\r\n");
    seedSource("bulk.vcf", cards);
    ASSERT_TRUE(start()) << source_->why() << target_->why();
    const qp::test::CommandResult killed = copy("/DEDUP", "after-close:6:cont-out.xml");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors << log_;
    // The server has six items, but the job died before it could take note of the sixth.
    EXPECT_EQ(targetCreates().size(), 6u);
    // This file outlives the kill, and the check at the end wants it gone once the second run has
    // dealt with the unanswered item.
    EXPECT_TRUE(fs::exists(dir_.file("job6/ews-contact.txt")));
    copy("/DEDUP");
    std::map<std::string, int> names;
    // Counted by name here, because byName() would merge two copies and hide the very fault looked
    // for.
    for (const Fields &item : targetItems())
        ++names[item.at("kind") == "list" ? item.at("displayName") : item.at("fileAs")];
    EXPECT_EQ(names.size(), 12u) << log_;
    for (const auto &[name, count] : names)
        EXPECT_EQ(count, 1) << name;
    // Six creates from the killed run and six from the second. A total of 13 would mean that the
    // unanswered item was sent again.
    EXPECT_EQ(targetCreates().size(), 12u) << log_;
    EXPECT_TRUE(logHas("(an earlier run created it); it is not created again")) << log_;
    EXPECT_FALSE(fs::exists(dir_.file("job6/ews-contact.txt")));
}

// Killed half-way (after the fifth item was recorded as migrated) and run
// again under /DEDUP: every item once.
TEST_F(ContactCopyTest, KilledHalfWayThenRunAgain) {
    QP_REQUIRE_FIXTURES();
    std::string cards;
    for (int n = 0; n < 12; ++n)
        cards += card("FN:Person " + std::to_string(n) + "\r\nN:P" + std::to_string(n) + ";Person;;;\r\nEMAIL:p" +
                      std::to_string(n) + "@contoso.example\r\n");
    seedSource("bulk.vcf", cards);
    ASSERT_TRUE(start()) << source_->why() << target_->why();
    // Here the kill follows the fifth close of md5.dat, so the fifth item is both stored and
    // recorded. In the test above the sixth was stored but not yet recorded.
    const qp::test::CommandResult killed = copy("/DEDUP", "after-close:5:md5.dat");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors << log_;
    copy("/DEDUP");
    std::map<std::string, int> names;
    for (const Fields &item : targetItems())
        ++names[item.at("fileAs")];
    EXPECT_EQ(names.size(), 12u) << log_;
    for (const auto &[name, count] : names)
        EXPECT_EQ(count, 1) << name;
}

// vCards -> mailbox -> first Transport File -> (the writer) second mailbox
// -> second Transport File: every field the writer writes is the same in
// both files.
TEST_F(ContactCopyTest, TransportFileRoundTrip) {
    QP_REQUIRE_FIXTURES();
    seedSource("people.vcf", kPeople);
    ASSERT_TRUE(start()) << source_->why() << target_->why();
    // The three jobs have numbers of their own, 7 to 9, so none works in the folder of another.
    // Each must succeed before the next, since its output is the next one's input, hence the
    // ASSERTs.
    qp::test::CommandResult result = run("", sourceLogon(), trfLogon("first.trf"), nullptr, 7);
    ASSERT_NE((result.output + result.errors).find("5 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    result = run("", trfLogon("first.trf"), targetLogon(), nullptr, 8);
    ASSERT_NE((result.output + result.errors).find("5 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    result = run("", targetLogon(), trfLogon("second.trf"), nullptr, 9);
    ASSERT_NE((result.output + result.errors).find("5 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    auto contactsOf = [&](const std::string &name) {
        const qp::test::CommandResult checked = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(name)},
            kTrfPassword);
        // ASSERT would not compile here, as the lambda returns a map.
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        std::map<std::string, Fields> byLast;
        std::string last;
        std::size_t at = 0;
        for (std::size_t end; (end = checked.output.find('\n', at)) != std::string::npos; at = end + 1) {
            // The line break is put back because linesOf() takes only lines that end with one;
            // without it the result would be empty and [0] would have no element.
            const std::string line = checked.output.substr(at, end - at) + "\n";
            if (line.rfind("contact\t", 0) == 0) {
                Fields fields = linesOf(line, "contact")[0];
                last = fields["entryType"] == "1" ? fields["title"] : fields["lastName"] + "|" + fields["emailAddress"];
                byLast[last] = fields;
            } else if (line.rfind("recipient\t", 0) == 0 && !last.empty()) {
                // Recipient lines follow the entry they belong to, so the address goes to the
                // entry read last.
                const Fields recipient = linesOf(line, "recipient")[0];
                byLast[last]["members"] += recipient.at("address") + ";";
            }
        }
        return byLast;
    };
    const auto first = contactsOf("first.trf");
    const auto second = contactsOf("second.trf");
    // Entries with equal keys would merge in the map, so five entries also show that the keys are
    // distinct.
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 5u);
    // Not written by the writer, or read back otherwise: the spouse and
    // the second home phone (no element written); the Home and Other
    // streets, written with a line feed before and after them, which the
    // contact reader takes as an empty first line (exchangelib reads them
    // whole, above).
    const std::vector<std::string> notCompared = {"spouse", "homePhone2", "homeStreet", "otherStreet"};
    // Goes through the fields of the first file; a field found only in the second is not looked
    // at.
    for (const auto &[key, fields] : first) {
        ASSERT_EQ(second.count(key), 1u) << key;
        const Fields &back = second.at(key);
        for (const auto &[name, value] : fields) {
            if (std::find(notCompared.begin(), notCompared.end(), name) != notCompared.end())
                continue;
            // A field missing from the second file is compared as "?", which reports a mismatch
            // with its name where at() would throw and end the test.
            EXPECT_EQ(back.count(name) ? back.at(name) : "?", value) << key << " " << name;
        }
    }
    // The business street is written without added line feeds, so it can be compared as it stands.
    EXPECT_EQ(second.at("Lee|ann@contoso.example").at("businessStreet"), "1 Main St");
    EXPECT_EQ(second.at("Team & Friends").at("members"), "bob@contoso.example;cy@contoso.example;ROOM-1;");
}

} // namespace
} // namespace qp::ews::test
