// A contacts job through qpcmd from a Thunderbird profile's address books
// ("NETSCAPE") into LDIF ("LDIF"): every SQLite book made from the shared
// fixtures and a Mork book beside them are converted, each card and list
// once. Reader and writer are both this connector; the writer runs
// from its copy qpnet_writer.so, so its logon leaves the reader's book
// folders alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qpnet/tests/ldif_entries.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// Makes abook.sqlite, abook-1.sqlite ... in argv[1] from the .sql files
// that follow, and prints what the books hold: "person MAIL" per card,
// "vcard" per "_vCard" property, "group NAME" per list.
constexpr const char *kMakeBooks = R"(
import os, sqlite3, sys
for i, sql in enumerate(sys.argv[2:]):
    name = 'abook.sqlite' if i == 0 else 'abook-%d.sqlite' % i
    db = sqlite3.connect(os.path.join(sys.argv[1], name))
    db.executescript(open(sql).read())
    db.row_factory = sqlite3.Row
    lists = {row['uid']: row['name'].lower() for row in db.execute('select * from lists')}
    for row in db.execute('select * from cards'):
        mail = db.execute("select value from properties where card = ? and name = 'PrimaryEmail'",
                          (row['uid'],)).fetchone()
        mail = mail[0] if mail else ''
        # A list's own card stands for the list in other lists.
        if row['uid'] in lists or (mail and '@' not in mail and mail.lower() in lists.values()):
            continue
        print('person', mail)
    for _ in db.execute("select 1 from properties where name = '_vCard'"):
        print('vcard')
    for row in db.execute('select * from lists'):
        print('group', row['name'])
    db.close()
)";

// The LDIF entries as "person MAIL" or "group NAME".
constexpr const char *kReadLdif = R"(
import ldif, sys
ldif.is_dn = lambda s: True  # the mail part of a dn stays unescaped
class Reader(ldif.LDIFParser):
    def handle(self, dn, entry):
        classes = [v.decode() for v in entry.get('objectclass', [])]
        if 'groupOfNames' in classes:
            print('group', entry['cn'][0].decode('utf-8'))
        else:
            print('person', entry.get('mail', [b''])[0].decode('utf-8'))
Reader(open(sys.argv[1], 'rb')).parse()
)";

std::multiset<std::string> linesOf(const std::string &text) {
    std::multiset<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.insert(line);
    return out;
}

TEST(QpcmdNetscapeAddressBooks, EverySqliteAndMorkBookIntoLdif) {
    QP_REQUIRE_FIXTURES();
    if (!ldifModuleInstalled())
        GTEST_SKIP() << "python3-ldap is not installed (scripts/setup installs it)";
    test::TempDir dir;
    const std::string profile = dir.file("profile/"), ldifPath = dir.file("out/book.ldif");
    fs::create_directories(profile);
    fs::create_directories(dir.file("work"));
    std::vector<std::string> argv = {test::python3(), "-c", kMakeBooks, profile};
    for (const char *sql :
         {"mork-vs-sqlite/listexpansion.sql", "mork-vs-sqlite/abLists1.sql", "mork-vs-sqlite/tb2hexpopularity.sql",
          "addrbook/mailnews-addrbook-cardForEmail.sql", "addrbook/mail-components-import.sql"})
        argv.push_back(test::fixturesDir() + "/thunderbird/" + sql);
    const test::CommandResult made = test::runCommand(argv);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    fs::copy_file(test::fixturesDir() + "/thunderbird/mork-vs-sqlite/abLists2.mab", profile + "history.mab");

    test::writeFile(dir.file("job8.qpd"), "[SwitchData]\n\n[Migrating]\n0 1 0 0\n[ABFrom]\nNETSCAPE\n" + profile +
                                              "\nann\npw\n\n0\n[ABTo]\nLDIF\n" + ldifPath +
                                              "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                              "[TranslationTable]\n");
    const test::CommandResult run = test::runCommand(
        {test::binDir() + "/qpcmd", "/F", dir.file("job8.qpd"), "/JOBNO", "8", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;

    const test::CommandResult read = test::runCommand({test::python3(), "-c", kReadLdif, ldifPath});
    ASSERT_EQ(read.exitCode, 0) << read.errors;
    std::multiset<std::string> expected = linesOf(made.output), written = linesOf(read.output);
    // What history.mab holds.
    for (const char *item : {"person test1@com.invalid", "person test2@com.invalid", "person test3@com.invalid",
                             "person test4@com.invalid", "person test5@com.invalid", "group ListTest1",
                             "group ListTest2", "group ListTest3"})
        expected.insert(item);
    // A vCard's person is compared by kind only: its address is the vCard's.
    const std::size_t vCards = expected.count("vcard");
    EXPECT_EQ(vCards, 1u);
    expected.erase("vcard");
    EXPECT_EQ(written.erase("person first@something.invalid"), vCards);
    EXPECT_EQ(written, expected);
    const std::string log = test::readFile(dir.file("job8/qplog-8.html"));
    EXPECT_NE(log.find("Processing MAB file: " + profile + "history.mab"), std::string::npos);
}

// Every entry of an LDIF file, sorted: "person CN <MAIL>" or "group CN:
// MEMBER; ..." with the members sorted.
constexpr const char *kLdifEntries = R"(
import ldif, sys
ldif.is_dn = lambda s: True
entries = []
class Reader(ldif.LDIFParser):
    def handle(self, dn, entry):
        text = lambda name: [v.decode('utf-8') for v in entry.get(name, [])]
        if 'groupOfNames' in text('objectclass'):
            entries.append('group %s: %s' % (text('cn')[0], '; '.join(sorted(text('member')))))
        else:
            entries.append('person %s <%s>' % (text('cn')[0], (text('mail') or [''])[0]))
Reader(open(sys.argv[1], 'rb')).parse()
print('\n'.join(sorted(entries)))
)";

// One book in its two forms, the Mork file and its SQLite twin, each the
// profile's abook through a qpcmd contacts job into LDIF, gives the same
// contacts and lists. The book holds lists in lists, which each form names
// by a card of its own; those cards are the lists, not contacts.
TEST(QpcmdNetscapeAddressBooks, MorkAndSqliteFormsOfOneBookGiveTheSameLdif) {
    QP_REQUIRE_FIXTURES();
    if (!ldifModuleInstalled())
        GTEST_SKIP() << "python3-ldap is not installed (scripts/setup installs it)";
    test::TempDir dir;
    const std::string books = test::fixturesDir() + "/thunderbird/mork-vs-sqlite/";
    fs::create_directories(dir.file("mork"));
    fs::create_directories(dir.file("sqlite"));
    fs::copy_file(books + "listexpansion.mab", dir.file("mork/abook.mab"));
    const test::CommandResult made = test::runCommand({test::python3(), "-c",
                                                       "import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); "
                                                       "db.executescript(open(sys.argv[2]).read()); db.close()",
                                                       dir.file("sqlite/abook.sqlite"), books + "listexpansion.sql"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    std::string entries[2];
    int job = 10;
    for (const char *form : {"mork", "sqlite"}) {
        SCOPED_TRACE(form);
        const std::string name = std::to_string(job), ldifPath = dir.file(std::string(form) + ".ldif");
        fs::create_directories(dir.file("work" + name));
        test::writeFile(dir.file("job.qpd"), "[SwitchData]\n\n[Migrating]\n0 1 0 0\n[ABFrom]\nNETSCAPE\n" +
                                                 dir.file(form) + "/\nann\npw\n\n0\n[ABTo]\nLDIF\n" + ldifPath +
                                                 "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                 "[TranslationTable]\n");
        const test::CommandResult run = test::runCommand(
            {test::binDir() + "/qpcmd", "/F", dir.file("job.qpd"), "/JOBNO", name, "/D", dir.file("work" + name + "/")},
            "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
        ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;
        const test::CommandResult read = test::runCommand({test::python3(), "-c", kLdifEntries, ldifPath});
        ASSERT_EQ(read.exitCode, 0) << read.errors;
        entries[job - 10] = read.output;
        ++job;
    }
    EXPECT_EQ(entries[0], entries[1]);
    // Five people and eight lists; "family" holds the lists "parents" and
    // "kids", which the members name by the list's name.
    const std::multiset<std::string> lines = linesOf(entries[1]);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("person ", 0) == 0; }), 5);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("group ", 0) == 0; }),
              8);
    EXPECT_EQ(lines.count("group family: cn=kids,mail=kids; cn=parents,mail=parents"), 1u) << entries[1];
}

} // namespace
} // namespace qp::qpnet
