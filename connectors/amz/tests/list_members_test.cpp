// The distribution-list members of synthetic TNEF streams, as the WorkMail
// reader finds them in a list's MIME content: the members in order, a
// stream that is not TNEF, the 5,000-recipient limit, strings longer than
// the reader keeps, and lengths that overrun the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/base64_group.h"
#include "base/file_handle.h"
#include "connectors/amz/list_members.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::amz::test {
namespace {

// Builds distribution-list streams byte by byte and checks what the member reader puts into a
// message record. A list of Member values goes through stream(), which lays out the bytes with
// utf16() and le32(). The fixture writes the result to a file in the job's work folder and runs
// the reader on it. The tests then compare the return value, the recipients and the job's log
// lines. One test wraps the stream in MIME and Base64 and enters through the list item instead.
struct Member {
    std::u16string name, address;
};

// Writes each 16-bit unit low byte first and adds no terminator, so the caller appends the NULs it
// wants.
std::string utf16(const std::u16string &text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Low byte first: 0x7FFFFFF0 becomes F0 FF FF 7F.
std::string le32(std::uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
}

// A member stream: the header block, the first text, its run of zeros
// ended by a non-zero byte, the count (`count`, else the members'), and
// each member's three strings with their NUL padding and 28 bytes.
std::string stream(const std::vector<Member> &members, long count = -1) {
    // Two signature bytes and 117 filler bytes put the first text's length at offset 119, where a
    // test below overwrites it.
    std::string s = "\x78\x9F" + std::string(117, '\x05');
    const std::string first = utf16(u"Team list");
    // The length counts bytes, not characters: "Team list" has 9 characters and gives 18. The 0x01
    // ends the run of zeros.
    s += le32(static_cast<std::uint32_t>(first.size())) + first + std::string(3, '\0') + "\x01";
    s += std::string(27, '\x02') + le32(static_cast<std::uint32_t>(count < 0 ? members.size() : count)) +
         std::string(28, '\x03');
    for (const Member &m : members) {
        // The three runs of NULs differ in length (4, 2 and 6), so a reader that skips a fixed
        // number of bytes loses its place. The middle string has its own text, so taking it for
        // the name or the address would show in the result.
        s += utf16(m.name) + std::string(4, '\0') + utf16(u"unused") + std::string(2, '\0') + utf16(m.address) +
             std::string(6, '\0') + std::string(28, '\x04');
    }
    return s;
}

// `bytes` as Base64 in lines of `width` characters (0: one line).
std::string base64(const std::string &bytes, std::size_t width) {
    std::string out;
    // Takes three bytes at a time; the last group may hold one or two, which is why the length
    // passed on is capped at what is left. Empty input gives an empty text.
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        char group[4];
        encodeBase64Group(reinterpret_cast<const std::uint8_t *>(bytes.data()) + at,
                          std::min<std::size_t>(3, bytes.size() - at), group);
        out.append(group, 4);
    }
    if (width == 0)
        return out;
    std::string lines;
    for (std::size_t at = 0; at < out.size(); at += width)
        lines += out.substr(at, width) + "\r\n";
    return lines;
}

class ListMembersTest : public ::testing::Test {
protected:
    // Runs while job_ still exists, since releasing the record takes the job's work folder.
    void TearDown() override { com_Deallocate_All(&record_, job_.workDir().c_str()); }
    // The file name is fixed and all calls in a test fill the same record_.
    int read(const std::string &bytes) {
        const std::string path = job_.workDir() + "winmail.b64";
        qp::test::writeFile(path, bytes);
        return ReadTnefMembers(path, record_);
    }
    // The record's packed fields, copied out.
    int count() const { return record_.Fields.RecipientCount; }
    // Returned by value because EXPECT_EQ takes its arguments by reference, and a packed field may
    // not lie at an address fit for one.
    int organizer() const { return record_.Fields.IsOrganizer; }
    std::vector<std::string> recipients() const {
        std::vector<std::string> out;
        for (int i = 0; i < record_.Fields.RecipientCount; ++i)
            out.push_back(std::to_string(record_.Recipients[i]->Type) + " " + record_.Recipients[i]->Name + " <" +
                          record_.Recipients[i]->Address + ">");
        return out;
    }

    qp::test::EngineJob job_;
    // The braces zero the record, so the recipient count is 0 before the first read.
    MessageRecord record_{};
};

TEST_F(ListMembersTest, ThreeMembersInOrder) {
    EXPECT_EQ(read(stream({{u"Ann", u"ann@example.org"}, {u"Zo\u00eb", u"zoe@example.org"}, {u"Bob", u"b@x.org"}})), 1);
    // The names come back as UTF-8: U+00EB, stored as EB 00, is expected as C3 AB.
    EXPECT_EQ(recipients(), (std::vector<std::string>{"3 Ann <ann@example.org>", "3 Zo\xC3\xAB <zoe@example.org>",
                                                      "3 Bob <b@x.org>"}));
}

TEST_F(ListMembersTest, StreamsGivingNoMembers) {
    struct Case {
        const char *name;
        std::string bytes;
        // 0 where the signature is not found, 1 once it is, even if nothing usable follows it.
        int result;
    };
    std::string wrongSignature = stream({{u"Ann", u"a@x.org"}});
    // Only the second signature byte changes; the rest would give one member, so the 0 must come
    // from the signature.
    wrongSignature[1] = '\x9E';
    std::string overrun = stream({{u"Ann", u"a@x.org"}});
    // Offset 119 is the 2 signature bytes plus 117 of filler. The new length is close to the
    // largest signed 32-bit value and far beyond the file's end.
    overrun.replace(119, 4, le32(0x7FFFFFF0));
    const Case cases[] = {
        {"wrong signature", wrongSignature, 0},
        {"empty file", "", 0},
        {"header cut short", std::string("\x78\x9F", 2) + std::string(40, '\0'), 1},
        {"first text longer than the file", overrun, 1},
        {"no members", stream({}), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.bytes), c.result);
        EXPECT_EQ(count(), 0);
    }
}

TEST_F(ListMembersTest, ACountBeyondTheStreamKeepsTheMembersThere) {
    // The count claims a million members where two follow. The reader has to stop at the end of
    // the data, still return 1 and add no empty recipients.
    EXPECT_EQ(read(stream({{u"Ann", u"a@x.org"}, {u"Bob", u"b@x.org"}}, 1'000'000)), 1);
    EXPECT_EQ(recipients(), (std::vector<std::string>{"3 Ann <a@x.org>", "3 Bob <b@x.org>"}));
}

TEST_F(ListMembersTest, A5001MemberListKeepsTheFirst5000AndWarns) {
    std::vector<Member> members;
    for (int i = 0; i < 5001; ++i) {
        // Each name is the member's own index, so finding "4999" in the last slot kept shows that
        // the first 5,000 stayed in order.
        const std::string n = std::to_string(i);
        members.push_back({std::u16string(n.begin(), n.end()), u"m@x.org"});
    }
    EXPECT_EQ(read(stream(members)), 1);
    EXPECT_EQ(count(), 5000);
    EXPECT_STREQ(record_.Recipients[4999]->Name, "4999");
    int warnings = 0;
    // rfind with position 0 matches only at the start of the line, and each match adds 1.
    for (const std::string &line : job_.logLines())
        warnings += line.rfind("QP Warning: distribution list", 0) == 0;
    EXPECT_EQ(warnings, 1);
}

TEST_F(ListMembersTest, StringsLongerThanKeptAreCutAndTheNextStillRead) {
    const std::u16string longName(3000, u'\u00e9'); // two UTF-8 bytes each
    EXPECT_EQ(read(stream({{longName, u"long@x.org"}, {u"Bob", u"b@x.org"}})), 1);
    // The second member can be read only if the reader skips the rest of the 3,000-character name
    // instead of stopping where it cuts it.
    ASSERT_EQ(count(), 2);
    const std::string name = record_.Recipients[0]->Name;
    EXPECT_EQ(name.size(), 250u); // the recipient's share of the 500 bytes read
    EXPECT_EQ(std::string(record_.Recipients[0]->Address), "long@x.org");
    EXPECT_EQ(std::string(record_.Recipients[1]->Name), "Bob");

    const std::string path = job_.workDir() + "one.bin";
    // Calls the string reader directly: 3,000 characters would make 6,000 UTF-8 bytes, of which
    // 500 are kept. The 0x07 after the NULs stands for the first byte of whatever comes next and
    // must still be there for the next read.
    qp::test::writeFile(path, utf16(longName) + std::string(2, '\0') + "\x07");
    FileHandle file = openFile(path, "rb");
    std::string text;
    ReadTnefUtf16String(file.get(), text);
    EXPECT_EQ(text.size(), 500u);
    EXPECT_EQ(std::fgetc(file.get()), 7); // the padding's end stays unread
}

TEST_F(ListMembersTest, TheMembersOfAListsMimeContent) {
    const std::string mime = "From: ann@example.org\r\nSubject: Team\r\nContent-Type: application/ms-tnef\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                             base64(stream({{u"Ann", u"ann@example.org"}, {u"Bob", u"bob@example.org"}}), 76) + "\r\n";
    // Base64 is applied twice: the stream as the MIME body in lines of 76 characters, then the
    // whole MIME text again on one line inside the XML.
    const std::string item = "<t:DistributionList>\n<t:MimeContent CharacterSet=\"UTF-8\">\n" + base64(mime, 0) +
                             "\n</t:MimeContent>\n<t:ItemId Id=\"x\"/>\n";
    EXPECT_EQ(ReadDistListMembers(item, record_, job_.workDir()), 1);
    EXPECT_EQ(recipients(), (std::vector<std::string>{"3 Ann <ann@example.org>", "3 Bob <bob@example.org>"}));
    // Without a MimeContent element there is nothing to read, and the result is 0.
    EXPECT_EQ(ReadDistListMembers("<t:DistributionList>\n<t:ItemId Id=\"x\"/>\n", record_, job_.workDir()), 0);
    // A body that is not TNEF: the list is read, with no members.
    MessageRecord other{};
    const std::string plain =
        "<t:MimeContent>\n" + base64("Subject: x\r\n\r\nSGVsbG8=\r\n", 0) + "\n</t:MimeContent>\n";
    // The result is 1 although read() gives 0 for a file with a wrong signature: here it does not
    // depend on the body being TNEF.
    EXPECT_EQ(ReadDistListMembers(plain, other, job_.workDir()), 1);
    const int none = other.Fields.RecipientCount;
    EXPECT_EQ(none, 0);
}

TEST_F(ListMembersTest, AddRecipientCutsAndMarksTheOrganizer) {
    // The address differs from the organizer's only in its capital A, so this recipient is added
    // but not marked. Its 300-byte name is cut to 250.
    EXPECT_EQ(AddRecipient(record_, RecipOrganizer, std::string(300, 'n'), "Ann@x.org", 1, "ann@x.org"), 1);
    EXPECT_EQ(organizer(), 0); // case counts
    EXPECT_EQ(AddRecipient(record_, RecipOrganizer, "Ann", "ann@x.org", 1, "ann@x.org"), 1);
    EXPECT_EQ(organizer(), 1);
    EXPECT_EQ(std::string(record_.Recipients[0]->Name).size(), 250u);
    EXPECT_EQ(record_.Recipients[1]->Status, 1);
}

} // namespace
} // namespace qp::amz::test
