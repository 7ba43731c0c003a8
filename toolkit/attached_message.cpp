// A message attached as a file.
#include "toolkit/attached_message.h"

#include <memory>
#include <string_view>

#include "toolkit/part_files.h"

namespace qp::toolkit {

namespace {

// Reads a file once, in chunks, and judges from its bytes whether it starts with header fields,
// which transfer encoding label fits it, and whether one of its lines would act as a multipart
// delimiter. Bytes pass singly through line-end detection, then into per-line state that is judged
// and cleared when the line ends. That state outlives a chunk, so a line or CR LF split between
// two reads gives the same result. The closing step must come last, since it settles a pending CR
// and an unfinished line.
constexpr std::size_t kChunkSize = 64 * 1024;
// The longest line that 7bit and 8bit data may have (RFC 5322), without
// its line end.
constexpr std::size_t kUnencodedLineLimit = 998;
// How much of each line's start is kept for the header and delimiter tests.
constexpr std::size_t kLineHeadLimit = 1024;

bool isFieldNameCharacter(unsigned char c) { return c >= 33 && c <= 126 && c != ':'; }

class Examination {
public:
    explicit Examination(const std::vector<std::string> &boundaries) : boundaries_(boundaries) {}

    void feed(std::string_view bytes) {
        for (char c : bytes)
            take(static_cast<unsigned char>(c));
    }

    AttachedMessage finish() {
        if (afterCr_) {
            afterCr_ = false;
            binary_ = true; // a CR at the very end ends no line
            addToLine('\r');
        }
        if (lineLength_ > 0)
            endLine();
        AttachedMessage out;
        // Still Reading is accepted here: a file may end inside its header block, provided a field
        // was seen.
        out.isMessage = headerState_ != HeaderState::Broken && sawField_;
        out.encoding = binary_ ? "binary" : eightBit_ ? "8bit" : "7bit";
        out.holdsDelimiter = holdsDelimiter_;
        return out;
    }

private:
    enum class HeaderState { Reading, Done, Broken };

    // A CR is held until the next byte decides it. In CR CR LF the first CR becomes line data and
    // sets binary_, while the second is held again and ends the line with the LF.
    void take(unsigned char c) {
        if (afterCr_) {
            afterCr_ = false;
            if (c == '\n') {
                endLine();
                return;
            }
            binary_ = true; // a CR that does not end a line
            addToLine('\r');
        }
        if (c == '\r') {
            afterCr_ = true;
            return;
        }
        if (c == '\n') {
            endLine();
            return;
        }
        addToLine(c);
    }

    void addToLine(unsigned char c) {
        if (c == 0)
            binary_ = true;
        if (c >= 0x80)
            eightBit_ = true;
        // Counts the whole line although head_ stops growing: byte 998 still fits, byte 999 makes
        // the data binary.
        if (++lineLength_ > kUnencodedLineLimit)
            binary_ = true;
        if (head_.size() < kLineHeadLimit)
            head_.push_back(static_cast<char>(c));
    }

    void endLine() {
        if (headerState_ == HeaderState::Reading)
            takeHeaderLine();
        if (head_.size() >= 2 && head_[0] == '-' && head_[1] == '-') {
            // A prefix match: boundary "abc" is found in "--abc", "--abc--" and "--abcd", but not
            // in "--ab".
            for (const std::string &boundary : boundaries_)
                if (std::string_view(head_).substr(2, boundary.size()) == boundary)
                    holdsDelimiter_ = true;
        }
        head_.clear();
        lineLength_ = 0;
    }

    void takeHeaderLine() {
        if (lineLength_ == 0) {
            headerState_ = sawField_ ? HeaderState::Done : HeaderState::Broken;
            return;
        }
        // head_ has a first byte here, because a line of length 0 returned above.
        if (head_[0] == ' ' || head_[0] == '\t') {
            if (!sawField_)
                headerState_ = HeaderState::Broken;
            return;
        }
        std::size_t colon = head_.find(':');
        if (colon == 0 || colon == std::string::npos) {
            headerState_ = HeaderState::Broken;
            return;
        }
        // A space before the colon breaks the block, so "From a 10:30" is no field.
        for (std::size_t i = 0; i < colon; ++i)
            if (!isFieldNameCharacter(static_cast<unsigned char>(head_[i]))) {
                headerState_ = HeaderState::Broken;
                return;
            }
        sawField_ = true;
    }

    const std::vector<std::string> &boundaries_;
    std::string head_;
    std::size_t lineLength_ = 0;
    bool afterCr_ = false;
    bool binary_ = false;
    bool eightBit_ = false;
    bool holdsDelimiter_ = false;
    bool sawField_ = false;
    HeaderState headerState_ = HeaderState::Reading;
};

} // namespace

AttachedMessage examineAttachedMessage(const std::string &path, const std::vector<std::string> &boundaries) {
    FileHandle input = openFile(path, "rb");
    if (!input)
        return {};
    Examination examination(boundaries);
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    for (std::size_t n; (n = std::fread(chunk.get(), 1, kChunkSize, input.get())) > 0;)
        examination.feed(std::string_view(chunk.get(), n));
    // fread also returns 0 on an error, and a verdict on part of the file could be wrong, so it is
    // dropped.
    if (std::ferror(input.get()))
        return {};
    return examination.finish();
}

} // namespace qp::toolkit
