// The SOAP envelopes of the WorkMail connector, each against a golden file
// in envelopes/ and each taken by the fake EWS server's schema check
// (Exchange's published schema): no header, both server-version texts,
// impersonation, the archive mailbox, the delegate marker replaced once,
// and a user whose address holds "&".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "connectors/amz/soap_envelope.h"
#include "tests/support/test_support.h"

namespace qp::amz {
namespace {

constexpr const char *kGetFolderBody =
    "<FolderShape>\n<t:BaseShape>Default</t:BaseShape>\n</FolderShape>\n<FolderIds>\n"
    "<t:DistinguishedFolderId Id=\"msgfolderroot\">#Delegate</t:DistinguishedFolderId>\n</FolderIds>\n";
// Two markers: the first names the mailbox, the second is a folder's name.
constexpr const char *kCreateFolderBody =
    "<ParentFolderId>\n<t:DistinguishedFolderId Id=\"msgfolderroot\">#Delegate</t:DistinguishedFolderId>\n"
    "</ParentFolderId>\n<Folders>\n<t:Folder>\n<t:DisplayName>#Delegate</t:DisplayName>\n</t:Folder>\n</Folders>\n";

struct EnvelopeCase {
    const char *golden;
    const char *operation;
    const char *attributes;
    const char *body;
    void (*session)(SessionValues &);
};

const EnvelopeCase kCases[] = {
    {"no_header.xml", "GetFolder", "", kGetFolderBody, [](SessionValues &) {}},
    {"version_2010.xml", "GetFolder", "", kGetFolderBody,
     [](SessionValues &s) {
         s.gServerVersion = 15;
         s.gSendServerVersion = true;
     }},
    {"version_2007.xml", "FindFolder", "Traversal=\"Shallow\"",
     "<FolderShape>\n<t:BaseShape>AllProperties</t:BaseShape>\n</FolderShape>\n<ParentFolderIds>\n"
     "<t:DistinguishedFolderId Id=\"publicfoldersroot\">#Delegate</t:DistinguishedFolderId>\n</ParentFolderIds>\n",
     [](SessionValues &s) {
         s.gServerVersion = 8;
         s.gPublicFolders = true;
     }},
    {"impersonation.xml", "GetFolder", "", kGetFolderBody,
     [](SessionValues &s) { s.gImpersonatedUser = s.gEWSUser = "ann@example.org"; }},
    {"archive.xml", "GetFolder", "", kGetFolderBody,
     [](SessionValues &s) {
         s.gServerVersion = 15;
         s.gArchive = true;
     }},
    {"delegate_once.xml", "CreateFolder", "", kCreateFolderBody,
     [](SessionValues &s) {
         s.gEWSUser = "ann@example.org";
         s.gDelegateAdmin = "admin@example.org";
         s.gDelegateMailbox = delegateMailboxElement(s.gEWSUser);
     }},
    {"ampersand_user.xml", "GetFolder", "", kGetFolderBody,
     [](SessionValues &s) {
         s.gServerVersion = 14;
         s.gImpersonatedUser = s.gEWSUser = "r&d@example.org";
         s.gDelegateMailbox = delegateMailboxElement(s.gEWSUser);
     }},
};

std::string envelopeOf(const EnvelopeCase &c) {
    SessionValues session;
    c.session(session);
    return soapEnvelopeHead(session, c.operation, c.attributes) +
           replaceDelegateMarker(c.body, session.gDelegateMailbox) + soapEnvelopeTail(c.operation);
}

std::string goldenPath(const char *name) { return qp::test::sourceDir() + "/connectors/amz/tests/envelopes/" + name; }

// QP_WRITE_GOLDENS=1 writes the golden files anew (look at the change
// before committing it).
TEST(SoapEnvelopeTest, EnvelopesMatchTheirGoldenFiles) {
    const char *write = std::getenv("QP_WRITE_GOLDENS");
    for (const EnvelopeCase &c : kCases)
        if (write && *write == '1')
            qp::test::writeFile(goldenPath(c.golden), envelopeOf(c));
    for (const EnvelopeCase &c : kCases)
        EXPECT_EQ(envelopeOf(c), qp::test::readFile(goldenPath(c.golden))) << c.golden;
}

TEST(SoapEnvelopeTest, EveryGoldenEnvelopeKeepsToExchangesSchema) {
    QP_REQUIRE_FIXTURES();
    for (const EnvelopeCase &c : kCases) {
        const auto result =
            qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/tests/servers/fake_ews.py", "--check",
                                  goldenPath(c.golden)});
        EXPECT_EQ(result.exitCode, 0) << c.golden << ": " << result.output << result.errors;
    }
}

TEST(SoapEnvelopeTest, OnlyTheFirstDelegateMarkerIsReplaced) {
    EXPECT_EQ(replaceDelegateMarker("a#Delegateb#Delegatec", "<M/>"), "a<M/>b#Delegatec");
    EXPECT_EQ(replaceDelegateMarker("a#Delegateb", ""), "ab");
    EXPECT_EQ(replaceDelegateMarker("no marker", "<M/>"), "no marker");
}

} // namespace
} // namespace qp::amz
