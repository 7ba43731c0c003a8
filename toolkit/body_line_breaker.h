// Breaks the long lines of a body that goes out unencoded (7bit or 8bit,
// where RFC 5322 allows at most 998 characters before CR LF), at a place
// where a line break changes nothing a reader sees: before a blank, else
// before a "<" (so never inside a tag name), else at a UTF-8 character
// boundary (never inside a sequence). A body sent base64 or
// quoted-printable keeps its lines as they are and never comes here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qp::toolkit {

// The longest line of unencoded data (RFC 5322), without its line end.
inline constexpr std::size_t kUnencodedBodyLineLimit = 998;

// Takes body text in pieces (lines ended by CR LF, LF or CR, which pass
// through as they are) and hands it on with every line longer than `limit`
// broken by CR LF into lines of at most `limit` bytes. Holds at most one
// line's first `limit` bytes.
class BodyLineBreaker {
public:
    using Output = std::function<void(std::string_view)>;
    explicit BodyLineBreaker(Output output, std::size_t limit = kUnencodedBodyLineLimit)
        : output_(std::move(output)), limit_(limit < 1 ? 1 : limit) {}

    void feed(std::string_view bytes);
    // Hands on what is held (a last line without a line end).
    void finish();

private:
    std::size_t breakPoint() const;

    Output output_;
    std::size_t limit_;
    std::string line_; // the current line since its last break
    std::string out_;
};

} // namespace qp::toolkit
