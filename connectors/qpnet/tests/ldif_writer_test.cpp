// The LDIF writer: entries read back by python-ldap's ldif module hold
// exactly the attributes and values written, lists follow the persons,
// hostile values stay one value each, and /NOBLANK fills empty names.
#include "connectors/qpnet/ldif_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "connectors/qpnet/net_state.h"
#include "connectors/qpnet/session.h"
#include "connectors/qpnet/tests/ldif_entries.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

// A value is written plainly after ": " or as base64 after "::". Base64 is needed for text that an
// LDIF reader would otherwise change or misread: bytes outside ASCII, a leading space, colon or
// less-than sign, a trailing space, or a line break character inside.
TEST(LdifLine, PlainOrBase64) {
    struct Case {
        const char *value, *line;
    };
    // The empty value stays plain and keeps the space after the colon. " x" is the bytes 20 78,
    // which encode to "IHg=".
    for (const Case &c : {Case{"Lee", "sn: Lee\r\n"}, Case{"", "sn: \r\n"}, Case{"Müller", "sn:: TcO8bGxlcg==\r\n"},
                          Case{" x", "sn:: IHg=\r\n"}, Case{":x", "sn:: Ong=\r\n"}, Case{"<x", "sn:: PHg=\r\n"},
                          Case{"x ", "sn:: eCA=\r\n"}, Case{"a\rb", "sn:: YQ1i\r\n"}})
        EXPECT_EQ(ldifLine("sn", c.value), c.line) << c.value;
    // Separators, quotes, angle brackets and the backslash are escaped wherever they stand, but
    // the space after the comma is not.
    EXPECT_EQ(ldifDnEscaped("Lee, Ann+\"x\"<y>;z\\"), "Lee\\, Ann\\+\\\"x\\\"\\<y\\>\\;z\\\\");
    // A number sign is escaped here as the first character and a space as the last one, positions
    // in which a DN gives them a special meaning.
    EXPECT_EQ(ldifDnEscaped("#a "), "\\#a\\ ");
}

// Gives the tests a network state with its own output and work directories, and one message record
// that person and list refill for each entry. Tests call initLdifWrite, then the two helpers in
// any order, then closeLdifWrite or Logoff, and read the output file afterwards.
class LdifWriter : public ::testing::Test {
protected:
    void SetUp() override {
        state_.logon.outputLdifPath = job_.systemDir() + "book.ldif";
        state_.workDir = job_.workDir();
        // The block must start zeroed, because the first call of fresh frees the record's contents
        // before anything has been put into it.
        record_.reset(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
    }
    // Frees what hangs on the record, and needs the work directory for it, so it runs here while
    // job_ still exists. The block itself is freed later by record_.
    void TearDown() override { com_Deallocate_All(record_.get(), job_.workDir().c_str()); }

    // The old parts and recipients are freed before the reset, since a reset that came first could
    // lose the pointers to them. References from an earlier call point to the same record and see
    // the new contents.
    MessageRecord &fresh(int entryType) {
        com_Deallocate_All(record_.get(), job_.workDir().c_str());
        com_ResetObject(record_.get());
        record_->Fields.ObjectType = ObjectContact;
        record_->Fields.EntryType = entryType;
        return *record_;
    }
    int person(const std::string &first, const std::string &last, const std::string &mail, const std::string &nick = "",
               const std::string &body = "") {
        MessageRecord &r = fresh(0);
        record::setText(r.Fields.FirstName, first);
        record::setText(r.Fields.LastName, last);
        record::setText(r.Fields.EmailAddress, mail);
        record::setText(r.Fields.NickName, nick);
        // A body is stored as a part named "Comments" whose text lies in a work file, not in the
        // record. The file name is built from the message number and part index 0, and size and
        // count are set by hand to match what was written.
        if (!body.empty()) {
            EXPECT_EQ(com_AllocPart(&r), 1);
            r.Parts[0]->Kind = PartText;
            record::setText(r.Parts[0]->Name, "Comments");
            test::writeFile(record::partFileName(job_.workDir(), r.Fields.MessageNumber, 0), body);
            r.Parts[0]->Size = static_cast<std::uint32_t>(body.size());
            r.Fields.PartCount = 1;
        }
        return writeLdifItem(state_, r, job_.workDir());
    }
    int list(const std::string &title, const std::vector<std::pair<std::string, std::string>> &members) {
        MessageRecord &r = fresh(1);
        record::setText(r.Fields.Title, title);
        for (const auto &[name, address] : members) {
            EXPECT_EQ(com_AllocRecip(&r), 1);
            // The count is still the old one here, so it is the index of the slot just allocated.
            // It is raised only after the slot is filled.
            RecipientRecord &recipient = *r.Recipients[r.Fields.RecipientCount];
            record::setText(recipient.Name, name);
            record::setText(recipient.Address, address);
            r.Fields.RecipientCount = r.Fields.RecipientCount + 1;
        }
        return writeLdifItem(state_, r, job_.workDir());
    }
    std::vector<std::string> entries() { return ldifEntries(state_.logon.outputLdifPath); }

    test::EngineJob job_;
    NetState state_;
    // The record comes from calloc, so it must go back through free and not through delete.
    struct Free {
        void operator()(MessageRecord *r) const { std::free(r); }
    };
    std::unique_ptr<MessageRecord, Free> record_;
};

// The list is written first and must still be read last, since lists are held back until the
// close.
TEST_F(LdifWriter, PersonsThenListsAsTheLdifModuleReadsThem) {
    if (!ldifModuleInstalled())
        GTEST_SKIP() << "python3-ldap is not installed (scripts/setup installs it)";
    ASSERT_EQ(initLdifWrite(state_), 0);
    EXPECT_EQ(list("Team", {{"Ann Lee", "ann@example.org"}, {"", "x@example.org"}}), WriteMsgWritten);
    EXPECT_EQ(person("Ann", "Lee", "ann@example.org"), WriteMsgWritten);
    // Line breaks are treated differently by field: in the body both CR LF and a lone LF become a
    // CR, while the nickname keeps its line feed as part of one value.
    EXPECT_EQ(person("Jürgen", "Müller", "jürgen@exämple.org", "line\nfeed", "first\r\nsecond\nthird"),
              WriteMsgWritten);
    // The leading space of the address and the leading colon of the nickname must survive the
    // round trip, which they can only do as base64.
    EXPECT_EQ(person("", "Lee, Ann", " lead@example.org", ":colon"), WriteMsgWritten);
    // Without any name the common name falls back to "(Empty)", while sn, givenname and mail are
    // written empty.
    EXPECT_EQ(person("", "", ""), WriteMsgWritten);
    closeLdifWrite(state_);
    EXPECT_FALSE(std::filesystem::exists(job_.workDir() + "ldif.tmp"));

    const std::vector<std::string> expected = {
        "['cn=Ann Lee,mail=ann@example.org', 'cn=Ann Lee', 'sn=Lee', 'givenname=Ann', 'objectclass=top', "
        "'objectclass=person', 'mail=ann@example.org', 'xmozillanickname=']",
        "['cn=Jürgen Müller,mail=jürgen@exämple.org', 'cn=Jürgen Müller', 'sn=Müller', 'givenname=Jürgen', "
        "'description=first\\rsecond\\rthird', 'objectclass=top', 'objectclass=person', 'mail=jürgen@exämple.org', "
        "'xmozillanickname=line\\nfeed']",
        "['cn=Lee\\\\, Ann,mail= lead@example.org', 'cn=Lee, Ann', 'sn=Lee, Ann', 'givenname=', 'objectclass=top', "
        "'objectclass=person', 'mail= lead@example.org', 'xmozillanickname=:colon']",
        "['cn=(Empty),mail=', 'cn=(Empty)', 'sn=', 'givenname=', 'objectclass=top', 'objectclass=person', 'mail=', "
        "'xmozillanickname=']",
        "['cn=Team', 'cn=Team', 'description=Team', 'objectclass=top', 'objectclass=groupOfNames', "
        "'member=cn=Ann Lee,mail=ann@example.org', 'member=cn=(Empty),mail=x@example.org']",
    };
    EXPECT_EQ(entries(), expected);
    // The module's reading hides how lines end and which form a value has, so the raw start of the
    // file is compared as well. Searching backwards from position 0 can only match at the start.
    const std::string bytes = test::readFile(state_.logon.outputLdifPath);
    EXPECT_EQ(bytes.rfind("dn: cn=Ann Lee,mail=ann@example.org\r\ncn: Ann Lee\r\nsn: Lee\r\ngivenname: Ann\r\n", 0),
              0u);
}

// With the switch set, empty sn, givenname, mail and nickname values read "(Empty)". The mail part
// of the DN still stays blank, and the entry ends with an empty line.
TEST_F(LdifWriter, NoBlankFillsEmptyNamesButNotTheCommonName) {
    state_.switches.noBlank = true;
    ASSERT_EQ(initLdifWrite(state_), 0);
    EXPECT_EQ(person("", "", ""), WriteMsgWritten);
    closeLdifWrite(state_);
    EXPECT_EQ(test::readFile(state_.logon.outputLdifPath),
              "dn: cn=(Empty),mail=\r\ncn: (Empty)\r\nsn: (Empty)\r\ngivenname: (Empty)\r\nobjectclass: top\r\n"
              "objectclass: person\r\nmail: (Empty)\r\nxmozillanickname: (Empty)\r\n\r\n");
}

TEST_F(LdifWriter, UnopenableOutputFailsEachEntry) {
    // A directory stands in for a file that cannot be opened for writing.
    state_.logon.outputLdifPath = job_.systemDir();
    // The failed open is only logged; the result stays 0, and the failure reaches the caller
    // through the result of each entry. The close afterwards must cope with an output that was
    // never opened.
    EXPECT_EQ(initLdifWrite(state_), 0);
    EXPECT_TRUE(job_.logHas("QP Warning: Unable to open output file " + job_.systemDir()));
    EXPECT_EQ(person("Ann", "Lee", "ann@example.org"), WriteMsgItemFailed);
    closeLdifWrite(state_);
}

// A job that ends without CloseWrite: Logoff appends the lists and closes
// both files; a CloseWrite before it leaves Logoff nothing to add twice.
TEST_F(LdifWriter, LogoffFinishesWhatCloseWriteDidNot) {
    // Both rounds must end in the same file: once with Logoff doing all the finishing, once with
    // Logoff running after everything is already closed.
    for (bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "CloseWrite, then Logoff" : "Logoff alone");
        // The second round must not see the first one's output, or the list would be found twice.
        // Removing a file that is not there is no error.
        std::filesystem::remove(state_.logon.outputLdifPath);
        ASSERT_EQ(initLdifWrite(state_), 0);
        EXPECT_EQ(list("Team", {{"Ann", "ann@example.org"}}), WriteMsgWritten);
        EXPECT_EQ(person("Ann", "Lee", "ann@example.org"), WriteMsgWritten);
        if (closedFirst)
            closeLdifWrite(state_);
        Logoff(state_);
        // Null handles are what show that both files are closed, and they keep a later close from
        // working on them again.
        EXPECT_EQ(state_.ldifOutput.output, nullptr);
        EXPECT_EQ(state_.ldifOutput.lists, nullptr);
        EXPECT_FALSE(std::filesystem::exists(job_.workDir() + "ldif.tmp"));
        const std::string bytes = test::readFile(state_.logon.outputLdifPath);
        // From here on person is an offset in the text and hides the helper of the same name.
        const std::size_t person = bytes.find("dn: cn=Ann Lee"), team = bytes.find("dn: cn=Team");
        EXPECT_NE(person, std::string::npos);
        EXPECT_NE(team, std::string::npos);
        EXPECT_LT(person, team);
        EXPECT_EQ(bytes.find("dn: cn=Team", team + 1), std::string::npos) << "lists appended once";
    }
}

// Lists that cannot be appended stay in their file, which the error names.
TEST_F(LdifWriter, ListsThatCannotBeAppendedAreKept) {
    ASSERT_EQ(initLdifWrite(state_), 0);
    EXPECT_EQ(list("Team", {{"Ann", "ann@example.org"}}), WriteMsgWritten);
    // The output path is turned into a directory while the writer is at work, so the append at the
    // close cannot open it.
    std::filesystem::remove(state_.logon.outputLdifPath);
    std::filesystem::create_directory(state_.logon.outputLdifPath);
    closeLdifWrite(state_);
    const std::string kept = job_.workDir() + "ldif.tmp";
    EXPECT_TRUE(job_.logHas("QP Error: the lists could not be added to " + state_.logon.outputLdifPath +
                            "; they are kept in " + kept));
    // The lists exist nowhere else at this point, so the temporary file must be kept with its full
    // contents, here checked by a member line.
    EXPECT_NE(test::readFile(kept).find("member: cn=Ann,mail=ann@example.org\r\n"), std::string::npos);
}

} // namespace
} // namespace qp::qpnet
