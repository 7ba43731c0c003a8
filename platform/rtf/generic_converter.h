// The format-independent converter: walks the word tree of an RTF document
// group by group, keeps the character attributes open in each group, tracks
// paragraphs, alignment and tables, translates characters through the
// output personality's tables and hands the other control words to the
// control-word table. Every piece of output comes from the personality.
//
// Failures inside a conversion are rtf::Exception; convertFrom turns them
// into an error value, so they never leave the converter.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/rtf/attribute.h"
#include "platform/rtf/byte_source.h"
#include "platform/rtf/converter.h"
#include "platform/rtf/output_personality.h"
#include "platform/rtf/parser.h"
#include "platform/rtf/word.h"

namespace rtf {

// Character sets, set by the control words "ansi", "mac", "pc" and "pca".
inline constexpr int kAnsi = 1;
inline constexpr int kMacintosh = 2;
inline constexpr int kPc = 3;
inline constexpr int kPc850 = 4;

// Paragraph alignments, set by "ql", "qr", "qc" and "qj".
inline constexpr int kAlignLeft = 0;
inline constexpr int kAlignRight = 1;
inline constexpr int kAlignCentre = 2;
inline constexpr int kAlignJustified = 3;

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

class GenericConverter : public Converter {
public:
    // Font names longer than this are cut.
    static constexpr std::size_t kLongestFontName = 255;

    GenericConverter() = default;

    // One whole conversion into the output text: resets `reader`, reads
    // `source` into a word tree and converts it with `personality`. On a
    // failure (no token in the input: "ParseStream error"; groups nested
    // too deep; an unusable character set or personality) the output is
    // empty and the status carries the message, with the code
    // rtf::Exception::kCode.
    [[nodiscard]] qp::Status convertFrom(Parser &reader, ByteSource &source, const OutputPersonality &personality,
                                         bool skipInformation);

    // Appends the document `top` (the top list of a word tree) to the
    // output. Throws rtf::Exception.
    void convert(const Word *top, const OutputPersonality &personality, bool skipInformation);

    const std::string &output() const { return output_; }
    // The personality of the conversion under way.
    const OutputPersonality &personality() const { return *personality_; }
    // Only the hyperlink base of the document information is written.
    bool skipsInformation() const { return skipInformation_; }

    // The operations the control-word handlers build on.

    // Appends `text`; a null or empty text appends nothing.
    void appendText(const char *text);
    void appendText(std::string_view text) { output_.append(text); }
    // Appends a text taken from the document (a font name, a text of the
    // document information) through the personality's documentText writer.
    void appendDocumentText(std::string_view text);
    // Appends a hyperlink's target through the personality's
    // hyperlinkTarget writer.
    void appendHyperlinkTarget(std::string_view target);
    // Appends `format` with its placeholder filled with `value`; a null or
    // empty format, or an empty result, appends nothing.
    void appendFormatted(const char *format, std::string_view value);

    // With a current level: starts the body, opens a table cell when a
    // table is due, adds the attribute to the level and writes its opening.
    void pushAttribute(AttributeKind kind, std::string value);
    // Closes the newest attribute of `kind` in the current level; when
    // attributes stand above it, they stay open and only its closing is
    // written. Nothing when the level has none.
    void closeAttribute(AttributeKind kind);
    // Closes every attribute of `kind` in `level`, oldest first.
    void closeKindInLevel(AttributeLevel &level, AttributeKind kind);
    // Closes every attribute of the current level, newest first.
    void closeAll();
    // Writes the openings of the current level again, oldest first.
    void reopenAll();
    // Opens a level for a group; it inherits the attributes of the level
    // below and writes their openings again.
    void pushLevel();
    // The innermost level, or null outside any group.
    AttributeLevel *currentLevel() { return levels_.empty() ? nullptr : &levels_.back(); }

    // The output text of one character code under `characterSet`, or a
    // view with a null data pointer when the personality has none. Throws
    // rtf::Exception for a character set outside 1 to 4.
    std::string_view translateCharacter(int characterSet, int code);

    // Writes the opening or the closing of an attribute.
    void emit(bool open, AttributeKind kind, const std::string &value);

private:
    friend struct ControlWordHandlers;

    void walk(const Word *list);
    // Handles a control word of the list being walked; true ends the walk
    // of the list. `last` is its last piece.
    bool controlWord(std::string_view text, const Word &last, int &pendingAlignment, bool &paragraphOpen,
                     bool &cellSeen);
    void writeText(std::string_view text, int pendingAlignment, bool &paragraphOpen);
    void writeEscape(std::string_view digits);
    // A Unicode escape's code unit: a high surrogate waits for its low
    // one; a surrogate without its partner is the replacement character.
    void writeUnicodeUnit(unsigned unit, int pendingAlignment, bool &paragraphOpen);
    // The character reference of `point`, as a one-column character.
    void writeCharacterReference(unsigned point, int pendingAlignment, bool &paragraphOpen);
    // A high surrogate that no low one followed.
    void flushHighSurrogate(int pendingAlignment, bool &paragraphOpen);
    void writeUnknownCharacter(int code);
    void startBody();
    void ensureTableCell();
    void beginParagraph(int alignment);
    void endParagraph(int alignment);
    // The size step a font size uses when the personality has no point-size
    // format.
    const TextPair &sizeStep(int points) const;
    // Forgets what lives for one conversion.
    void endConversion();

    std::deque<AttributeLevel> levels_;
    const OutputPersonality *personality_ = nullptr;
    std::map<std::int16_t, std::string> fontTable_;
    std::vector<Colour> colourTable_;
    int tableDepth_ = 0;
    bool lastSpaceWasHard_ = false;
    int column_ = 0;
    bool inTable_ = false;
    bool rowOpen_ = false;
    bool cellOpen_ = false;
    bool rowEnded_ = false;
    bool cellEnded_ = false;
    int characterSet_ = kAnsi;
    std::uint16_t defaultLanguage_ = 0;
    std::uint16_t language_ = 0;
    bool bodyStarted_ = false;
    bool skipBlanks_ = false;
    bool skipInformation_ = false;
    bool caps_ = false;
    bool smallCaps_ = false;
    // The one-character text of a passed-through code.
    char passedThrough_ = 0;
    // Fallback characters after a Unicode escape ("\ucN", kept per group),
    // how many of them are still to be skipped, and a high surrogate
    // waiting for its low one (0 for none).
    int unicodeFallbackCount_ = 1;
    int fallbackToSkip_ = 0;
    unsigned pendingHighSurrogate_ = 0;
};

} // namespace rtf
