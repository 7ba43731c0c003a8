// Whole jobs through qpcmd on a small Thunderbird tree made here. Mail: a
// "Local Folders" directory read in generic mbox mode ("MBOX") holds mbox
// files with their ".msf" summaries, a ".dat" settings file and a saved
// ".html" page beside them, and an empty folder; written into an mbox tree ("NETSCAPE"), the
// folders and messages are those Python's mailbox module finds in the
// source, and nothing else. Contacts: an LDIF book with job titles and
// nameless cards in the forms the LDIF writer makes of them ("LDIF" into
// "LDIF"); python-ldap reads the titles back and no "(Empty)" name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/qpnet/tests/ldif_entries.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

std::string message(const std::string &subject, const std::string &body) {
    return "From ann@example.org Mon Jan  1 10:20:30 2024\nFrom: Ann <ann@example.org>\nTo: bob@example.org\n"
           "Subject: " +
           subject + "\nDate: Mon, 1 Jan 2024 10:20:30 +0000\nMessage-ID: <" + subject + "@example.org>\n\n" + body +
           "\n\n";
}

constexpr const char *kSummary = "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n< <(a=c)> // (f=iso-8859-1)\n"
                                 "  (B8=folderName)>\n<(80=Inbox)>\n{1:^80 {(k^B8:c)(s=9)}[1(^B8^80)]}\n";

void put(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, text);
}

// Each mbox folder below argv[1] that holds messages as Python's mailbox
// module reads it: "folder<TAB>subject<TAB>sender<TAB>body" per message,
// the folder as its path below argv[1], sorted.
constexpr const char *kMailboxes = R"(
import email, email.policy, mailbox, os, sys
lines = []
for top, dirs, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(top, name)
        for m in mailbox.mbox(path):
            parsed = email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
            body = parsed.get_body(('plain',)).get_content().replace('\r\n', '\n').strip()
            lines.append('\t'.join([os.path.relpath(path, sys.argv[1]), str(parsed['subject']),
                                    parsed['from'].addresses[0].addr_spec, body.replace('\n', '|')]))
print('\n'.join(sorted(lines)))
)";

test::CommandResult runJob(const test::TempDir &dir, const std::string &number, const std::string &section,
                           const std::string &from, const std::string &source, const std::string &to,
                           const std::string &target) {
    const std::string job = dir.file("job" + number + ".qpd");
    const std::string migrating = section == "Email" ? "1 0 0 0" : "0 1 0 0";
    test::writeFile(job, "[SwitchData]\n\n[Migrating]\n" + migrating + "\n[" + section + "From]\n" + from + "\n" +
                             source + "\nann\npw\n\n0\n[" + section + "To]\n" + to + "\n" + target +
                             "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    fs::create_directories(dir.file("work" + number));
    return test::runCommand(
        {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", number, "/D", dir.file("work" + number + "/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
}

TEST(QpcmdThunderbirdTree, MboxModeReadsTheMboxFilesAndNothingBesideThem) {
    test::TempDir dir;
    const std::string source = dir.file("Local Folders/"), target = dir.file("target/");
    put(source + "Inbox", message("first", "Hello.") + message("second", ">From the start\nline two"));
    put(source + "Inbox.msf", kSummary);
    put(source + "Inbox.sbd/Work", message("third", "Work."));
    put(source + "Inbox.sbd/Work.msf", kSummary);
    put(source + "Trash", "");
    put(source + "Trash.msf", kSummary);
    put(source + "panacea.dat", "version=1\nlastFolderIndex=3\n");
    put(source + "Inbox.html", "<html><body>From a saved page: 10:20:30</body></html>\n");
    fs::create_directories(target);

    const test::CommandResult run = runJob(dir, "21", "Email", "MBOX", source, "NETSCAPE", target);
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;

    const test::CommandResult expected = test::runCommand({test::python3(), "-c", kMailboxes, source});
    ASSERT_EQ(expected.exitCode, 0) << expected.errors;
    const test::CommandResult written = test::runCommand({test::python3(), "-c", kMailboxes, target});
    ASSERT_EQ(written.exitCode, 0) << written.errors;
    EXPECT_EQ(written.output, expected.output);
    EXPECT_EQ(expected.output, "Inbox\tfirst\tann@example.org\tHello.\n"
                               "Inbox\tsecond\tann@example.org\t>From the start|line two\n"
                               "Inbox.sbd/Work\tthird\tann@example.org\tWork.\n");
    const std::string log = test::readFile(dir.file("job21/qplog-21.html"));
    EXPECT_NE(log.find("QP Info: 4 file(s) in " + source + " skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("QP Info: 1 file(s) in " + source + "Inbox.sbd/ skipped"), std::string::npos) << log;
    // Only the three folders are written, the empty Trash too: no file for
    // the summaries, the settings or the page.
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(target))
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), target).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Inbox", "Inbox.sbd/Work", "Trash"}));
}

// Python's reading of both books: for each person, by address, its
// surname, given name, display name, nickname and title, with the
// writer's placeholder name taken as none (the writer writes it for a
// card without a name). A nameless card's surname is its address, as
// readers of such books name it.
constexpr const char *kPeople = R"(
import ldif, sys
ldif.is_dn = lambda s: True
class Reader(ldif.LDIFParser):
    def handle(self, dn, entry):
        entry = {name.lower(): values for name, values in entry.items()}
        value = lambda name: (entry.get(name) or [b''])[0].decode('utf-8')
        if 'person' not in [v.decode() for v in entry.get('objectclass', [])]:
            return
        names = {n: ('' if value(n) == '(Empty)' else value(n)) for n in ('sn', 'givenname', 'cn')}
        if sys.argv[2] == 'source' and not names['sn'] and not names['givenname'] and not names['cn']:
            names['sn'] = names['cn'] = value('mail')
        print(value('mail'), names['sn'], names['givenname'], names['cn'], value('title'), sep='|')
Reader(open(sys.argv[1], 'rb')).parse()
)";

TEST(QpcmdThunderbirdTree, LdifBookKeepsJobTitlesAndNamelessCards) {
    if (!ldifModuleInstalled())
        GTEST_SKIP() << "python3-ldap is not installed (scripts/setup installs it)";
    test::TempDir dir;
    const std::string source = dir.file("book.ldif"), target = dir.file("out/book.ldif");
    test::writeFile(source, "dn: cn=Ann Lee,mail=ann@example.org\nobjectclass: top\nobjectclass: person\n"
                            "givenName: Ann\nsn: Lee\ncn: Ann Lee\ntitle: Chief Engineer\nmail: ann@example.org\n\n"
                            "dn: cn=(Empty),mail=porter@example.org\ncn: (Empty)\nsn: \ngivenname: \n"
                            "title: Night Porter\nobjectclass: top\nobjectclass: person\nmail: porter@example.org\n"
                            "xmozillanickname: \n\n"
                            "dn: cn=(Empty),mail=blank@example.org\ncn: (Empty)\nsn: (Empty)\ngivenname: (Empty)\n"
                            "objectclass: top\nobjectclass: person\nmail: blank@example.org\n"
                            "xmozillanickname: (Empty)\n\n");
    fs::create_directories(dir.file("out"));

    const test::CommandResult run = runJob(dir, "22", "AB", "LDIF", source, "LDIF", target);
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;

    const test::CommandResult expected = test::runCommand({test::python3(), "-c", kPeople, source, "source"});
    ASSERT_EQ(expected.exitCode, 0) << expected.errors;
    const test::CommandResult written = test::runCommand({test::python3(), "-c", kPeople, target, "written"});
    ASSERT_EQ(written.exitCode, 0) << written.errors;
    EXPECT_EQ(written.output, expected.output);
    EXPECT_EQ(written.output, "ann@example.org|Lee|Ann|Ann Lee|Chief Engineer\n"
                              "porter@example.org|porter@example.org||porter@example.org|Night Porter\n"
                              "blank@example.org|blank@example.org||blank@example.org|\n");
    EXPECT_EQ(test::readFile(target).find("(Empty)"), std::string::npos) << test::readFile(target);
}

} // namespace
} // namespace qp::qpnet
