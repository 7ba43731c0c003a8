// The answer-substitution boxes.
#include "connectors/groupwise-ws/answer_substitution.h"

#include "platform/message_box.h"

namespace qp::gws {

// Gives each kind of answer its caption and, under calTest, shows a box naming the answer file, so
// the call belongs before the caller opens that file.
const char *substitutionPrompt(SubstitutedAnswer kind) {
    switch (kind) {
    case SubstitutedAnswer::Calendar: return "Substitute cal file now";
    case SubstitutedAnswer::Task: return "Substitute task file now";
    case SubstitutedAnswer::Mail: return "Substitute mail file now";
    case SubstitutedAnswer::Base64: return "Substitute base64 file now";
    case SubstitutedAnswer::EmbeddedBase64: return "Substitute embedded base64 file now";
    case SubstitutedAnswer::AddressBook: return "replace AB file";
    }
    return "";
}

bool offerAnswerSubstitution(const GwsSwitches &switches, SubstitutedAnswer kind, const std::string &answerPath) {
    if (!switches.calTest)
        return false;
    (void)platform::messageBoxes().show(answerPath, substitutionPrompt(kind), platform::MessageBoxButton::Ok);
    // The button pressed is ignored: true means that the box was shown, not that the file has
    // changed.
    return true;
}

} // namespace qp::gws
