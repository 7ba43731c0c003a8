// Command exchanges of the logon on top of the transport: commands whose
// user names and passwords go out as IMAP strings (quoted, or as a literal
// when they hold 8-bit bytes), with the secret parts masked in the TCP
// dump, and reading an answer up to its tagged completion line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/imap/imap_state.h"
#include "connectors/imap/transport.h"

namespace qp::imap {

// One argument of a command.
struct CommandArgument {
    std::string text;
    bool secret = false; // shown as "*****" in the TCP dump
    bool raw = false;    // pasted as it stands, not as an IMAP string
};

// The lines a command goes out as: the first line, then one line after
// each literal, each sent once the server has asked for more with "+".
struct CommandLines {
    std::vector<std::string> lines;
    std::vector<std::vector<SecretSpan>> secrets; // per line
};

// `head` (the tag and command word, "abcd LOGIN") followed by each argument
// after a blank: a quoted string with "\" before '"' and "\", or, when the
// text holds a byte above 127, a literal "{n}" whose bytes start the next
// line. A raw argument stands as it is.
CommandLines commandLines(std::string_view head, const std::vector<CommandArgument> &arguments);

// Whether an argument holds CR, LF or NUL, which no command may carry.
bool holdsLineBreakOrNul(std::string_view text);

// An answer: the lines before the tagged one, and the tagged line itself.
struct TaggedAnswer {
    std::vector<std::string> lines; // every line read before the tagged one
    std::string tagged;             // the tagged line, or "" when none came
    bool sendFailed = false;        // a line could not be sent

    bool complete() const { return !tagged.empty(); }
    // Whether the tagged line's status word (after the tag and a blank) is
    // `status`, without regard to case.
    bool is(std::string_view tag, std::string_view status) const;
};

using Deadline = std::chrono::steady_clock::time_point;
// Now plus the job's receive time-out.
Deadline deadlineFromNow(const ImapState &state);

// Whether `line` is the tagged line of `tag`: it begins with the tag and a
// blank, without regard to case.
bool isTaggedLine(std::string_view line, std::string_view tag);

// Reads lines until the tagged line of `tag`, the receive failing, or (for
// untagged lines) `deadline` passing.
TaggedAnswer readTaggedAnswer(ImapState &state, std::string_view tag, Deadline deadline);

// Sends `command` line by line: after each line but the last it waits for
// the server's "+" (a tagged line instead ends the exchange there); then
// reads the answer up to the tagged line.
TaggedAnswer runCommand(ImapState &state, std::string_view tag, const CommandLines &command);

// Reads lines until one begins with "+" or is the tagged line of `tag`:
// the line, or "" when the receive failed or the deadline passed. Untagged
// lines on the way are added to `passed`.
std::string readContinuation(ImapState &state, std::string_view tag, Deadline deadline,
                             std::vector<std::string> &passed);

} // namespace qp::imap
