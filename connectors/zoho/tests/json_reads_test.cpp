// GetZohoString, the answer's tree and the indented dumps.
#include <gtest/gtest.h>

#include <string>

#include "connectors/zoho/zoho_json.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::zoho {
namespace {

TEST(ZohoJson, GetZohoStringTakesStringsOnlyAnyCaseAndCutsAtACharacter) {
    // The tree owns the parsed nodes and frees them through cJSON_Delete.
    JsonTree tree(cJSON_Parse(R"({"Name": "K\u00f6ln", "count": 3, "list": ["a"], "none": null})"), cJSON_Delete);
    ASSERT_TRUE(tree);
    std::string out = "old";
    GetZohoString(out, "name", 100, tree.get());
    EXPECT_EQ(out, "K\xC3\xB6ln");
    // "K" takes one byte and the o-umlaut two, C3 B6. A limit of 2 bytes would end after C3, so
    // the cut moves back to "K".
    GetZohoString(out, "NAME", 2, tree.get());
    EXPECT_EQ(out, "K") << "never inside a UTF-8 sequence";
    for (const char *member : {"count", "list", "none", "missing"}) {
        // The old text is put back before each read, so an empty result shows that the call
        // cleared it and did not just leave it alone.
        out = "old";
        GetZohoString(out, member, 100, tree.get());
        EXPECT_EQ(out, "") << member;
    }
    out = "old";
    GetZohoString(out, "name", 100, nullptr);
    EXPECT_EQ(out, "");
}

TEST(ZohoJson, OnlyAJsonObjectIsAnAnswer) {
    ZohoState state;
    // The array, the number and the string are valid JSON and are still refused, because the top
    // level has to be an object. The state is reused, so the good answer below also shows that
    // earlier failures don't linger.
    for (const char *text : {"", "[1, 2]", "42", "\"text\"", "{\"a\": ", "<html>"}) {
        state.transport.response = text;
        EXPECT_FALSE(parseAnswer(state)) << text;
    }
    state.transport.response = R"({"calendars": []})";
    EXPECT_TRUE(parseAnswer(state));
}

TEST(ZohoJson, DumpsAreIndentedInTheAccountsDebugFolder) {
    qp::test::EngineJob job;
    ZohoState state;
    // The debug folder's path is built from these two fields, and it is made before the dump is
    // written into it. The slash in the account becomes an underscore: "../ann" gives ".._ann",
    // which no longer leads to the parent folder.
    state.logon.logDir = job.systemDir();
    state.logon.account = "../ann@zoho.example";
    ASSERT_TRUE(makeDebugFolder(state));
    EXPECT_EQ(debugFolder(state), job.systemDir() + "debug/.._ann@zoho.example/") << "the address stays one folder";
    JsonTree tree(cJSON_Parse(R"({"calendars":[{"uid":"u1"}]})"), cJSON_Delete);
    dumpJson(state, tree.get(), "calendar_list.js", "calendar");
    const std::string path = debugFolder(state) + "calendar_list.js";
    // The tabs are cJSON's own formatted print, which ends at the closing brace; the final newline
    // is added by the dump.
    EXPECT_EQ(qp::test::readFile(path), "{\n\t\"calendars\":\t[{\n\t\t\t\"uid\":\t\"u1\"\n\t\t}]\n}\n");
    EXPECT_TRUE(job.logHas("debug: copied calendar response to " + path));
    EXPECT_TRUE(job.logHas("QP Info: printed " + path));
}

} // namespace
} // namespace qp::zoho
