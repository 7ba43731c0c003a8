// Message boxes answered from configuration instead of a user.
#include "platform/message_box.h"

#include <cstdlib>
#include <strings.h>

#include "platform/log_sink.h"

namespace qp::platform {

namespace {
// Returns a reference to the pointer, so setMessageBoxes can assign through it while messageBoxes
// reads it.
MessageBoxes *&replacementBoxes() {
    static MessageBoxes *boxes = nullptr;
    return boxes;
}

void logShown(const std::string &text, const std::string &caption, MessageBoxButton answer) {
    // Indexed by the button's numeric value. The buttons start at 1, hence the empty first entry,
    // and a new button needs its name at the matching place.
    static const char *names[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
    logLine("Message box " + caption + ": " + text + " [answered " + names[static_cast<int>(answer)] + "]");
}
} // namespace

MessageBoxButton ConfiguredMessageBoxes::show(const std::string &text, const std::string &caption,
                                              MessageBoxButton defaultButton) {
    static const struct {
        const char *name;
        MessageBoxButton button;
    } answers[] = {{"ok", MessageBoxButton::Ok},         {"cancel", MessageBoxButton::Cancel},
                   {"abort", MessageBoxButton::Abort},   {"retry", MessageBoxButton::Retry},
                   {"ignore", MessageBoxButton::Ignore}, {"yes", MessageBoxButton::Yes},
                   {"no", MessageBoxButton::No}};
    MessageBoxButton answer = defaultButton;
    // Read anew for every box. Case is ignored, so "YES" works, and an unknown word leaves the
    // default button as the answer.
    if (const char *configured = std::getenv("QP_MESSAGEBOX_ANSWER"))
        for (const auto &a : answers)
            if (strcasecmp(configured, a.name) == 0)
                answer = a.button;
    logShown(text, caption, answer);
    return answer;
}

MessageBoxButton ScriptedMessageBoxes::show(const std::string &text, const std::string &caption,
                                            MessageBoxButton defaultButton) {
    shown_.push_back({text, caption});
    MessageBoxButton answer = defaultButton;
    // Answers are used up in the order they were queued. With Yes queued and a default of No, two
    // boxes get Yes and then No.
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.erase(answers_.begin());
    }
    logShown(text, caption, answer);
    return answer;
}

MessageBoxes &messageBoxes() {
    static ConfiguredMessageBoxes configured;
    // The replacement is only borrowed, so it has to stay alive until another one or nullptr is
    // set.
    MessageBoxes *replacement = replacementBoxes();
    return replacement ? *replacement : configured;
}

void setMessageBoxes(MessageBoxes *replacement) { replacementBoxes() = replacement; }

} // namespace qp::platform
