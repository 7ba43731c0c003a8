// An output personality for tests and fuzzing: every piece of markup is a
// short marker in brackets ("[b]", "[/b]", "[table]"), the upper half of
// the ANSI set is Windows-1252 written as UTF-8, and the other character
// sets name their codes ("[pc 80]"). MarkerConverter runs whole
// conversions with it.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/rtf/generic_converter.h"
#include "platform/rtf/parser.h"

namespace rtf::test {

// Texts for the codes from `first` to `last`, kept for the life of the
// process.
inline CharacterTable namedCodes(const char *label, int first, int last) {
    struct Table {
        std::vector<std::string> texts;
        std::vector<const char *> pointers;
    };
    static std::deque<Table> tables;
    Table &table = tables.emplace_back();
    static const char kHexDigits[] = "0123456789abcdef";
    for (int code = first; code <= last; ++code)
        table.texts.push_back(std::string("[") + label + " " + kHexDigits[code >> 4] + kHexDigits[code & 15] + "]");
    for (const std::string &text : table.texts)
        table.pointers.push_back(text.c_str());
    return CharacterTable{first, table.pointers};
}

// Windows-1252 codes 128 to 255 as UTF-8; the five codes it leaves
// undefined have no text.
inline CharacterTable windows1252Table() {
    static const std::vector<std::string> texts = [] {
        static const unsigned kLowHalf[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
        std::vector<std::string> all;
        for (unsigned code = 128; code <= 255; ++code) {
            unsigned point = code < 160 ? kLowHalf[code - 128] : code;
            std::string utf8;
            if (point == 0) {
            } else if (point < 0x800) {
                utf8 += static_cast<char>(0xC0 | (point >> 6));
                utf8 += static_cast<char>(0x80 | (point & 0x3F));
            } else {
                utf8 += static_cast<char>(0xE0 | (point >> 12));
                utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (point & 0x3F));
            }
            all.push_back(utf8);
        }
        return all;
    }();
    static const std::vector<const char *> pointers = [] {
        std::vector<const char *> all;
        for (const std::string &text : texts)
            all.push_back(text.empty() ? nullptr : text.c_str());
        return all;
    }();
    return CharacterTable{128, pointers};
}

// Codes 32 to 127 as themselves, but "&" and "<" as markers and 127 as
// nothing.
inline CharacterTable markerAsciiTable() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (int code = 32; code <= 127; ++code)
            all.push_back(code == '&' ? "[amp]" : code == '<' ? "[lt]" : code == 127 ? "" : std::string(1, char(code)));
        return all;
    }();
    static const std::vector<const char *> pointers = [] {
        std::vector<const char *> all;
        for (const std::string &text : texts)
            all.push_back(text.c_str());
        return all;
    }();
    return CharacterTable{32, pointers};
}

inline const OutputPersonality &markerPersonality() {
    static const OutputPersonality personality = [] {
        OutputPersonality p;
        p.comment = {"[!", "]"};
        p.document = {"[doc]", "[/doc]"};
        p.head = {"[head]", "[/head]"};
        p.title = {"[title]", "[/title]"};
        p.author = {"[author]", "[/author]"};
        p.body = {"[body]", "[/body]"};
        p.sectionText = "[sect]";
        p.centre = {"[center]", "[/center]"};
        p.right = {"[right]", "[/right]"};
        p.justified = {"[justify]", "[/justify]"};
        p.hardSpace = "[_]";
        p.lineBreak = "[br]";
        p.pageBreak = "[page]";
        p.hyperlink = {"[link ", "]"};
        p.table = {"[table]", "[/table]"};
        p.row = {"[tr]", "[/tr]"};
        p.cell = {"[td]", "[/td]"};
        p.fontFaceFormat = {"[font %s]", "[/font]"};
        p.pointSizeFormat = {"[size %d]", "[/size]"};
        p.sizeSteps = {{{"[size1]", "[/size1]"},
                        {"[size2]", "[/size2]"},
                        {"[size3]", "[/size3]"},
                        {"[size4]", "[/size4]"},
                        {"[size5]", "[/size5]"},
                        {"[size6]", "[/size6]"},
                        {"[size7]", "[/size7]"},
                        {"[size8]", "[/size8]"}}};
        p.small = {"[small]", "[/small]"};
        p.foreColourFormat = {"[color %s]", "[/color]"};
        p.backColourFormat = {"[back %s]", "[/back]"};
        p.bold = {"[b]", "[/b]"};
        p.italic = {"[i]", "[/i]"};
        p.underline = {"[u]", "[/u]"};
        p.dottedUnderline = {"[u.]", "[/u.]"};
        p.superscript = {"[sup]", "[/sup]"};
        p.subscript = {"[sub]", "[/sub]"};
        p.strike = {"[s]", "[/s]"};
        p.doubleStrike = {"[ss]", "[/ss]"};
        p.emboss = {"[emboss]", "[/emboss]"};
        p.engrave = {"[engrave]", "[/engrave]"};
        p.shadow = {"[shadow]", "[/shadow]"};
        p.outline = {"[outline]", "[/outline]"};
        p.letterSpacingFormat = {"[spacing %s]", "[/spacing]"};
        p.smallCaps = {"[scaps]", "[/scaps]"};
        p.leftSingleQuote = "[lquote]";
        p.rightSingleQuote = "[rquote]";
        p.leftDoubleQuote = "[ldblquote]";
        p.rightDoubleQuote = "[rdblquote]";
        p.bullet = "[bullet]";
        p.emDash = "[emdash]";
        p.nonBreakingSpace = "[nbsp]";
        p.caseConversion = true;
        p.smallCapsConversion = true;
        p.ascii = markerAsciiTable();
        p.ansi = windows1252Table();
        p.mac = namedCodes("mac", 164, 213);
        p.pc = namedCodes("pc", 128, 255);
        p.pc850 = namedCodes("pc850", 128, 255);
        p.passThrough = {{1036, {0xE9, 0xE8}}};
        return p;
    }();
    return personality;
}

// A converter with a personality of its own choice (the marker one unless
// told), as the concrete converters of real formats are built.
class MarkerConverter : public GenericConverter, public Parser {
public:
    explicit MarkerConverter(const OutputPersonality &personality = markerPersonality()) : marker_(personality) {}

    const std::string &convertStream(ByteSource &source, bool skipInformation) override {
        status_ = convertFrom(*this, source, marker_, skipInformation);
        return status_.ok() ? output() : emptyText();
    }
    // How the last conversion ended.
    const qp::Status &status() const { return status_; }

private:
    OutputPersonality marker_;
    qp::Status status_;
};

// The output of converting `rtf` with a fresh converter; empty when the
// conversion failed.
inline std::string convertMarked(const std::string &rtf, const OutputPersonality &personality = markerPersonality()) {
    MarkerConverter converter(personality);
    return converter.convertText(rtf.c_str(), false);
}

// The whole output of a document whose body is `inside`.
inline std::string markedBody(const std::string &inside) {
    return "[doc][head][/head][body]" + inside + "[/body][/doc]";
}

} // namespace rtf::test
