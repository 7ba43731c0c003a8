// Breaks the long lines of an unencoded body.
#include "toolkit/body_line_breaker.h"

namespace qp::toolkit {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

// Where the held line (limit_ + 1 bytes) is broken: the bytes before the
// point make the line, at most limit_ of them; the next line starts with
// the byte at the point.
std::size_t BodyLineBreaker::breakPoint() const {
    for (std::size_t p = limit_; p >= 1; --p)
        if (isBlank(line_[p]))
            return p;
    for (std::size_t p = limit_; p >= 1; --p)
        if (line_[p] == '<')
            return p;
    for (std::size_t p = limit_; p >= 1; --p)
        if (!isUtf8Continuation(line_[p]))
            return p;
    return limit_; // no character boundary at all: not UTF-8 text
}

void BodyLineBreaker::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            out_ += line_;
            out_ += c;
            line_.clear();
            continue;
        }
        line_ += c;
        if (line_.size() > limit_) {
            const std::size_t p = breakPoint();
            out_.append(line_, 0, p);
            out_ += "\r\n";
            line_.erase(0, p);
        }
    }
    output_(out_);
    out_.clear();
}

void BodyLineBreaker::finish() {
    output_(line_);
    line_.clear();
}

} // namespace qp::toolkit
