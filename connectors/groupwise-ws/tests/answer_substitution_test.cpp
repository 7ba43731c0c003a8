// The answer-substitution box: shown only under /CALTEST (or /FAKESERVER),
// naming the answer file, and an operator's replacement (here a box double
// that writes the file) is what the reader then finds.
#include <gtest/gtest.h>

#include <string>

#include "connectors/groupwise-ws/answer_substitution.h"
#include "platform/message_box.h"
#include "tests/support/test_support.h"

namespace qp::gws {
namespace {

// A box that plays the operator: it replaces the file its text names.
class ReplacingBoxes : public platform::MessageBoxes {
public:
    explicit ReplacingBoxes(std::string replacement) : replacement_(std::move(replacement)) {}
    platform::MessageBoxButton show(const std::string &text, const std::string &caption,
                                    platform::MessageBoxButton defaultButton) override {
        captions.push_back(caption);
        qp::test::writeFile(text, replacement_);
        return defaultButton;
    }
    std::vector<std::string> captions;

private:
    std::string replacement_;
};

TEST(AnswerSubstitution, OnlyUnderCalTestAndTheOperatorsFileIsRead) {
    qp::test::TempDir folder;
    const std::string answer = folder.file("calitem.xml");
    qp::test::writeFile(answer, "from the server");
    ReplacingBoxes boxes("from the operator");
    platform::setMessageBoxes(&boxes);
    GwsSwitches switches;
    EXPECT_FALSE(offerAnswerSubstitution(switches, SubstitutedAnswer::Calendar, answer));
    EXPECT_EQ(qp::test::readFile(answer), "from the server");
    switches = ReadGwsSwitches({"/FAKESERVER"});
    const SubstitutedAnswer kinds[] = {SubstitutedAnswer::Calendar,       SubstitutedAnswer::Task,
                                       SubstitutedAnswer::Mail,           SubstitutedAnswer::Base64,
                                       SubstitutedAnswer::EmbeddedBase64, SubstitutedAnswer::AddressBook};
    for (SubstitutedAnswer kind : kinds)
        EXPECT_TRUE(offerAnswerSubstitution(switches, kind, answer));
    platform::setMessageBoxes(nullptr);
    EXPECT_EQ(qp::test::readFile(answer), "from the operator");
    EXPECT_EQ(boxes.captions, (std::vector<std::string>{"Substitute cal file now", "Substitute task file now",
                                                        "Substitute mail file now", "Substitute base64 file now",
                                                        "Substitute embedded base64 file now", "replace AB file"}));
}

} // namespace
} // namespace qp::gws
