// AddItemAttachment against the fake EWS server: the request as a table
// (content type, content id and IsInline only with a content id, IsInline
// from Exchange 2010 on, names escaped), each accepted by Exchange's schema
// and carrying the part's bytes; a refused attachment gives 0 and names
// the server's response code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "connectors/ews/item_attachment.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/tests/transport_fixture.h"
#include "tests/servers/fake_ews_server.h"

namespace qp::ews::test {
namespace {

const char *const kUser = "ann@contoso.example";
const char *const kPassword = "pw";

struct AttachmentCase {
    const char *name;      // the row
    const char *partName;  // the attachment's name
    const char *contentId; // "" for none
    int version;           // gExchangeVersion
    const char *answers;   // the fake's scripted answers
    int result;
    const char *present; // the request holds each "|"-separated text
    const char *absent;  // and none of these
    const char *logLine; // "" or a line the log must hold
};

// The text between `before` and the next `after` in `text`; "" when none.
std::string between(const std::string &text, const std::string &before, const std::string &after) {
    const std::size_t start = text.find(before);
    if (start == std::string::npos)
        return "";
    const std::size_t end = text.find(after, start + before.size());
    return end == std::string::npos ? "" : text.substr(start + before.size(), end - start - before.size());
}

const AttachmentCase kCases[] = {
    {"PhotoWithContentIdOnExchange2010", "photo.JPG", "photo@01", 14, "[]", 1,
     "<t:Name>photo.JPG</t:Name>|<t:ContentType>image/jpeg</t:ContentType>|<t:ContentId>photo@01</t:ContentId>|"
     "<t:IsInline>true</t:IsInline>",
     "", ""},
    {"PhotoWithContentIdOnExchange2007", "photo.JPG", "photo@01", 8, "[]", 1,
     "<t:ContentType>image/jpeg</t:ContentType>|<t:ContentId>photo@01</t:ContentId>", "<t:IsInline>", ""},
    {"PhotoWithoutContentId", "photo.JPG", "", 15, "[]", 1, "<t:Name>photo.JPG</t:Name>",
     "<t:ContentType>|<t:ContentId>|<t:IsInline>", ""},
    {"LaterRuleWinsAndNamesAreEscaped", "a&b <x>.jpg.png", "c&d", 15, "[]", 1,
     "<t:Name>a&amp;b &lt;x&gt;.jpg.png</t:Name>|<t:ContentType>image/png</t:ContentType>|"
     "<t:ContentId>c&amp;d</t:ContentId>",
     "", ""},
    {"OtherFileWithContentIdHasNoType", "notes.txt", "n1", 15, "[]", 1, "<t:ContentId>n1</t:ContentId>",
     "<t:ContentType>", ""},
    {"RefusedAttachmentIsNotCounted", "big.zip", "", 15,
     R"([{"operation": "CreateAttachment", "codes": ["ErrorAttachmentSizeLimitExceeded"]}])", 0,
     "<t:Name>big.zip</t:Name>", "",
     "QP Warning: unable to create attachment big.zip, response is: ErrorAttachmentSizeLimitExceeded"},
};

class AddItemAttachmentTest : public TransportTest, public ::testing::WithParamInterface<AttachmentCase> {};

TEST_P(AddItemAttachmentTest, RequestIsAcceptedAndCarriesThePart) {
    const AttachmentCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    std::filesystem::create_directories(seed.file("Inbox"));
    qp::test::writeFile(seed.file("Inbox/001.eml"), "From: a@contoso.example\r\nSubject: Bob\r\n\r\nx\r\n");
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword,
                                   std::string(R"({"auth": ["Basic"], "answers": )") + c.answers + "}");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gHttpAuth = CURLAUTH_BASIC;
    state_.logon.gExchangeVersion = c.version;

    ASSERT_EQ(SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"",
                          "<ItemShape><t:BaseShape>IdOnly</t:BaseShape></ItemShape>"
                          "<ParentFolderIds><t:DistinguishedFolderId Id=\"inbox\"/></ParentFolderIds>",
                          file("found.xml"), "", ""),
              1);
    const std::string found = qp::test::readFile(file("found.xml"));
    const std::string itemId = between(found, "ItemId Id=\"", "\"");
    const std::string changeKey = between(found, "ChangeKey=\"", "\"");
    ASSERT_NE(itemId, "") << found;
    ASSERT_NE(changeKey, "") << found;

    // Bytes that Base64 without line breaks must carry whole.
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>(i * 7 % 256);
    qp::test::writeFile(file("PRT00101.TMP"), bytes);
    EXPECT_EQ(AddItemAttachment(state_, file("PRT00101.TMP"), c.partName, c.contentId, itemId, changeKey), c.result);

    std::string body;
    for (const auto &request : server.requests())
        if (request.operation == "CreateAttachment") {
            EXPECT_EQ(request.schemaError, "");
            body = request.body;
        }
    ASSERT_NE(body, "");
    EXPECT_NE(body.find("<ParentItemId Id=\"" + itemId + "\" ChangeKey=\"" + changeKey + "\"/>"), std::string::npos);
    const std::string content = between(body, "<t:Content>", "</t:Content>");
    std::string expected;
    {
        // Python's base64 as the reference for the part's bytes.
        qp::test::writeFile(file("bytes.bin"), bytes);
        expected = qp::test::runCommand({qp::test::python3(), "-c",
                                         "import base64,sys; sys.stdout.write(base64.b64encode(open(sys.argv[1],'rb')"
                                         ".read()).decode())",
                                         file("bytes.bin")})
                       .output;
    }
    EXPECT_EQ(content, expected);
    auto each = [](const std::string &list, auto check) {
        std::size_t from = 0;
        while (from < list.size()) {
            const std::size_t cut = list.find('|', from);
            check(list.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
            from = cut == std::string::npos ? list.size() : cut + 1;
        }
    };
    each(c.present, [&](const std::string &text) { EXPECT_NE(body.find(text), std::string::npos) << text; });
    each(c.absent, [&](const std::string &text) { EXPECT_EQ(body.find(text), std::string::npos) << text; });
    if (*c.logLine) {
        EXPECT_TRUE(logHas(c.logLine)) << c.logLine;
    }
    // Files go with a success and stay after a refusal.
    EXPECT_EQ(std::filesystem::exists(file("attreq.xml")), c.result == 0);
    EXPECT_EQ(std::filesystem::exists(file("attres.xml")), c.result == 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddItemAttachmentTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::ews::test
