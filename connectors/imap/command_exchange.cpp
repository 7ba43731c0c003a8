// Commands with IMAP string arguments, and answers up to their tagged line.
#include "connectors/imap/command_exchange.h"

#include "base/ascii.h"
#include "connectors/imap/transport.h"

namespace qp::imap {

namespace {

// Builds commands whose arguments travel as quoted strings or literals, sends them and gathers the
// server's answer. A command is split after each literal's byte count, and runCommand sends the
// next piece only once a "+" line has come back. Both readers use the transport's gResponse as
// their line buffer, so each line read replaces the one before.
bool holdsEightBitByte(std::string_view text) {
    for (unsigned char c : text)
        if (c > 127)
            return true;
    return false;
}

// Only the quote and the backslash are escaped, so a"b becomes "a\"b"; line breaks pass through,
// and callers must refuse them beforehand.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// The explicit length 3 keeps the NUL in the search set; without it the set would end after the
// line feed.
bool holdsLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// With head "abcd LOGIN", a three-byte argument "jö" and then "pw", the lines are `abcd LOGIN {3}`
// and `jö "pw"`. Each entry of `secrets` belongs to the line at the same index, its offsets
// counted from that line's start.
CommandLines commandLines(std::string_view head, const std::vector<CommandArgument> &arguments) {
    CommandLines command;
    std::string line(head);
    std::vector<SecretSpan> secrets;
    auto add = [&](const std::string &text, bool secret) {
        if (secret)
            secrets.push_back({line.size(), text.size()});
        line += text;
    };
    for (const CommandArgument &argument : arguments) {
        line += ' ';
        if (argument.raw || !holdsEightBitByte(argument.text)) {
            add(argument.raw ? argument.text : quoted(argument.text), argument.secret);
            continue;
        }
        // A literal: its count ends this line, its bytes begin the next.
        line += "{" + std::to_string(argument.text.size()) + "}";
        command.lines.push_back(std::move(line));
        command.secrets.push_back(std::move(secrets));
        // A moved-from string or vector has no guaranteed content, so both are cleared before
        // reuse.
        line.clear();
        secrets.clear();
        add(argument.text, argument.secret);
    }
    command.lines.push_back(std::move(line));
    command.secrets.push_back(std::move(secrets));
    return command;
}

bool TaggedAnswer::is(std::string_view tag, std::string_view status) const {
    if (!complete() || tagged.size() < tag.size() + 1)
        return false;
    // Skips the tag by length without comparing it; the status must then be a whole word, so "OK"
    // does not match "OKAY".
    std::string_view word = std::string_view(tagged).substr(tag.size() + 1);
    return startsWithNoCase(word, status) && (word.size() == status.size() || word[status.size()] == ' ');
}

Deadline deadlineFromNow(const ImapState &state) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(state.settings.gTimeoutSeconds);
}

bool isTaggedLine(std::string_view line, std::string_view tag) {
    return line.size() > tag.size() && startsWithNoCase(line, tag) && line[tag.size()] == ' ';
}

TaggedAnswer readTaggedAnswer(ImapState &state, std::string_view tag, Deadline deadline) {
    TaggedAnswer answer;
    std::string &line = state.transport.gResponse;
    while (ReadResponseLine(state, line) == 0) {
        if (isTaggedLine(line, tag)) {
            answer.tagged = line;
            return answer;
        }
        answer.lines.push_back(line);
        // Checked after the line is kept, so a tagged line that arrives late still counts; running
        // out of time leaves `tagged` empty.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return answer;
}

std::string readContinuation(ImapState &state, std::string_view tag, Deadline deadline,
                             std::vector<std::string> &passed) {
    std::string &line = state.transport.gResponse;
    while (ReadResponseLine(state, line) == 0) {
        if (line.rfind('+', 0) == 0 || isTaggedLine(line, tag))
            return line;
        passed.push_back(line);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return {};
}

TaggedAnswer runCommand(ImapState &state, std::string_view tag, const CommandLines &command) {
    TaggedAnswer answer;
    const Deadline deadline = deadlineFromNow(state);
    for (std::size_t i = 0; i < command.lines.size(); ++i) {
        if (SendCommand(state, command.lines[i], command.secrets[i]) < 0) {
            answer.sendFailed = true;
            return answer;
        }
        if (i + 1 == command.lines.size())
            break;
        std::string reply = readContinuation(state, tag, deadline, answer.lines);
        if (reply.empty())
            return answer;
        // A tagged line here ends the command early, and the remaining pieces must not be sent.
        if (reply[0] != '+') {
            answer.tagged = reply;
            return answer;
        }
    }
    TaggedAnswer rest = readTaggedAnswer(state, tag, deadline);
    answer.lines.insert(answer.lines.end(), rest.lines.begin(), rest.lines.end());
    answer.tagged = std::move(rest.tagged);
    return answer;
}

} // namespace qp::imap
