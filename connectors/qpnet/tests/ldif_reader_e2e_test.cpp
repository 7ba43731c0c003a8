// A contacts job through qpcmd from an LDIF book ("LDIF") into LDIF
// ("LDIF"): Thunderbird's own export is read by this connector's reader
// and written by its writer, and python-ldap reads the person and the
// list with its member back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/qpnet/tests/ldif_entries.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

namespace fs = std::filesystem;

TEST(QpcmdLdifSource, ThunderbirdExportIntoLdif) {
    QP_REQUIRE_FIXTURES();
    if (!ldifModuleInstalled())
        GTEST_SKIP() << "python3-ldap is not installed (scripts/setup installs it)";
    test::TempDir dir;
    const std::string source = test::fixturesDir() + "/thunderbird/addrbook/mail-components-import.ldif";
    const std::string ldifPath = dir.file("out/book.ldif");
    fs::create_directories(dir.file("out"));
    fs::create_directories(dir.file("work"));
    test::writeFile(dir.file("job9.qpd"), "[SwitchData]\n\n[Migrating]\n0 1 0 0\n[ABFrom]\nLDIF\n" + source +
                                              "\nann\npw\n\n0\n[ABTo]\nLDIF\n" + ldifPath +
                                              "\nbob\npw\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                              "[TranslationTable]\n");
    const test::CommandResult run = test::runCommand(
        {test::binDir() + "/qpcmd", "/F", dir.file("job9.qpd"), "/JOBNO", "9", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors;
    const std::vector<std::string> expected = {
        "['cn=contact one,mail=contact1@invalid', 'cn=contact one', 'sn=one', 'givenname=contact', "
        "'objectclass=top', 'objectclass=person', 'mail=contact1@invalid', 'xmozillanickname=']",
        "['cn=list', 'cn=list', 'description=list', 'objectclass=top', 'objectclass=groupOfNames', "
        "'member=cn=contact number one,mail=contact1@invalid']",
    };
    EXPECT_EQ(ldifEntries(ldifPath), expected);
    const std::string log = test::readFile(dir.file("job9/qplog-9.html"));
    EXPECT_NE(log.find("Processing LDIF file " + source + ", entry count=2"), std::string::npos);
}

} // namespace
} // namespace qp::qpnet
