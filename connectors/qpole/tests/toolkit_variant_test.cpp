// The toolkit's message builder with this connector's settings: "From -"
// as the delimiter, text parts never beside an HTML part, /D74 headers only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/qpole/switches.h"
#include "toolkit/tests/built_message.h"

namespace qp::qpole {
namespace {

// Runs the toolkit's own builder fixture with settings that come from this connector's switches
// rather than set field by field.
class QpoleToolkitVariant : public toolkit::test::BuilderTest {
protected:
    // Call this before startMessage(), as the tests here do. The state is local and gone on
    // return; what lasts for the build is what applyToolkitSettings() wrote into settings().
    void useSwitches(const std::vector<std::string> &tokens) {
        OleState state(toolkit::toolkitState());
        state.UtcOffsetText = "+0100";
        ReadSwitches(state, tokens);
        applyToolkitSettings(state, settings());
    }
};

TEST_F(QpoleToolkitVariant, PlainAndHtmlPartsAreWrittenAsTheHtmlOnly) {
    useSwitches({"/EIH"});
    startMessage();
    addPart(PartText, "Comments", "plain words\r\n");
    addPart(PartHtml, "HTML Part", "<p>html words</p>\r\n");
    const std::string message = build();
    // The text part was added first, yet only the HTML may remain.
    EXPECT_EQ(message.find("plain words"), std::string::npos);
    EXPECT_NE(message.find("<p>html words</p>"), std::string::npos);
}

TEST_F(QpoleToolkitVariant, BodyLinesBeginningWithTheDelimiterAreEscaped) {
    useSwitches({});
    startMessage();
    addPart(PartText, "Comments", "From - Mon Jan  1 10:00:00 2024\r\nFrom: Ann\r\nFrom Bob\r\nfrom -x\r\n");
    const std::string message = build();
    // The match ignores case, since "from -x" gets its ">" too, but needs the whole delimiter:
    // "From: Ann" and "From Bob" stay as they are. The line ends in the searched text prove that
    // the ">" opens the line.
    EXPECT_NE(message.find("\r\n>From - Mon Jan  1 10:00:00 2024\r\nFrom: Ann\r\nFrom Bob\r\n>from -x\r\n"),
              std::string::npos)
        << message;
}

TEST_F(QpoleToolkitVariant, D74WritesHeaderLinesOnly) {
    useSwitches({"/D74"});
    startMessage("headers only");
    addPart(PartText, "Comments", "the body text\r\n");
    const std::string message = build();
    EXPECT_NE(message.find("Subject: headers only"), std::string::npos);
    EXPECT_EQ(message.find("the body text"), std::string::npos);
}

} // namespace
} // namespace qp::qpole
