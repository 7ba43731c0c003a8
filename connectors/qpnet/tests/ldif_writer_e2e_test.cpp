// A contacts job through qpcmd into an LDIF file: the test file reader
// (tag ZIMBRA) hands over two address books of contacts and lists, this
// connector writes them ("LDIF"), and python-ldap's ldif module reads back
// exactly the entries written: each book's persons, then that book's lists
// (appended when the book is closed).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qpnet/tests/ldif_entries.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

// The list is stored as item 1 and the person as item 2 of the same book, yet the person must come
// out first. A second book follows so that the order person, list, next book's person shows that
// lists are added at the end of their own book and not at the end of the job.
TEST(QpcmdLdifTarget, AddressBooksAsTheLdifModuleReadsThem) {
    if (!ldifModuleInstalled())
        GTEST_SKIP() << "python3-ldap is not installed (scripts/setup installs it)";
    test::TempDir dir;
    const std::string store = dir.file("store/"), ldifPath = dir.file("out/book.ldif");
    // Writes one item file and, each time, the same folder.txt that marks its folder as contacts,
    // so items can be added in any order.
    auto item = [&](const std::string &folder, const std::string &name, const std::string &text) {
        fs::create_directories(store + folder);
        test::writeFile(store + folder + "/folder.txt", "Class: contacts\n");
        test::writeFile(store + folder + "/" + name + ".item", text);
    };
    // The second recipient has no name, which must come out as "(Empty)" in the member's DN.
    item("Contacts", "1",
         "ObjectType: contact\nEntryType: 1\nTitle: Team\n"
         "Recipient: name=Ann Lee; address=ann@example.org\nRecipient: address=x@example.org\n");
    // The note's line feeds come back as carriage returns: "first line\nsecond line\n" is read as
    // "first line\rsecond line\r". The company is written twice, as ou and as company.
    item("Contacts", "2",
         "ObjectType: contact\nFirstName: Ann\nLastName: Lee\nEmailAddress: ann@example.org\n"
         "Company: Example\nBusinessPhone: +1 555 0100\nNickName: annie\n"
         "Part: kind=Text; name=Comments; charset=utf-8\nfirst line\nsecond line\n.\n");
    // The comma in the last name must be escaped in the DN but stay plain in cn and sn. This
    // person has no company or phone, so those attributes are left out, while an empty nickname is
    // still written.
    item("Private", "1",
         "ObjectType: contact\nFirstName: Jürgen\nLastName: Müller, Sr.\n"
         "EmailAddress: jürgen@exämple.org\nHomeCity: Köln\n");
    fs::create_directories(dir.file("work"));
    test::writeFile(dir.file("job7.qpd"), "[SwitchData]\n\n[Migrating]\n0 1 0 0\n[ABFrom]\nZIMBRA\n" + store +
                                              "\nann\npw\n\n0\n[ABTo]\nLDIF\n" + ldifPath +
                                              "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                              "[TranslationTable]\n");
    const test::CommandResult run = test::runCommand(
        {test::binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;
    // The lists wait in ldif.tmp until their book is closed; once they are appended the file must
    // be gone.
    EXPECT_FALSE(fs::exists(dir.file("work/ldif.tmp")));

    const std::vector<std::string> entries = ldifEntries(ldifPath);
    // The strings are in the form of Python list text, with the DN as first element. The four
    // backslashes before the comma in the source are two in the string, which stand for a single
    // one in the DN.
    const std::vector<std::string> expected = {
        "['cn=Ann Lee,mail=ann@example.org', 'cn=Ann Lee', 'sn=Lee', 'givenname=Ann', 'ou=Example', "
        "'telephonenumber=+1 555 0100', 'company=Example', 'description=first line\\rsecond line\\r', "
        "'objectclass=top', 'objectclass=person', 'mail=ann@example.org', 'xmozillanickname=annie']",
        "['cn=Team', 'cn=Team', 'description=Team', 'objectclass=top', 'objectclass=groupOfNames', "
        "'member=cn=Ann Lee,mail=ann@example.org', 'member=cn=(Empty),mail=x@example.org']",
        "['cn=Jürgen Müller\\\\, Sr.,mail=jürgen@exämple.org', 'cn=Jürgen Müller, Sr.', 'sn=Müller, Sr.', "
        "'givenname=Jürgen', 'mozillaHomeLocalityName=Köln', 'objectclass=top', 'objectclass=person', "
        "'mail=jürgen@exämple.org', 'xmozillanickname=']",
    };
    EXPECT_EQ(entries, expected);
    // The first line feed must directly follow the first carriage return. If the file held no line
    // end at all, find gives npos on the left and npos + 1, which is 0, on the right, so the check
    // fails then too.
    EXPECT_EQ(test::readFile(ldifPath).find('\n'), test::readFile(ldifPath).find("\r\n") + 1) << "CR LF line ends";
}

} // namespace
} // namespace qp::qpnet
