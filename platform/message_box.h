// Message boxes that never block. The system was written to ask a user in a
// few places; here the text is logged and the answer comes from
// configuration: the environment variable QP_MESSAGEBOX_ANSWER ("ok",
// "cancel", "yes", "no", "abort", "retry", "ignore"), else the default
// button the caller names. Tests install their own answers.
#pragma once

#include <string>
#include <vector>

namespace qp::platform {

enum class MessageBoxButton { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Logs "Message box <caption>: <text>" and returns the answer.
    virtual MessageBoxButton show(const std::string &text, const std::string &caption,
                                  MessageBoxButton defaultButton) = 0;
};

class ConfiguredMessageBoxes : public MessageBoxes {
public:
    MessageBoxButton show(const std::string &text, const std::string &caption, MessageBoxButton defaultButton) override;
};

// Test double: records every box and answers with the queued answers, then
// with the default button.
class ScriptedMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        std::string text, caption;
    };
    void queueAnswer(MessageBoxButton answer) { answers_.push_back(answer); }
    const std::vector<Shown> &shown() const { return shown_; }
    MessageBoxButton show(const std::string &text, const std::string &caption, MessageBoxButton defaultButton) override;

private:
    std::vector<MessageBoxButton> answers_;
    std::vector<Shown> shown_;
};

MessageBoxes &messageBoxes();
// nullptr restores the configured boxes; the caller keeps ownership.
void setMessageBoxes(MessageBoxes *replacement);

} // namespace qp::platform
