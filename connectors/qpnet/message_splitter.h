// Splitting a mail file into its messages for conversion, one message at a
// time into a file of its own.
//
// A message runs from its separator line (or the file's first line) to the
// line before the next separator line (message_separation.h) or the end of
// the file. Lines are read whole, however long, and copied as they are:
// tabs, 8-bit bytes and body lines such as ">From " stay; only each line
// end (LF, CR LF, CR CR LF or a lone CR) becomes CR LF, and a last line
// without one gets it. A separator line is kept, cut to
// kSavedSeparatorLimit characters, as the first line of the message it
// begins. The file is read once, front to back, in chunks; memory does not
// grow with a line's or a message's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "connectors/qpnet/net_state.h"
#include "toolkit/message_input.h"

namespace qp::qpnet {

// Most characters of a separator line kept as its message's first line.
inline constexpr std::size_t kSavedSeparatorLimit = 250;

class MessageSplitter {
public:
    // `mailFile` stays the caller's, read from where it stands. The file's
    // first bytes choose the delimiter (unless a switch or the mode chose
    // it), as the state's message delimiter.
    MessageSplitter(NetState &state, std::FILE *mailFile);
    MessageSplitter(const MessageSplitter &) = delete;
    MessageSplitter &operator=(const MessageSplitter &) = delete;

    // Whether another message follows.
    bool hasMessage();

    // Writes the next message into `out` (an empty file open for writing
    // and reading, which may be cut back). Returns the message's length in
    // bytes, or -1 when writing failed (errno says why).
    std::int64_t writeNextMessage(std::FILE *out);

    // Whether reading the mail file failed (the messages so far are whole,
    // the rest was not read).
    bool readFailed() const { return input_.failed(); }

private:
    // What the current line is known to be so far.
    enum class LineKind { Undecided, Plain, Candidate };

    bool writeBytes(std::FILE *out, const char *data, std::size_t size);
    // Whether a candidate line of `length` bytes, read whole, separates.
    bool candidateSeparates(std::size_t length) const;

    NetState &state_;
    toolkit::MessageInput input_;
    std::string saved_;      // the separator line that begins the next message
    bool haveSaved_ = false; // a separator line waits
    std::int64_t written_ = 0;
    // The colon test of the current candidate line.
    int colons_ = 0;
    bool digitsBetween_ = true;
};

} // namespace qp::qpnet
