// The sign-in tool's command line: which flow, which address and which
// option words each command line gives, and which ones start nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/oauthdesk_command.h"

namespace qp::runner {
namespace {

struct DeskCase {
    const char *name;
    std::vector<std::string> arguments;
    DeskFlow flow;
    const char *address; // what the flow signs in with
    const char *codeFile;
    const char *words; // the option words of the flow
};

std::string wordsOf(const DeskCommand &command) {
    switch (command.flow()) {
    case DeskFlow::Microsoft:
    case DeskFlow::MicrosoftImap: return command.microsoftWords();
    case DeskFlow::Yahoo: return command.yahooWords();
    case DeskFlow::Google: break;
    }
    return command.googleWords();
}

class DeskCommandTest : public ::testing::TestWithParam<DeskCase> {};

TEST_P(DeskCommandTest, ChoosesTheFlowAndItsWords) {
    const DeskCase &c = GetParam();
    std::optional<DeskCommand> command = parseDeskCommand(c.arguments);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->flow(), c.flow);
    const bool microsoft = c.flow == DeskFlow::Microsoft || c.flow == DeskFlow::MicrosoftImap;
    EXPECT_EQ(microsoft ? command->microsoftAddress() : command->address, c.address);
    EXPECT_EQ(command->codeFile, c.codeFile);
    EXPECT_EQ(wordsOf(*command), c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DeskCommandTest,
    ::testing::Values(
        DeskCase{"UpperCaseEwsIsMicrosoft",
                 {"ann@contoso.example", "/tmp/x/code.txt", "/EWS"},
                 DeskFlow::Microsoft,
                 "ann@contoso.example",
                 "/tmp/x/code.txt",
                 ""},
        DeskCase{"ConsumerEwsGetsGraph",
                 {"Carl@Outlook.com", "code.txt", "/ews"},
                 DeskFlow::Microsoft,
                 "Carl@Outlook.com/graph",
                 "code.txt",
                 ""},
        DeskCase{"ConsumerImapGetsNoGraph",
                 {"carl@hotmail.com", "code.txt", "/m365imap", "/ews"},
                 DeskFlow::MicrosoftImap,
                 "carl@hotmail.com",
                 "code.txt",
                 ";IMAP"},
        DeskCase{"DebugWinsForMicrosoft",
                 {"/D318", "ann@contoso.example", "/debug", "code.txt", "/ews"},
                 DeskFlow::Microsoft,
                 "ann@contoso.example",
                 "code.txt",
                 ";DEBUG"},
        DeskCase{"NoBrowserForMicrosoft",
                 {"ann@contoso.example", "code.txt", "/ews", "/d318"},
                 DeskFlow::Microsoft,
                 "ann@contoso.example",
                 "code.txt",
                 ";D318"},
        DeskCase{"DebugWinsForGoogle",
                 {"ann@example.org", "/home/ann/code", "/D318", "/Debug"},
                 DeskFlow::Google,
                 "ann@example.org",
                 "/home/ann/code",
                 "GENERATE-DEBUG"},
        DeskCase{"GoogleNoBrowser",
                 {"ann@example.org", "code", "/D318"},
                 DeskFlow::Google,
                 "ann@example.org",
                 "code",
                 "GENERATE-D318"},
        DeskCase{"GooglePlain", {"ann@example.org", "code"}, DeskFlow::Google, "ann@example.org", "code", "GENERATE"},
        DeskCase{"Yahoo",
                 {"kim@yahoo.example", "code", "/YAHOO", "/D318"},
                 DeskFlow::Yahoo,
                 "kim@yahoo.example",
                 "code",
                 "D318"}),
    [](const ::testing::TestParamInfo<DeskCase> &info) { return std::string(info.param.name); });

TEST(DeskCommand, AnAddressAndACodeFileAreNeeded) {
    for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
             {}, {"ann@example.org"}, {"ann@example.org", "/ews"}, {"/ews", "/debug"}})
        EXPECT_FALSE(parseDeskCommand(arguments).has_value()) << arguments.size();
    EXPECT_EQ(oauthdeskMain({"ann@example.org", "/ews"}), 1);
}

} // namespace
} // namespace qp::runner
