// The operator's chance to replace a stored answer before it is parsed
// (/CALTEST, and /FAKESERVER, which sets it): a message box that names the
// answer file. Message boxes never block here (platform/message_box.h):
// the answer comes from configuration, and tests install their own boxes.
#pragma once

#include <string>

#include "connectors/groupwise-ws/gws_switches.h"

namespace qp::gws {

// What the box asks for.
enum class SubstitutedAnswer { Calendar, Task, Mail, Base64, EmbeddedBase64, AddressBook };

// The box's caption: "Substitute cal file now", "Substitute task file now",
// "Substitute mail file now", "Substitute base64 file now", "Substitute
// embedded base64 file now" or "replace AB file".
const char *substitutionPrompt(SubstitutedAnswer kind);

// Under /CALTEST shows the box with `answerPath` as its text and returns
// true once it was answered; false (and no box) otherwise.
bool offerAnswerSubstitution(const GwsSwitches &switches, SubstitutedAnswer kind, const std::string &answerPath);

} // namespace qp::gws
