// The meeting identity a written calendar entry carries, decoded by a
// separate reader of the two layouts (meeting_identity_check.py): the
// global object id's "vCal-Uid" form with the UID cut at "-timestamp",
// the organizer's one-off entry id with the name as it is (only the XML
// around it escaped).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectors/ews/meeting_identity.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

std::string valueOf(const std::string &xml, const std::string &uri) {
    const std::size_t at = xml.find(uri);
    if (at == std::string::npos)
        return "";
    const std::size_t start = xml.find("<t:Value>", at) + 9;
    return xml.substr(start, xml.find("</t:Value>", start) - start);
}

TEST(MeetingIdentity, DecodesToTheUidAndTheOrganizerAsTheyAre) {
    const std::string xml = meetingIdentityXml(uidWithoutTimestamp("040000008200E000-meeting-42-TimeStamp-2024"),
                                               "O'Neil & <Sons>", "oneil@fabrikam.example");
    const std::string globalId = valueOf(xml, "PropertyId=\"3\" PropertyType=\"Binary\"");
    const std::string cleanId = valueOf(xml, "PropertyId=\"35\" PropertyType=\"Binary\"");
    const std::string entryId = valueOf(xml, "PropertyTag=\"0x0041\" PropertyType=\"Binary\"");
    ASSERT_NE(globalId, "") << xml;
    EXPECT_EQ(cleanId, globalId);
    EXPECT_EQ(valueOf(xml, "PropertyTag=\"0x0C19\" PropertyType=\"Binary\""), entryId);
    EXPECT_EQ(valueOf(xml, "PropertyTag=\"0x0042\" PropertyType=\"String\""), "O&apos;Neil &amp; &lt;Sons&gt;");
    const qp::test::CommandResult decoded = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/ews/tests/meeting_identity_check.py", globalId,
         entryId});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    EXPECT_EQ(decoded.output, "mark=vCal-Uid\nversion=1\nuid=040000008200E000-meeting-42\nprovider=one-off\n"
                              "entry_version=0\nentry_flags=1\nname=O'Neil & <Sons>\naddress_type=SMTP\n"
                              "address=oneil@fabrikam.example\n");
}

TEST(MeetingIdentity, AnEmptyUidTakesTheItemDigest) {
    auto record = std::make_unique<MessageRecord>();
    (void)record::setText(record->Fields.UID, "-timestamp-99");
    for (int i = 0; i < 16; ++i)
        record->Fields.ItemDigest[i] = static_cast<unsigned char>(i * 17);
    EXPECT_EQ(prepareMeetingUid(record.get()), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(record::text(record->Fields.UID), "00112233445566778899aabbccddeeff");
    // At most 128 characters of the UID go into the id.
    const std::string id = globalObjectIdBytes(std::string(200, 'u'));
    EXPECT_EQ(id.size(), 40u + 12u + 128u + 1u);
}

TEST(MeetingIdentity, WithoutANameOnlyTheAddressAndTheInvitedMarkAreWritten) {
    const std::string xml = meetingIdentityXml("uid-1", "", "dave@fabrikam.example");
    EXPECT_EQ(xml.find("PropertyId=\"3\""), std::string::npos);
    EXPECT_NE(xml.find("PropertyTag=\"0x5D01\" PropertyType=\"String\"/>\n<t:Value>dave@fabrikam.example"),
              std::string::npos);
    EXPECT_NE(xml.find("PropertyId=\"33321\""), std::string::npos);
}

} // namespace
} // namespace qp::ews
