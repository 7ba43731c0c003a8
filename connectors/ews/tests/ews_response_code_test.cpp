// The first response code of a stored answer, across the answer forms the
// readers and writers meet.
#include <gtest/gtest.h>

#include <fstream>

#include "connectors/ews/ews_response_code.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Checks GetEwsResponseCode on answers written to a temporary file. It returns 0 when the first
// code is NoError, in any letter case, and 1 for an error code, a fault code, no code or a missing
// file; the code's text comes back through the second argument. A table drives the parameterized
// test, and two separate tests cover the missing file and the length limit.
struct CodeCase {
    const char *name;
    const char *answer; // the stored answer, in the line layout
    int result;
    const char *code;
};

// The expected code is the text on the line after the opening tag, without its line ending or an
// end tag on the same line. A prefix inside the value, as in a:ErrorSchemaValidation, stays.
const CodeCase kCases[] = {
    {"NoErrorFirstWinsOverLaterErrors",
     "<m:ResponseMessages>\n<m:GetItemResponseMessage ResponseClass=\"Success\">\n<m:ResponseCode>\nNoError\n"
     "</m:ResponseCode>\n</m:GetItemResponseMessage>\n<m:GetItemResponseMessage ResponseClass=\"Error\">\n"
     "<m:ResponseCode>\nErrorItemNotFound\n</m:ResponseCode>\n",
     0, "NoError"},
    {"AnErrorFirstGivesItsCode",
     "<m:ResponseCode>\nErrorFolderExists\n</m:ResponseCode>\n<m:ResponseCode>\nNoError\n</m:ResponseCode>\n", 1,
     "ErrorFolderExists"},
    {"UnprefixedTagAnyCase", "<responsecode>\r\nnoerror\r\n</responsecode>\r\n", 0, "noerror"},
    {"SoapFaultGivesItsFaultCode",
     "<s:Fault>\n<faultcode xmlns:a=\"http://schemas.microsoft.com/exchange/services/2006/types\">\n"
     "a:ErrorSchemaValidation\n</faultcode>\n<faultstring xml:lang=\"en-US\">\nThe request failed schema "
     "validation\n</faultstring>\n",
     1, "a:ErrorSchemaValidation"},
    {"ValueWithItsEndTagOnOneLine", "<m:ResponseCode>\nErrorQuotaExceeded</m:ResponseCode>\n", 1, "ErrorQuotaExceeded"},
    {"NoCodeAtAll", "<m:ResponseMessages>\n</m:ResponseMessages>\n", 1, ""},
    {"TagOnTheLastLine", "<m:ResponseCode>", 1, ""},
};

class ResponseCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResponseCode, ReadsTheFirstCode) {
    const CodeCase &c = GetParam();
    qp::test::TempDir dir;
    std::string path = dir.file("answer.xml");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the call reads it. Binary mode keeps the line endings as the case gives them.
    std::ofstream(path, std::ios::binary) << c.answer;
    // Starts non-empty so that a call which leaves the argument untouched fails where an empty
    // code is expected.
    std::string code = "stale";
    EXPECT_EQ(GetEwsResponseCode(path, code), c.result);
    EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Answers, ResponseCode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CodeCase> &info) { return info.param.name; });

TEST(ResponseCodeFile, AMissingFileGivesOneAndNoCode) {
    qp::test::TempDir dir;
    std::string code = "stale";
    EXPECT_EQ(GetEwsResponseCode(dir.file("missing.xml"), code), 1);
    EXPECT_EQ(code, "");
}

TEST(ResponseCodeFile, AnOverlongCodeIsCutTo250Characters) {
    qp::test::TempDir dir;
    std::string path = dir.file("answer.xml");
    // Of the 400 characters the first 250 come back, and the result is still 1.
    std::ofstream(path, std::ios::binary) << "<faultcode>\n" << std::string(400, 'x') << "\n</faultcode>\n";
    std::string code;
    EXPECT_EQ(GetEwsResponseCode(path, code), 1);
    EXPECT_EQ(code, std::string(250, 'x'));
}

} // namespace
} // namespace qp::ews
