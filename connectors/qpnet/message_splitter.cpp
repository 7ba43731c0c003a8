// Splitting a mail file into its messages for conversion.
//
// Most lines are copied straight through. A line that begins with the
// delimiter may end its message, which is known only at its line end, so
// its bytes wait in a buffer; one longer than kPendingLimit is written on
// and, should it turn out to separate, cut off the message file again.
#include "connectors/qpnet/message_splitter.h"

#include <unistd.h>

#include "base/ascii.h"
#include "connectors/qpnet/message_separation.h"

namespace qp::qpnet {

namespace {

// Bytes of a line that may separate kept in memory before it is written on.
constexpr std::size_t kPendingLimit = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

std::size_t lineEndAt(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r')
            return i;
    return std::string_view::npos;
}

} // namespace

MessageSplitter::MessageSplitter(NetState &state, std::FILE *mailFile)
    : state_(state), input_(mailFile, toolkit::kDefaultInputChunkSize) {
    selectDelimiter(state_, input_.available());
}

bool MessageSplitter::hasMessage() { return haveSaved_ || !input_.atEnd(); }

bool MessageSplitter::writeBytes(std::FILE *out, const char *data, std::size_t size) {
    if (size == 0)
        return true;
    if (std::fwrite(data, 1, size, out) != size)
        return false;
    written_ += static_cast<std::int64_t>(size);
    return true;
}

bool MessageSplitter::candidateSeparates(std::size_t length) const {
    const std::string &delimiter = state_.MessageDelimiter();
    if (delimiter == ".")
        return length == 1;
    return state_.CustomDelimiter || startsWithNoCase(delimiter, "from -") || (colons_ == 2 && digitsBetween_);
}

std::int64_t MessageSplitter::writeNextMessage(std::FILE *out) {
    written_ = 0;
    int lines = 0;
    if (haveSaved_) {
        haveSaved_ = false;
        if (!writeBytes(out, saved_.data(), saved_.size()) || !writeBytes(out, kLineEnd.data(), kLineEnd.size()))
            return -1;
        lines = 1;
    }
    const std::string delimiter = state_.MessageDelimiter();
    std::string pending; // the bytes of a line that may separate, not yet written
    std::string prefix;  // its first kSavedSeparatorLimit bytes
    while (!input_.atEnd()) {
        const std::int64_t lineStart = written_;
        LineKind kind = delimiter.empty() ? LineKind::Plain : LineKind::Undecided;
        std::size_t length = 0;
        bool spilled = false;
        colons_ = 0;
        digitsBetween_ = true;
        pending.clear();
        prefix.clear();

        // The line's bytes, up to its line end or the end of the file.
        while (true) {
            const std::string_view available = input_.available();
            if (available.empty())
                break;
            const std::size_t end = lineEndAt(available);
            std::string_view segment = available.substr(0, end == std::string_view::npos ? available.size() : end);
            std::size_t k = 0;
            while (kind == LineKind::Undecided && k < segment.size()) {
                if (segment[k] != delimiter[length + k]) {
                    kind = LineKind::Plain;
                    break;
                }
                ++k;
                if (length + k == delimiter.size())
                    kind = LineKind::Candidate;
            }
            if (kind == LineKind::Plain) {
                if (!writeBytes(out, pending.data(), pending.size()) ||
                    !writeBytes(out, segment.data(), segment.size()))
                    return -1;
                pending.clear();
            } else {
                for (char c : segment) {
                    if (c == ':')
                        ++colons_;
                    else if (colons_ == 1 && (c < '0' || c > '9'))
                        digitsBetween_ = false;
                }
                if (prefix.size() < kSavedSeparatorLimit)
                    prefix.append(segment.substr(0, kSavedSeparatorLimit - prefix.size()));
                pending.append(segment);
                if (pending.size() > kPendingLimit) {
                    if (!writeBytes(out, pending.data(), pending.size()))
                        return -1;
                    pending.clear();
                    spilled = true;
                }
            }
            length += segment.size();
            input_.consume(segment.size());
            if (end == std::string_view::npos)
                continue;
            // The line end: LF, CR LF, CR CR LF, or a lone CR.
            if (input_.get() == '\r') {
                if (input_.peek() == '\n') {
                    (void)input_.get();
                } else if (input_.peek() == '\r') {
                    (void)input_.get();
                    if (input_.peek() == '\n')
                        (void)input_.get();
                    else
                        input_.pushBack();
                }
            }
            break;
        }

        if (kind == LineKind::Candidate && candidateSeparates(length)) {
            if (spilled) {
                // The line was written on before it was known: cut it off.
                if (std::fflush(out) != 0 || ::ftruncate(::fileno(out), lineStart) != 0 ||
                    std::fseek(out, static_cast<long>(lineStart), SEEK_SET) != 0)
                    return -1;
                written_ = lineStart;
            }
            if (lines > 0) {
                saved_ = prefix;
                haveSaved_ = true;
                return written_;
            }
            // The file's first line: it begins the first message.
            pending = prefix;
        }
        if (!writeBytes(out, pending.data(), pending.size()) || !writeBytes(out, kLineEnd.data(), kLineEnd.size()))
            return -1;
        ++lines;
    }
    return written_;
}

} // namespace qp::qpnet
