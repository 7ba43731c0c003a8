// The Base64 decoders of EWS answers.
#include "connectors/ews/base64_element.h"

#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/ews/response_lines.h"

namespace qp::ews {
namespace {

// Turns Base64 text into bytes, for short values in memory and for whole elements streamed from a
// stored answer to a file. Both ways end in Base64DecodeQuad, which decodes four characters and
// does not check them; the checks are made by isBase64Text and by GroupWriter.
// ExtractBase64Element scans line by line, noting errors and item type in the report, and changes
// to single characters once the element's tag is found. From there GroupWriter collects groups and
// writes blocks, and its finish must be called to get the last bytes out.
bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The stream decoder of ExtractBase64Element: groups of four characters
// into bytes, written out a block at a time.
class GroupWriter {
public:
    // The stream is only borrowed; the caller closes it. The spare 3 bytes let the group that
    // reaches the block size fit without the buffer growing.
    explicit GroupWriter(std::FILE *out) : out_(out) { buffer_.reserve(kBlock + 3); }
    // Takes one character of the text; false once writing failed.
    bool take(char c) {
        // Padding may stand only in the third or fourth place of a group, and only more padding
        // may follow it. "QQ==" passes, while "Q===" and "QQ=Q" are marked. Decoding goes on after
        // a mark; the return value reports write failures only.
        if (!inAlphabet(c) && !(c == '=' && count_ >= 2))
            malformed_ = true;
        else if (padded_ && c != '=')
            malformed_ = true;
        if (c == '=')
            padded_ = true;
        group_[count_++] = c;
        if (count_ == 4)
            return flushGroup();
        return ok_;
    }
    // Decodes a last partial group and writes what is left.
    bool finish() {
        if (count_ > 0) {
            // Missing padding is filled in and accepted: a final "QUI" is decoded as "QUI=" and
            // gives the two bytes "AB".
            for (int i = count_; i < 4; ++i)
                group_[i] = '=';
            if (count_ == 1)
                malformed_ = true; // six bits carry no byte
            (void)flushGroup();
        }
        return flushBlock();
    }
    bool malformed() const { return malformed_; }

private:
    static constexpr std::size_t kBlock = 65536;
    bool flushGroup() {
        unsigned char bytes[3];
        const int n = Base64DecodeQuad(group_, bytes);
        count_ = 0;
        if (n > 0)
            buffer_.insert(buffer_.end(), bytes, bytes + n);
        return buffer_.size() >= kBlock ? flushBlock() : ok_;
    }
    bool flushBlock() {
        // The buffer is emptied even after a failed write, so memory stays bounded. ok_ is never
        // set back to true, so one failure lasts to the end.
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            ok_ = false;
        buffer_.clear();
        return ok_;
    }
    std::FILE *out_;
    std::vector<unsigned char> buffer_;
    char group_[4] = {};
    int count_ = 0;
    bool padded_ = false;
    bool malformed_ = false;
    bool ok_ = true;
};

} // namespace

int Base64DecodeQuad(const char *group, unsigned char out[3]) {
    unsigned value = 0;
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
        // Taken as unsigned so that bytes from 0x80 up do not compare as negative numbers and pass
        // for digits.
        const unsigned char c = static_cast<unsigned char>(group[i]);
        unsigned bits = 0;
        if (c == '=')
            ++padding;
        else if (c == '+')
            bits = 62;
        else if (c == '/')
            bits = 63;
        else if (c <= '9')
            bits = c + 4u;
        else if (c <= 'Z')
            bits = c - 'A';
        else
            bits = c - 71u;
        // The four values land at bits 18, 12, 6 and 0. "QUJD" gives 16, 20, 9 and 3, together
        // 0x414243, which is "ABC". The mask keeps a character outside the alphabet from spilling
        // into its neighbours' bits.
        value |= (bits & 63u) << (18 - 6 * i);
    }
    // All three bytes are set whatever the padding, so callers may use only as many as the return
    // value says.
    out[0] = static_cast<unsigned char>(value >> 16);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value);
    // Four padding characters would give -1, which callers would turn into a huge size; three or
    // more therefore count as no bytes.
    return padding >= 3 ? 0 : 3 - padding;
}

// Neither the length nor the number of padding characters is checked: an empty text and "===="
// both pass.
bool isBase64Text(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    for (char c : text)
        if (!inAlphabet(c))
            return false;
    return true;
}

std::size_t Base64DecodeInPlace(std::string &text) {
    std::string decoded;
    for (std::size_t at = 0; at + 4 <= text.size(); at += 4) {
        unsigned char bytes[3];
        const int n = Base64DecodeQuad(text.data() + at, bytes);
        // The limit is 21,333 groups of 3 bytes, so full groups fill it exactly; the group that
        // would pass it is dropped whole.
        if (decoded.size() + static_cast<std::size_t>(n) > kInPlaceDecodeLimit)
            break;
        decoded.append(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(n));
    }
    text = std::move(decoded);
    return text.size();
}

int ExtractBase64Element(std::FILE *file, const std::string &outputPath, std::string_view name,
                         Base64ElementReport &report) {
    report = Base64ElementReport{};
    // Opened before the search, so an output file is left behind even when the element is not
    // found; removing it is up to the caller.
    FileHandle out(std::fopen(outputPath.c_str(), "wb"));
    if (!out) {
        report.writeFailed = true;
        return 0;
    }
    const std::string tag = "<t:" + std::string(name);
    std::string line;
    bool afterItems = false, afterCode = false;
    while (readResponseLine(file, kBase64ElementLineLimit, line)) {
        if (startsWithNoCase(line, "<m:") && line.find("ResponseMessage ") != std::string::npos &&
            line.find("ResponseClass=\"Error\"") != std::string::npos)
            report.error = true;
        if (line == "ErrorMailboxStoreUnavailable") {
            report.error = true;
            report.unavailable = true;
        }
        // afterCode still describes the previous line here and is renewed just below. This order
        // makes the line after the ResponseCode tag the one that is taken.
        if (afterCode && report.responseCode.empty())
            report.responseCode = line.substr(0, 250);
        afterCode = line == "<m:ResponseCode>";
        if (equalsNoCase(line, "<t:MeetingRequest>") || equalsNoCase(line, "<t:MeetingResponse>") ||
            equalsNoCase(line, "<t:MeetingCancellation>"))
            report.meeting = true;
        if (afterItems && report.itemElement.empty() && line.rfind("<t:", 0) == 0) {
            // For "<t:Message>" the end is at 10, so 7 characters from position 3 give "Message".
            const std::size_t end = line.find_first_of(" />", 3);
            report.itemElement = line.substr(3, end == std::string::npos ? std::string::npos : end - 3);
        }
        if (line == "<m:Items>" || line == "<m:Attachments>")
            afterItems = true;
        if (line.rfind("</m:", 0) == 0 && line.find("ResponseMessage>") != std::string::npos)
            return 0; // the end of this item's response message
        // Only the start of the line is compared, so the caller's name decides how strict the
        // match is: "Content>" with its bracket does not match a ContentType element.
        if (!startsWithNoCase(line, tag))
            continue;
        if (report.error)
            return 0;
        GroupWriter writer(out.get());
        // Read one character at a time because the text may be far longer than the line limit used
        // for the search.
        int c = std::fgetc(file);
        for (; c != EOF && c != '\r' && c != '\n' && c != '\0' && c != '<'; c = std::fgetc(file))
            if (!writer.take(static_cast<char>(c)))
                break;
        const bool written = writer.finish();
        if (c == EOF)
            report.truncated = true;
        else if (c != '<') {
            // The text's line end; the end tag follows.
            int next = std::fgetc(file);
            if (c == '\r' && next == '\n')
                next = std::fgetc(file);
            if (next != '<')
                report.truncated = next == EOF;
            if (next != EOF)
                (void)std::ungetc(next, file);
        } else {
            (void)std::ungetc(c, file);
        }
        report.malformed = writer.malformed();
        report.writeFailed = !written || std::fflush(out.get()) != 0;
        // Closed by hand through release, because the handle's own cleanup could not report a
        // failed close.
        if (std::fclose(out.release()) != 0)
            report.writeFailed = true;
        return report.malformed || report.truncated || report.writeFailed ? 0 : 1;
    }
    return 0;
}

} // namespace qp::ews
