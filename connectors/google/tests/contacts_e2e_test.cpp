// Contacts and contact groups through qpcmd against the fake Google
// service (every request checked against the People API's discovery
// document): the shared vCard fixtures, seeded into an account, archived
// GOOGLE -> TF with the fields python3-vobject reads; a Google-to-Google
// job that carries typed addresses, the marker and the groups; and
// /DELETEMSG, which deletes the marked contacts only.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The account addresses also serve as folder names under seed/ and as member names in the fake's
// dump, so seedAccount, logonSection and dumpOf must all be given the same spelling.
const char *const kAnn = "ann@example.org";
const char *const kBob = "bob@example.org";
// One text for both ends of an archive: trfSection writes it into the job and archive() hands it
// to the checker script that reads the file back.
const char *const kTrfPassword = "trf-password";

using Fields = std::map<std::string, std::string>;

// Reads the name=value fields of one tab-separated line. The text before the first tab is the
// line's kind and is skipped, and a line without a tab gives an empty map. The split is at the
// first '=', so a value may hold more of them: "contact\tlastName=Lee\turl=a=b" gives lastName
// "Lee" and url "a=b". A repeated name keeps its last value.
Fields lineFields(const std::string &line) {
    Fields fields;
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        at = line.find('\t', start);
        // After a tab at the very end, start equals line.size(), which substr accepts; the
        // resulting empty field has no '=' and is dropped.
        const std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

// Splits at newlines and drops them. Empty lines inside the text are kept, but a final newline
// adds no empty entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        // For a last line without a newline, end is text.size(), so at moves one past it and the
        // loop condition stops there.
        at = end + 1;
    }
    return out;
}

// One archived contact item: its contact fields and its recipients.
struct Archived {
    // Stays empty when the item had no contact line; the at() calls in the tests then throw
    // instead of comparing with an invented empty value.
    Fields contact;
    // One entry per recipient line, in the order of the summary. For a contact list these are its
    // members.
    std::vector<Fields> recipients;
};

// The checker's summary is read as a stream in which an "item" line opens an entry and the
// "contact" and "recipient" lines after it belong to that entry. Such lines before the first item
// are ignored, as are lines of any other kind. Items keep their order, which the comparison by
// index with the oracle's cards depends on.
std::vector<Archived> archivedContacts(const std::string &summary) {
    std::vector<Archived> items;
    for (const std::string &line : lines(summary)) {
        // Without a tab, find gives npos and substr returns the whole line, so a bare "item" is
        // recognised too.
        const std::string kind = line.substr(0, line.find('\t'));
        if (kind == "item")
            items.push_back({});
        else if (kind == "contact" && !items.empty())
            items.back().contact = lineFields(line);
        else if (kind == "recipient" && !items.empty())
            items.back().recipients.push_back(lineFields(line));
    }
    return items;
}

// Writes the same logon into four sections, for the source when kind is "from" and for the target
// when it is "to"; any other kind gives an empty text. Six lines follow each header: GOOGLE, the
// account, an empty line, the key, an empty line and 0. trfSection keeps to the same six places,
// so the empty lines must stay.
std::string logonSection(const std::string &kind, const std::string &account, const std::string &key) {
    std::string text;
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        if (kind == "from")
            text += std::string("[") + section + "]\nGOOGLE\n" + account + "\n\n" + key + "\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        if (kind == "to")
            text += std::string("[") + section + "]\nGOOGLE\n" + account + "\n\n" + key + "\n\n0\n";
    return text;
}

// The target logon for an archive file, in the six-line layout of logonSection: the path stands
// where the account would, the user name fills the third line and the password takes the place of
// the key.
std::string trfSection(const std::string &trf) {
    std::string text;
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        text += std::string("[") + section + "]\nTF\n" + trf + "\nann\n" + kTrfPassword + "\n\n0\n";
    return text;
}

// Each test seeds its accounts, calls startFake, and then uses run or archive, which need the
// settings file that startFake copies. Afterwards it looks at three things: the archived items,
// the log of the latest run, and the fake's dump and request list. GoogleTest builds a new object
// for each test, so accounts, job numbers and logs do not carry over.
class ContactsJob : public ::testing::Test {
protected:
    // The three folders have separate users: work/ is given to qpcmd with /D, data/ is its
    // QP_DATA_DIR, and seed/ is what the fake service is started on.
    void SetUp() override {
        for (const char *folder : {"work", "data", "seed"})
            fs::create_directories(dir_.file(folder));
    }
    // Creates the contacts folder even if the test puts no card in it, which is how an empty
    // target account is set up. Cards go into contacts/ and groups.json beside it, under the
    // returned folder.
    std::string seedAccount(const std::string &account) {
        const std::string folder = dir_.file("seed/" + account);
        fs::create_directories(folder + "/contacts");
        return folder;
    }
    // Returns false instead of asserting, so that the caller's ASSERT_TRUE ends the test and
    // prints why().
    bool startFake() {
        fake_ = std::make_unique<FakeGoogleService>(dir_.file("seed"));
        if (!fake_->running())
            return false;
        // The settings come from the running service, so they can be copied only after it has
        // started, and must be in place before run() points QP_DATA_DIR at this folder.
        fs::copy_file(fake_->settingsFile(), dir_.file("data/settings.conf"), fs::copy_options::overwrite_existing);
        return true;
    }
    // Writes the job file, runs qpcmd on it and loads the job's log into logText_. The number
    // names the job file and the log folder, so a second call with the same number is a rerun of
    // that job, while a new number is a new job. The exit code is returned without being checked;
    // callers that care must look at it.
    CommandResult run(int number, const std::string &switches, const std::string &from, const std::string &to,
                      const char *crashAt = nullptr) {
        // from and to are pasted in as whole sections, so each has to end with a newline or the
        // next header would be joined to its last line.
        const std::string job = "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 1 0 0\n" + from + to +
                                "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string path = dir_.file("job" + std::to_string(number) + ".qpd");
        writeFile(path, job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}};
        // The crash point lives in a preloaded library and is set up for this child process alone,
        // so a later call without crashAt runs to its normal end.
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            // AddressSanitizer stops a program at startup if another preloaded library comes
            // before its runtime, unless this check is turned off. Options already set are kept,
            // with a colon between: "a=1" becomes "a=1:verify_asan_link_order=0".
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        CommandResult result = runCommand({binDir() + "/qpcmd", "/F", path, "/JOBNO", std::to_string(number), "/D",
                                           dir_.file("work/"), "/USER", "ann"},
                                          "", env);
        // Replaced, not extended, so that logHas cannot be satisfied by a line read after an
        // earlier job.
        logText_.clear();
        for (const std::string &line :
             readLogLines(dir_.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt")))
            logText_ += line + "\n";
        return result;
    }
    // Archives the account into a TF file of its own per job number, then has check_trf.py read
    // that file and parses its summary. Whether the file exists decides if the run counts as
    // usable, not qpcmd's exit code, so a run that reports errors but still writes its file can be
    // examined.
    std::vector<Archived> archive(int number, const std::string &account, const std::string &switches = "") {
        const std::string trf = dir_.file("box" + std::to_string(number) + ".trf");
        const CommandResult result =
            run(number, switches, logonSection("from", account, fake_->refreshKey(account)), trfSection(trf));
        if (!fs::exists(trf)) {
            // The fatal ASSERT macros work only in functions returning void, so the failure is
            // recorded here and an empty list returned; the size checks in the tests then stop
            // them.
            ADD_FAILURE() << result.output << result.errors << logText_;
            return {};
        }
        const CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        return archivedContacts(checked.output);
    }
    // Goes through every request the fake has recorded so far, so one call at the end covers all
    // runs of a test. A scripted error status is not what it looks for: the refused-contact test
    // expects this to pass although one creation was answered with 400.
    void expectNoRefusal() const {
        for (const auto &request : fake_->requests())
            EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
    }
    bool logHas(const std::string &text) const { return logText_.find(text) != std::string::npos; }
    // The account's part of the fake's dump.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> dumpOf(const std::string &account) const {
        // The account's part is detached because the rest of the tree is freed on return; a plain
        // pointer to the child would then dangle. The result is null if the dump does not parse or
        // lacks the account. Pointers taken from the result are valid only while the caller keeps
        // it.
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_Parse(fake_->dump().c_str()), cJSON_Delete);
        cJSON *part = tree ? cJSON_DetachItemFromObjectCaseSensitive(tree.get(), account.c_str()) : nullptr;
        return {part, cJSON_Delete};
    }

    // Declared before fake_ and therefore destroyed after it, so the service goes before the
    // directory object that holds its seed.
    TempDir dir_;
    // Null until startFake; archive, expectNoRefusal and dumpOf all use it unchecked.
    std::unique_ptr<FakeGoogleService> fake_;
    std::string logText_;
};

// A null item, a missing member and a member that is not a string all give "". Chains such as
// names, first entry, familyName can therefore be written without checks in between, and a gap
// shows up as a failed comparison, not a crash.
std::string memberText(const cJSON *item, const char *name) {
    const cJSON *member = cJSON_GetObjectItemCaseSensitive(item, name);
    return cJSON_IsString(member) ? member->valuestring : "";
}

// The fixture cards archived GOOGLE -> TF: each contact's names, first two
// addresses, birthday and organization as python3-vobject reads its card,
// and its phone numbers, streets and web addresses wherever they land;
// two user groups become two lists, the system groups none.
TEST_F(ContactsJob, FixtureCardsArchivedAsVobjectReadsThem) {
    QP_REQUIRE_FIXTURES();
    const std::string ann = seedAccount(kAnn);
    // Both folders are copied into one. copy_file without options throws if the name exists, so
    // two fixtures with the same file name would stop the test and not silently replace each
    // other.
    for (const char *folder : {"vcard/ez-vcard", "vcard/iped"})
        for (const auto &entry : fs::directory_iterator(fixturesDir() + "/" + folder))
            if (entry.path().extension() == ".vcf")
                fs::copy_file(entry.path(), ann + "/contacts/" + entry.path().filename().string());
    writeFile(ann + "/groups.json",
              R"({"Team \"A\" \\ B": ["john.doe@company.com", "jane.doe@company.com"], "Empty": []})");
    ASSERT_TRUE(startFake()) << fake_->why();

    // The oracle reads the very folder the fake serves, so its cards and the archived contacts can
    // be compared by position.
    const CommandResult oracle =
        runCommand({python3(), sourceDir() + "/connectors/google/tests/contacts_oracle.py", ann + "/contacts"});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
    std::vector<Fields> expected;
    for (const std::string &line : lines(oracle.output))
        if (line.rfind("card\t", 0) == 0)
            expected.push_back(lineFields(line));
    // The comparison below loops over the expected cards, so an oracle that printed nothing would
    // otherwise let it pass without comparing a field.
    ASSERT_GT(expected.size(), 20u);

    const std::vector<Archived> items = archive(1, kAnn);
    expectNoRefusal();
    std::vector<Archived> contacts, lists;
    for (const Archived &item : items)
        (item.contact.at("entryType") == "1" ? lists : contacts).push_back(item);
    // Has to be fatal: the loop indexes contacts with positions taken from expected.
    ASSERT_EQ(contacts.size(), expected.size()) << logText_;
    // Phones, streets and web addresses: the values the contact keeps,
    // wherever the Google types put them, joined as the oracle joins them.
    const std::map<std::string, std::vector<std::string>> kept = {
        {"phones",
         {"businessPhone", "businessPhone2", "homePhone", "homePhone2", "otherPhone", "assistantPhone", "directPhone",
          "businessFax", "homeFax", "directFax", "mobilePhone", "carPhone", "pager"}},
        {"streets", {"businessStreet", "homeStreet", "otherStreet"}},
        {"urls", {"webPage", "homePage", "blogSite"}}};
    // Mismatches in the grouped fields are collected and compared as a whole, so the test fails on
    // a new difference and also when one of the known ones disappears.
    std::set<std::string> differing;
    for (std::size_t i = 0; i < expected.size(); ++i)
        for (const auto &[name, value] : expected[i]) {
            const auto group = kept.find(name);
            if (name == "file")
                continue;
            // Names outside the groups are spelled alike in both outputs and are compared
            // directly; at() throws if the archive's summary lacks one.
            if (group == kept.end()) {
                EXPECT_EQ(contacts[i].contact.at(name), value) << "card " << i << " field " << name;
                continue;
            }
            // The set sorts the values and removes repeats, because the field a value landed in
            // does not matter here: "2" in businessPhone and otherPhone and "1" in homePhone give
            // "1|2".
            std::set<std::string> values;
            for (const std::string &field : group->second)
                if (!contacts[i].contact.at(field).empty())
                    values.insert(contacts[i].contact.at(field));
            std::string joinedValues;
            for (const std::string &one : values)
                joinedValues += (joinedValues.empty() ? "" : "|") + one;
            if (joinedValues != value)
                differing.insert(expected[i].at("file") + " " + name + ": " + joinedValues + " for " + value);
        }
    // The record holds one business and one home address and the reader
    // fills no other (each later address moves the one before it along),
    // and one web address of each Google type: fullcontact.vcf has four
    // addresses and four untyped web addresses.
    EXPECT_EQ(differing, (std::set<std::string>{"fullcontact.vcf streets: CustomStreet|OtherStreet for "
                                                "CustomStreet|HomeStreet|OtherStreet|WorkStreet",
                                                "fullcontact.vcf urls: http://www.custom.com for "
                                                "http://www.blog.com|http://www.custom.com|http://www.homepage.com|"
                                                "http://www.other.com"}));
    ASSERT_EQ(lists.size(), 2u) << logText_;
    // Groups come in the fake's order of creation: "Empty", then the team.
    EXPECT_EQ(lists[0].recipients.size(), 0u);
    ASSERT_EQ(lists[1].recipients.size(), 2u);
    // The order of recipients is not under test, so a set is compared; the size check above
    // already rules out an extra or repeated member.
    std::set<std::string> members;
    for (const Fields &recipient : lists[1].recipients)
        members.insert(recipient.at("address"));
    EXPECT_EQ(members, (std::set<std::string>{"john.doe@company.com", "jane.doe@company.com"}));
}

// Three cards whose family names, Lee, Doe and Semi, the tests look for. Lee must stay first,
// since the scripted refusal and the stopped run both hit the first creation and expect it to be
// hers. The last card has an escaped semicolon in its full name.
const char *const kAnnCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nEMAIL;TYPE=WORK:ann.lee@work.example\r\n"
    "EMAIL;TYPE=HOME:ann@home.example\r\nTEL;TYPE=CELL:+44 7700 900123\r\nBDAY:1980-03-07\r\n"
    "URL;TYPE=HOME:https://ann.example/\r\nNOTE:Met at the fair\r\nORG:Acme;Sales\r\nTITLE:Buyer\r\n"
    "ADR;TYPE=WORK:;;1 Main St;Leeds;;LS1 1AA;UK\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jo;;;\r\nFN:Jo Doe\r\nEMAIL:jo@example.net\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Semi;Colon;;;\r\nFN:Colon\\; Semi\r\nEMAIL:semi@example.net\r\nEND:VCARD\r\n";

// ann -> bob: the contacts arrive with their typed addresses and the
// marker, the groups with their members; both logons name their own
// user; then /DELETEMSG on bob deletes what the system wrote, and only that.
TEST_F(ContactsJob, GoogleToGoogleCarriesTypedAddressesAndGroupsAndDeleteMsgRemovesThemAgain) {
    const std::string ann = seedAccount(kAnn);
    writeFile(ann + "/contacts/cards.vcf", kAnnCards);
    writeFile(ann + "/groups.json", R"({"Friends": ["ann.lee@work.example", "jo@example.net"], )"
                                    R"("Odd \"one\" \\ here": ["semi@example.net"]})");
    const std::string bob = seedAccount(kBob);
    // Seeded from a plain card without the marker, so this contact must outlive /DELETEMSG.
    writeFile(bob + "/contacts/own.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Own;Bob;;;\r\nFN:Bob Own\r\nEMAIL:own@example.org\r\nEND:VCARD\r\n");
    ASSERT_TRUE(startFake()) << fake_->why();

    const CommandResult result = run(2, "", logonSection("from", kAnn, fake_->refreshKey(kAnn)),
                                     logonSection("to", kBob, fake_->refreshKey(kBob)));
    expectNoRefusal();
    EXPECT_TRUE(logHas("<ann@example.org>")) << logText_;
    EXPECT_TRUE(logHas("<bob@example.org>")) << logText_;
    const auto stored = dumpOf(kBob);
    ASSERT_TRUE(stored) << result.output << result.errors << logText_;
    // The values point into stored, which has to outlive this map.
    std::map<std::string, const cJSON *> byFamily;
    const cJSON *person = nullptr;
    cJSON_ArrayForEach(person, cJSON_GetObjectItemCaseSensitive(stored.get(), "contacts")) {
        const cJSON *name = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(person, "names"), 0);
        byFamily[memberText(name, "familyName")] = person;
    }
    ASSERT_EQ(byFamily.size(), 4u) << logText_; // bob's own and ann's three, once each
    const cJSON *lee = byFamily["Lee"];
    // operator[] adds a null entry for a missing name, which this check catches before lee is
    // used.
    ASSERT_NE(lee, nullptr);
    const cJSON *emails = cJSON_GetObjectItemCaseSensitive(lee, "emailAddresses");
    ASSERT_EQ(cJSON_GetArraySize(emails), 2);
    EXPECT_EQ(memberText(cJSON_GetArrayItem(emails, 0), "type"), "work");
    EXPECT_EQ(memberText(cJSON_GetArrayItem(emails, 0), "value"), "ann.lee@work.example");
    EXPECT_EQ(memberText(cJSON_GetArrayItem(emails, 1), "type"), "home");
    EXPECT_EQ(memberText(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(lee, "biographies"), 0), "value"),
              "Met at the fair");
    const cJSON *date = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(lee, "birthdays"), 0), "date");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(date, "year")->valueint, 1980);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(date, "month")->valueint, 3);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(date, "day")->valueint, 7);
    // The marker is what later separates the job's contacts from bob's own one.
    EXPECT_EQ(memberText(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(lee, "clientData"), 0), "key"),
              "quorvaneMigrated");

    std::map<std::string, int> groups;
    const cJSON *group = nullptr;
    cJSON_ArrayForEach(group, cJSON_GetObjectItemCaseSensitive(stored.get(), "contactGroups")) {
        // Groups of another type in the dump are passed over, so that the comparison below is
        // about the groups the job created.
        if (memberText(group, "groupType") == "USER_CONTACT_GROUP")
            groups[memberText(group, "name")] =
                cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(group, "memberResourceNames"));
    }
    EXPECT_EQ(groups, (std::map<std::string, int>{{"Friends", 2}, {"Odd \"one\" \\ here", 1}})) << logText_;
    int modifies = 0;
    for (const auto &request : fake_->requests())
        modifies += request.operation == "people.contactGroups.members.modify" ? 1 : 0;
    EXPECT_EQ(modifies, 2); // one per group, not one per member

    // /DELETEMSG on bob: the three contacts the job wrote go, bob's own stays.
    (void)archive(3, kBob, "/DELETEMSG");
    // stored is a snapshot parsed before the deletion, so a new dump is needed. The run above had
    // bob as its source account, the side whose marked contacts are expected to go.
    const auto after = dumpOf(kBob);
    ASSERT_TRUE(after);
    std::vector<std::string> left;
    cJSON_ArrayForEach(person, cJSON_GetObjectItemCaseSensitive(after.get(), "contacts")) {
        left.push_back(
            memberText(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(person, "names"), 0), "familyName"));
    }
    EXPECT_EQ(left, std::vector<std::string>{"Own"}) << logText_;
}

// Sorted, so that tests need not know the order of storage, and repeats are kept: a contact stored
// twice would show as "Lee", "Lee". A null account gives an empty list.
std::vector<std::string> familyNames(const cJSON *account) {
    std::vector<std::string> names;
    const cJSON *person = nullptr;
    cJSON_ArrayForEach(person, cJSON_GetObjectItemCaseSensitive(account, "contacts")) {
        names.push_back(
            memberText(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(person, "names"), 0), "familyName"));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A job into bob stopped between the first contact's creation and its
// record, run again (the same job) under /DEDUP, where the second
// creation's answer breaks off after 10 bytes: each contact is stored once.
TEST_F(ContactsJob, StoppedRunAndLostAnswerStoreEachContactOnce) {
    const std::string ann = seedAccount(kAnn);
    writeFile(ann + "/contacts/cards.vcf", kAnnCards);
    seedAccount(kBob);
    // One entry answers one creation across both runs. The empty one lets the first run's creation
    // through; the rerun's first creation then gets the answer cut after 10 bytes; later ones are
    // not scripted.
    writeFile(dir_.file("seed/script.json"), R"({"people.people.createContact": [{}, {"drop_after": 10}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    // Built once and used for both runs, so the rerun's job text is identical.
    const std::string from = logonSection("from", kAnn, fake_->refreshKey(kAnn));
    const std::string to = logonSection("to", kBob, fake_->refreshKey(kBob));

    const CommandResult stopped = run(4, "/DEDUP", from, to, "before-close:1:md5.dat");
    // If the first run finished normally, the rerun would have nothing to recover and the checks
    // after it would prove nothing.
    ASSERT_EQ(stopped.exitCode, -1) << "the crash point was not reached: " << stopped.output << logText_;
    // Lee is already in the account although the job has not recorded her, the state the rerun
    // must recognise. The temporary dump lives until the end of the statement, long enough for the
    // names to be copied.
    EXPECT_EQ(familyNames(dumpOf(kBob).get()), std::vector<std::string>{"Lee"});

    (void)run(4, "/DEDUP", from, to);
    expectNoRefusal();
    EXPECT_TRUE(logHas("arrived in an earlier run, it is not sent again")) << logText_;
    EXPECT_TRUE(logHas("was stored although its answer was lost")) << logText_;
    EXPECT_EQ(familyNames(dumpOf(kBob).get()), (std::vector<std::string>{"Doe", "Lee", "Semi"})) << logText_;
}

// A refused second page of contacts: the first page's contacts (a person
// with a phone number alone among them) and the group are archived, the
// log says what is missing.
TEST_F(ContactsJob, RefusedPageEndsTheContactsWithAnErrorAndTheGroupsGoOn) {
    const std::string ann = seedAccount(kAnn);
    // Together with the loop this makes 521 people. The first 500 are this nameless one and
    // Person0 to Person498, so p1 is on the first page and p510 is not.
    std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL;TYPE=CELL:+1 555 0100\r\nEND:VCARD\r\n";
    for (int i = 0; i < 520; ++i)
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Person" + std::to_string(i) + ";A;;;\r\nEMAIL:p" + std::to_string(i) +
                 "@example.net\r\nEND:VCARD\r\n";
    writeFile(ann + "/contacts/many.vcf", cards);
    writeFile(ann + "/groups.json", R"({"Some": ["p1@example.net", "p510@example.net"]})");
    // The first two list requests pass and the third is refused. The log is expected to call that
    // one page 2, so a position in this script is not a page number.
    writeFile(dir_.file("seed/script.json"),
              R"({"people.people.connections.list": [{}, {}, {"status": 403, "reason": "forbidden"}]})");
    ASSERT_TRUE(startFake()) << fake_->why();

    const std::vector<Archived> items = archive(6, kAnn);
    std::vector<Archived> contacts, lists;
    for (const Archived &item : items)
        (item.contact.at("entryType") == "1" ? lists : contacts).push_back(item);
    ASSERT_EQ(contacts.size(), 500u) << logText_;
    // The contact with nothing but a phone number keeps its place at the front and has an empty
    // name.
    EXPECT_EQ(contacts[0].contact.at("lastName"), "");
    EXPECT_EQ(contacts[0].contact.at("mobilePhone"), "+1 555 0100");
    EXPECT_TRUE(logHas("QP Error: unable to read contacts page 2, http response 403")) << logText_;
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].recipients.size(), 1u); // p510 was on the page that was refused
    EXPECT_EQ(lists[0].recipients[0].at("address"), "p1@example.net");
}

// A contact that Google refuses fails alone (reason 6, not recorded), the
// others are written; a rerun under /DEDUP writes that one and nothing else.
TEST_F(ContactsJob, RefusedContactFailsAloneAndARerunWritesItOnce) {
    const std::string ann = seedAccount(kAnn);
    writeFile(ann + "/contacts/cards.vcf", kAnnCards);
    seedAccount(kBob);
    // Only the first creation is scripted, so the refusal meets Lee once; Doe, Semi and the
    // rerun's attempt are answered normally.
    writeFile(dir_.file("seed/script.json"),
              R"({"people.people.createContact": [{"status": 400, "reason": "invalid"}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string from = logonSection("from", kAnn, fake_->refreshKey(kAnn));
    const std::string to = logonSection("to", kBob, fake_->refreshKey(kBob));

    (void)run(7, "/DEDUP", from, to);
    EXPECT_TRUE(logHas("QP Warning: unable to create contact, error 400")) << logText_;
    EXPECT_EQ(familyNames(dumpOf(kBob).get()), (std::vector<std::string>{"Doe", "Semi"})) << logText_;
    (void)run(7, "/DEDUP", from, to);
    // The exact list, repeats included, shows both that Lee was tried again and that Doe and Semi
    // were not sent a second time.
    EXPECT_EQ(familyNames(dumpOf(kBob).get()), (std::vector<std::string>{"Doe", "Lee", "Semi"})) << logText_;
    expectNoRefusal();
}

} // namespace
} // namespace qp::test
