// Contact sources through qpcmd (ABFrom "OE") into the recording writer
// ("CALDAV"): the shared fixtures' CSV address books against Python's csv
// module (contact_csv_oracle.py gives the values of the columns this reader
// knows, and lists the titles it does not), the folder's count against the
// contacts read, a nickname cache from make_nk2.py, and jobs killed midway
// and run again under /DEDUP.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

// The record fields the reader fills from known columns.
const char *const kContactFields[] = {
    "EmailAddress",  "FirstName",      "LastName",     "BusinessPhone", "BusinessFax",        "Company",
    "Title",         "BusinessStreet", "BusinessCity", "BusinessState", "BusinessPostalCode", "BusinessCountry",
    "MobilePhone",   "HomePhone",      "HomeStreet",   "HomeCity",      "HomePostalCode",     "HomeState",
    "HomeCountry",   "Department",     "Suffix",       "NamePrefix",    "MiddleName",         "Birthday",
    "EmailAddress2", "EmailAddress3"};

// Turns the backslash escapes of the oracle's output back into characters. A backslash before n, r
// or t gives the control character, and before any other character gives that character, so a
// doubled backslash becomes one. A backslash that ends the text has nothing to escape and is kept
// as it is.
std::string unescaped(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

// What the oracle says about one source. The records stand in file order, because the tests
// compare them with the recorded contacts by index.
struct Expected {
    bool refused = false;
    std::vector<std::string> unknownTitles;
    std::vector<std::map<std::string, std::string>> records;
};

// Reads the oracle's output line by line as key, tab, value. A "record" line opens a new map and
// the field lines after it fill that map, so "record", then "FirstName", tab, "Ann" gives one
// record with one field. Field lines before the first "record" are dropped.
Expected parseOracle(const std::string &output) {
    Expected expected;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        // A last line without a line break runs to the end of the text; at then lands one past the
        // size and the loop ends.
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        const std::size_t tab = line.find('\t');
        const std::string key = line.substr(0, tab);
        // The value is unescaped only after the split, so a tab written as an escape cannot be
        // taken for the separator. A line without a tab is all key and has an empty value.
        const std::string value = tab == std::string::npos ? std::string() : unescaped(line.substr(tab + 1));
        if (key == "refused")
            expected.refused = true;
        else if (key == "unknown")
            expected.unknownTitles.push_back(value);
        else if (key == "record")
            expected.records.emplace_back();
        else if (!expected.records.empty())
            expected.records.back()[key] = value;
    }
    return expected;
}

// Runs whole jobs in a folder of their own. Successive runs in one test share the work, out, data
// and home folders, which is what lets a second run continue a killed one; the job file and the
// log differ by job number.
class ContactJob : public ::testing::Test {
protected:
    // Writes a job file that reads source and writes into out/, then runs qpcmd on it and waits
    // for the result. With crashAt set, the process is started with the crash point library, so
    // that it dies at the named point.
    test::CommandResult runJob(int number, const std::string &switches, const std::string &source,
                               const char *crashAt = nullptr) {
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        test::writeFile(job, "[SwitchData]\n" + switches + "\n[Migrating]\n0 1 0 0\n[ABFrom]\nOE\n" + source +
                                 "\nann\n\n\n0\n[ABTo]\nCALDAV\n" + dir.file("out/") +
                                 "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        // Folders that exist already are left alone, so a second run finds what the first one put
        // there.
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("out"));
        // Data and home folders lie inside the temporary folder, so a run neither reads nor
        // changes those of the user who runs the tests.
        std::map<std::string, std::string> env{{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            // In a build with AddressSanitizer the preloaded library comes before the sanitizer's
            // runtime, which by default stops the program at start. The option turns that check
            // off; options already set in the environment are kept in front of it, joined by a
            // colon.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "", env);
    }
    std::string log(int number) {
        return test::readFile(dir.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt"));
    }
    // Gives the recorded items whose ObjectType is "1" and passes over any others. The recording
    // lies in out/, which runJob does not clear, so a test that wants the contacts of its second
    // run alone must remove the file first.
    std::vector<testconnector::RecordedItem> contacts() {
        std::vector<testconnector::RecordedItem> items;
        for (const auto &item : testconnector::readRecording(dir.file("out/recording.txt")).items)
            if (item.field("ObjectType") == "1")
                items.push_back(item);
        return items;
    }
    // Runs the Python script on the given arguments and parses what it prints. It checks the exit
    // code with EXPECT_EQ because ASSERT_EQ can only stand in a function that returns void.
    Expected oracle(const std::vector<std::string> &arguments) {
        std::vector<std::string> command{test::python3(),
                                         test::sourceDir() + "/connectors/qpole/tests/contact_csv_oracle.py"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const test::CommandResult run = test::runCommand(command);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        return parseOracle(run.output);
    }
    // The SHA-1 of a text as the recording writer shows a part's.
    std::string sha1Of(const std::string &text) {
        // The hash is taken of a file, so the text goes through a scratch file that each call
        // overwrites.
        const std::string path = dir.file("sha1.tmp");
        test::writeFile(path, text);
        return testconnector::fileSha1(path).value_or("?");
    }
    // Makes a nickname cache with the given number of generated rows. The folder is created first,
    // since the callers name a path under in/ that does not exist yet.
    void makeNk2(const std::string &path, int rows) {
        fs::create_directories(fs::path(path).parent_path());
        const test::CommandResult made =
            test::runCommand({test::python3(), test::sourceDir() + "/connectors/qpole/tests/make_nk2.py", path,
                              "--bulk", std::to_string(rows)});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }

    test::TempDir dir;
};

// One shared fixture with the switches of the job and the options of the oracle. The two must
// describe the same reading: /UTF8 for the job goes with "utf8" for the script, or the expected
// values would be decoded differently.
struct FixtureCase {
    const char *name;
    const char *file; // under the shared fixtures
    const char *switches;
    std::vector<std::string> oracleOptions;
};

// Lets GoogleTest print a case by its name in failure messages instead of dumping its bytes.
std::ostream &operator<<(std::ostream &out, const FixtureCase &c) { return out << c.name; }

// Whether a file is refused is not stored here; the oracle decides it. The export file stands
// twice, read once by default and once as UTF-8. The names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
const FixtureCase kFixtureCases[] = {
    {"Basic", "contacts-csv-ldif/thunderbird-import/basic_addressbook.csv", "", {}},
    {"BasicTwo", "contacts-csv-ldif/thunderbird-import/basic_csv_addressbook.csv", "", {}},
    {"Semicolon", "contacts-csv-ldif/thunderbird-import/csv_semicolon.csv", "", {}},
    {"Quotes", "contacts-csv-ldif/thunderbird-import/quote.csv", "", {}},
    {"ShiftJisReadAsLatin1", "contacts-csv-ldif/thunderbird-import/shiftjis_addressbook.csv", "", {}},
    {"Utf16", "contacts-csv-ldif/thunderbird-import/utf16_addressbook.csv", "", {}},
    {"NoHeaderIsRefused", "contacts-csv-ldif/thunderbird-import/csv_no_header.csv", "", {}},
    {"MixedSeparatorsWithoutTitlesAreRefused", "contacts-csv-ldif/thunderbird-import/tab_comma_mixed.csv", "", {}},
    {"ShortHeader", "thunderbird/addrbook/mail-components-import.csv", "", {}},
    {"Export", "thunderbird/addrbook/mailnews-addrbook-export.csv", "", {}},
    {"ExportAsUtf8", "thunderbird/addrbook/mailnews-addrbook-export.csv", "/UTF8", {"utf8"}},
};

class ContactFixtures : public ContactJob, public ::testing::WithParamInterface<FixtureCase> {};

// Reads the fixture with the oracle and with a job, then compares the number of records, the
// folder count in the log, each known field and the notes.
TEST_P(ContactFixtures, EveryRecordWithPythonsValues) {
    QP_REQUIRE_FIXTURES();
    const FixtureCase &c = GetParam();
    const std::string path = test::fixturesDir() + "/" + c.file;
    std::vector<std::string> options{path};
    options.insert(options.end(), c.oracleOptions.begin(), c.oracleOptions.end());
    const Expected expected = oracle(options);
    // Titles the reader does not know do not fail the test. They are joined with a bar, as in
    // "A|B", and kept as a property in the test report.
    std::string unknown;
    for (const std::string &title : expected.unknownTitles)
        unknown += (unknown.empty() ? "" : "|") + title;
    RecordProperty("unknown_titles", unknown);

    const test::CommandResult job = runJob(1, std::string("/LTEXT ") + c.switches, path);
    // The exit code is 2 for refused files as well as for those that are read, so a refusal has to
    // be recognized by the log further down.
    ASSERT_EQ(job.exitCode, 2) << job.output << log(1);
    const std::string text = log(1);
    const auto items = contacts();
    // Stops the test on a difference, because the loop below uses one index for both lists.
    ASSERT_EQ(items.size(), expected.records.size()) << text;
    // The count the job logs for the folder must agree with the contacts that reached the writer.
    EXPECT_NE(
        text.find("testing source folder Contacts, message count=" + std::to_string(items.size()) + ", folder class=1"),
        std::string::npos)
        << text;
    if (expected.refused) {
        EXPECT_NE(text.find("QP Error: contact source " + path + " not read: "), std::string::npos) << text;
        return;
    }
    EXPECT_EQ(text.find("QP Error"), std::string::npos) << text;
    for (std::size_t n = 0; n < items.size(); ++n) {
        const auto &want = expected.records[n];
        const auto &got = items[n];
        for (const char *field : kContactFields) {
            // A field the oracle does not give is expected to be empty, so a value put into the
            // wrong field fails here too.
            auto found = want.find(field);
            std::string value = found == want.end() ? std::string() : found->second;
            // A contact without first and last name takes them from its
            // full name, split by the engine: its first and last word.
            if (want.count("FullName") && !want.count("FirstName") && !want.count("LastName")) {
                // "Ann Mary Lee" gives Ann and Lee. A full name of one word gives that word for
                // both: find reports no blank and the whole text is taken, and rfind's "not found"
                // plus one wraps to position 0.
                const std::string &full = want.at("FullName");
                if (std::string(field) == "FirstName")
                    value = full.substr(0, full.find(' '));
                if (std::string(field) == "LastName")
                    value = full.substr(full.rfind(' ') + 1);
            }
            EXPECT_EQ(got.field(field), value) << c.name << " record " << n << " " << field;
        }
        // The recording holds a hash of the part and not its text, so the expected notes are
        // hashed as well. A contact without notes still has one text part, holding just a line
        // break.
        auto notes = want.find("Notes");
        ASSERT_EQ(got.parts.size(), 1u);
        EXPECT_EQ(testconnector::attribute(got.parts[0], "sha1").value_or("?"),
                  sha1Of(notes == want.end() ? std::string("\r\n") : notes->second))
            << c.name << " record " << n << " notes";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ContactFixtures, ::testing::ValuesIn(kFixtureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Checks a few values written out by hand, so that a mistake made alike by the oracle and the
// reader would still show.
TEST_F(ContactJob, NamedFixtureContacts) {
    QP_REQUIRE_FIXTURES();
    const std::string base = test::fixturesDir() + "/contacts-csv-ldif/thunderbird-import/";
    ASSERT_EQ(runJob(1, "/LTEXT", base + "csv_semicolon.csv").exitCode, 2) << log(1);
    auto items = contacts();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].field("FirstName"), "John");
    EXPECT_EQ(items[1].field("FirstName"), "Jane");
    // Without this the second look at the recording could also show the two contacts of the first
    // job.
    fs::remove(dir.file("out/recording.txt"));
    ASSERT_EQ(runJob(2, "/LTEXT", base + "utf16_addressbook.csv").exitCode, 2) << log(2);
    items = contacts();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].field("FirstName"), "John");
    EXPECT_EQ(items[0].field("LastName"), "Doe");
}

// The fixture without a header, read with a label file (/D223) that puts
// e-mail, first and last name in columns 4, 2 and 3.
TEST_F(ContactJob, LabelFileReadsAFileWithoutHeader) {
    QP_REQUIRE_FIXTURES();
    const std::string path = test::fixturesDir() + "/contacts-csv-ldif/thunderbird-import/csv_no_header.csv";
    // The lines must agree with the columns=4,2,3 given to the oracle below; both list e-mail,
    // first name, last name in that order.
    test::writeFile(dir.file("labels.dat"), "4\n2\n3\n");
    const Expected expected = oracle({path, "columns=4,2,3"});
    ASSERT_EQ(runJob(1, "/LTEXT /D223 " + dir.file("labels.dat"), path).exitCode, 2) << log(1);
    const auto items = contacts();
    ASSERT_EQ(items.size(), expected.records.size()) << log(1);
    // The fixed number guards against both sides agreeing on an empty result.
    ASSERT_EQ(items.size(), 2u);
    for (std::size_t n = 0; n < items.size(); ++n)
        for (const char *field : {"EmailAddress", "FirstName", "LastName"})
            EXPECT_EQ(items[n].field(field), expected.records[n].at(field)) << n << " " << field;
    // Counting must follow the label file too, as without it this same file is refused.
    EXPECT_NE(log(1).find("message count=2, folder class=1"), std::string::npos) << log(1);
}

// There is no oracle for caches; the expected values follow from the generator's numbering. Rows
// count from 0, so index 7 must hold First7, which also shows that the order of the rows is kept.
TEST_F(ContactJob, NicknameCacheContacts) {
    makeNk2(dir.file("in/cache.nk2"), 25);
    const test::CommandResult job = runJob(1, "/LTEXT", dir.file("in/cache.nk2"));
    ASSERT_EQ(job.exitCode, 2) << job.output << log(1);
    const auto items = contacts();
    ASSERT_EQ(items.size(), 25u) << log(1);
    EXPECT_EQ(items[7].field("FirstName"), "First7");
    EXPECT_EQ(items[7].field("LastName"), "Last7");
    EXPECT_EQ(items[7].field("EmailAddress"), "person7@example.org");
    EXPECT_NE(log(1).find("testing source folder Contacts, message count=25, folder class=1"), std::string::npos);
}

// Killed after the tenth contact was recorded as migrated, the job run
// again under /DEDUP hands the writer the rest: every contact once.
struct KillCase {
    const char *name;
    bool cache;
};

std::ostream &operator<<(std::ostream &out, const KillCase &c) { return out << c.name; }

class ContactKill : public ContactJob, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ContactKill, RerunUnderDedupHandsEachContactOnce) {
    constexpr int kContacts = 30;
    std::string source;
    if (GetParam().cache) {
        source = dir.file("in/cache.nk2");
        makeNk2(source, kContacts);
    } else {
        // The quoted notes hold a line break, so each contact takes two lines of the file: 30
        // contacts and the header make 61 lines. Contacts and lines therefore cannot be mixed up
        // without the test noticing.
        source = dir.file("in/contacts.csv");
        fs::create_directories(dir.file("in"));
        std::string text = "First Name,Last Name,E-mail Address,Notes\r\n";
        for (int n = 0; n < kContacts; ++n)
            text += "First" + std::to_string(n) + ",Last" + std::to_string(n) + ",person" + std::to_string(n) +
                    "@example.org,\"line one\r\nline two\"\r\n";
        test::writeFile(source, text);
    }
    // The crash point names md5.dat and the number 10. That exactly ten contacts are in the
    // recording afterwards shows the process died between two contacts, with the tenth already
    // written.
    const test::CommandResult killed = runJob(1, "/LTEXT /DEDUP", source, "after-close:10:md5.dat");
    // A job that runs to its end gives 2, so -1 tells that the process really was killed; without
    // that the rest of the test would prove nothing.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was never reached\n" << log(1);
    const std::size_t before = contacts().size();
    EXPECT_EQ(before, 10u);
    // A new job number gives a log of its own, while source, work, data and out folders stay the
    // same for /DEDUP to go by.
    const test::CommandResult again = runJob(2, "/LTEXT /DEDUP", source);
    ASSERT_EQ(again.exitCode, 2) << again.output << log(2);
    // Addresses are unique, person0 to person29, so a lost contact shows as fewer than 30 keys and
    // a repeated one as a count of 2. The recording covers both runs.
    std::map<std::string, int> handed;
    for (const auto &item : contacts())
        ++handed[item.field("EmailAddress")];
    EXPECT_EQ(handed.size(), static_cast<std::size_t>(kContacts));
    for (const auto &[address, times] : handed)
        EXPECT_EQ(times, 1) << address;
}

INSTANTIATE_TEST_SUITE_P(Sources, ContactKill,
                         ::testing::Values(KillCase{"Csv", false}, KillCase{"NicknameCache", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::qpole
