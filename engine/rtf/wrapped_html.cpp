#include "engine/rtf/wrapped_html.h"

#include <array>

#include "base/ascii.h"

namespace rtf {

namespace {

enum class Action {
    DropSkipBlanks, // dropped; the blanks after it are skipped
    HtmlTag,        // "\*\htmltag N"
    MhtmlTag,       // "\*\mhtmltag N"
    LineBreak,      // CR LF
    Tab,            // two spaces
    DropDigits,     // dropped with the digits after it, then the blanks
    HexByte,        // the byte of two hexadecimal digits
    DropToBrace,    // dropped with the text up to the next "}", then the blanks
    SkipHtmlRtf,    // up to and including "\htmlrtf0" and its delimiter
    OpenBrace,      // "{"
    CloseBrace,     // "}"
};

struct Entry {
    std::string_view prefix;
    Action action;
};

// The table, in the order its entries are tried.
constexpr std::array<Entry, 16> kEntries = {{
    {"{", Action::DropSkipBlanks},
    {"}", Action::DropSkipBlanks},
    {"\\*\\htmltag", Action::HtmlTag},
    {"\\*\\mhtmltag", Action::MhtmlTag},
    {"\\pard", Action::DropSkipBlanks},
    {"\\cbpat2", Action::DropSkipBlanks},
    {"\\plain", Action::DropSkipBlanks},
    {"\\par", Action::LineBreak},
    {"\\tab", Action::Tab},
    {"\\li", Action::DropDigits},
    {"\\fi-", Action::DropDigits},
    {"\\'", Action::HexByte},
    {"\\pntext", Action::DropToBrace},
    {"\\htmlrtf", Action::SkipHtmlRtf},
    {"\\{", Action::OpenBrace},
    {"\\}", Action::CloseBrace},
}};

constexpr std::string_view kHtmlRtfEnd = "\\htmlrtf0";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Extraction {
public:
    explicit Extraction(std::string_view text) : text_(text) {}

    std::string run() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\r' || c == '\n') {
                ++at_;
                continue;
            }
            const Entry *entry = match();
            if (!entry) {
                output_ += c;
                ++at_;
                continue;
            }
            at_ += entry->prefix.size();
            apply(entry->action);
        }
        return std::move(output_);
    }

private:
    const Entry *match() const {
        const std::string_view rest = text_.substr(at_);
        for (const Entry &entry : kEntries)
            if (rest.starts_with(entry.prefix))
                return &entry;
        return nullptr;
    }

    void skipBlanks() {
        while (at_ < text_.size() && isBlank(text_[at_]))
            ++at_;
    }

    // The decimal number at the position (0 without digits), consumed.
    long readNumber() {
        long number = 0;
        for (; at_ < text_.size() && isDigit(text_[at_]); ++at_)
            if (number < 1000000000)
                number = number * 10 + (text_[at_] - '0');
        return number;
    }

    // Moves to the next "}" (not consumed), or to the end.
    void dropToBrace() {
        const std::size_t brace = text_.find('}', at_);
        at_ = brace == std::string_view::npos ? text_.size() : brace;
    }

    void apply(Action action) {
        switch (action) {
        case Action::DropSkipBlanks: skipBlanks(); return;
        case Action::HtmlTag: {
            const long number = readNumber();
            skipBlanks();
            if (number == remembered_)
                dropToBrace();
            remembered_ = -1;
            return;
        }
        case Action::MhtmlTag:
            remembered_ = readNumber();
            skipBlanks();
            return;
        case Action::LineBreak:
            output_ += "\r\n";
            skipBlanks();
            return;
        case Action::Tab:
            output_ += "  ";
            skipBlanks();
            return;
        case Action::DropDigits:
            while (at_ < text_.size() && isDigit(text_[at_]))
                ++at_;
            skipBlanks();
            return;
        case Action::HexByte: {
            // The two characters are consumed; like strtol, the value is
            // that of the hexadecimal digits up to the first that is not one.
            const std::string_view digits = text_.substr(at_, 2);
            at_ += digits.size();
            int value = 0;
            for (char c : digits) {
                const int digit = qp::hexDigitValue(c);
                if (digit < 0)
                    break;
                value = value * 16 + digit;
            }
            // A zero byte would end the body for every reader of it as text.
            if (value != 0)
                output_ += static_cast<char>(value);
            return;
        }
        case Action::DropToBrace:
            dropToBrace();
            skipBlanks();
            return;
        case Action::SkipHtmlRtf: {
            // The search starts at the entry's own prefix, so a
            // "\htmlrtf0" met on its own ends itself.
            const std::size_t end = text_.find(kHtmlRtfEnd, at_ - std::string_view("\\htmlrtf").size());
            if (end == std::string_view::npos) {
                at_ = text_.size();
                return;
            }
            at_ = end + kHtmlRtfEnd.size();
            if (at_ < text_.size() && isBlank(text_[at_]))
                ++at_;
            return;
        }
        case Action::OpenBrace:
            output_ += '{';
            skipBlanks();
            return;
        case Action::CloseBrace:
            output_ += '}';
            skipBlanks();
            return;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    long remembered_ = -1;
    std::string output_;
};

} // namespace

std::optional<std::string> extractWrappedHtml(std::string_view rtf) {
    if (rtf.find("\\fromhtml") == std::string_view::npos)
        return std::nullopt;
    const std::size_t first = rtf.find("\\*\\htmltag");
    if (first == std::string_view::npos)
        return std::string();
    return Extraction(rtf.substr(first)).run();
}

} // namespace rtf
