/*
 * Turns the word tree of an RTF document into another format, taking that format's texts from an
 * OutputPersonality. convertFrom parses the input and turns exceptions into a status; convert sets
 * up the state of one document and hands the top list to walk, which recurses into groups, gives
 * control words to controlWord and plain runs to writeText. Body, table, row and cell are opened
 * late, by startBody and ensureTableCell, when something is about to go into them. levels_ is a
 * stack of open attributes, one level per group. personality_ is set from the start of convert
 * until endConversion, and the writing methods dereference it.
 */
#include "platform/rtf/generic_converter.h"

#include <algorithm>
#include <memory>

#include "base/ascii.h"
#include "base/utf8_encode.h"
#include "platform/rtf/control_word_table.h"
#include "platform/rtf/decimal_number.h"
#include "platform/rtf/rtf_exception.h"
#include "platform/rtf/unicode_escape.h"

namespace rtf {

namespace {

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// "\u" followed by a number: a Unicode escape (not "\ul" or "\uc1").
bool isUnicodeEscape(std::string_view text) {
    return text.size() > 2 && text[0] == '\\' && text[1] == 'u' &&
           (text[2] == '-' || (text[2] >= '0' && text[2] <= '9'));
}

// A string_view must not be built from a null pointer, so a missing table entry becomes an empty
// view, which callers detect with empty().
std::string_view textOrNull(const char *text) { return text ? std::string_view(text) : std::string_view(); }

// "%s" and "%d" take the value, "%%" is a percent sign; any other "%" stays.
std::string fillFormat(std::string_view format, std::string_view value) {
    std::string filled;
    filled.reserve(format.size() + value.size());
    // The extra ++at steps over the character after the percent sign: "%d%%" with "12" gives
    // "12%". The value is not scanned again, so a percent sign inside it stays as it is, and so
    // does one at the very end of the format.
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format[at] == '%' && at + 1 < format.size()) {
            char kind = format[at + 1];
            if (kind == 's' || kind == 'd') {
                filled += value;
                ++at;
                continue;
            }
            if (kind == '%') {
                filled += '%';
                ++at;
                continue;
            }
        }
        filled += format[at];
    }
    return filled;
}

const TextPair &alignmentTexts(const OutputPersonality &personality, int alignment) {
    // Static because a reference to it is returned. Left alignment gets this empty pair, so
    // callers need no special case for it.
    static const TextPair none;
    switch (alignment) {
    case kAlignRight: return personality.right;
    case kAlignCentre: return personality.centre;
    case kAlignJustified: return personality.justified;
    default: return none;
    }
}

} // namespace

qp::Status GenericConverter::convertFrom(Parser &reader, ByteSource &source, const OutputPersonality &personality,
                                         bool skipInformation) {
    // The conversion only appends, so the text of an earlier document has to go first.
    output_.clear();
    reader.reset();
    try {
        std::unique_ptr<Word> list = reader.parseList(source);
        if (!list)
            throw Exception("ParseStream error");
        convert(list.get(), personality, skipInformation);
        return qp::Status::success();
    } catch (const Exception &failure) {
        // The failure may come from the middle of a group: the partial text is dropped, and
        // endConversion runs here because convert was left before its own call to it.
        output_.clear();
        endConversion();
        return qp::Status::failure(failure.what(), failure.code());
    }
}

void GenericConverter::convert(const Word *top, const OutputPersonality &personality, bool skipInformation) {
    skipInformation_ = skipInformation;
    // Kept as a pointer, so the personality must outlive the conversion. It has to be set before
    // anything is written.
    personality_ = &personality;
    // The head stays open after this. Its closing and the body's opening are written by startBody,
    // so whatever is written before the first body content lands in the head.
    appendText(personality.document.opening);
    appendText(personality.head.opening);
    bodyStarted_ = false;
    // Until startBody clears this, walk drops words that are a single blank, so that blanks
    // between the head's groups do not start the body.
    skipBlanks_ = true;
    inTable_ = rowOpen_ = cellOpen_ = rowEnded_ = false;
    caps_ = false;
    // Table and small-caps state belong to one document as well: left over,
    // they would open a table or change letters in the next one.
    tableDepth_ = 0;
    cellEnded_ = false;
    smallCaps_ = false;
    unicodeFallbackCount_ = 1;
    fallbackToSkip_ = 0;
    pendingHighSurrogate_ = 0;
    walk(top);
    if (currentLevel())
        closeAll();
    appendText(personality.body.closing);
    appendText(personality.document.closing);
    endConversion();
}

void GenericConverter::endConversion() {
    // After a failure the levels of the groups that were not finished are still here; left over,
    // their attributes would be inherited by the next document's first group.
    levels_.clear();
    lastSpaceWasHard_ = false;
    colourTable_.clear();
    fontTable_.clear();
    skipInformation_ = false;
    personality_ = nullptr;
    fallbackToSkip_ = 0;
    pendingHighSurrogate_ = 0;
}

void GenericConverter::appendText(const char *text) {
    if (text)
        output_.append(text);
}

void GenericConverter::appendDocumentText(std::string_view text) {
    // The writer gets the output string itself and appends to it. Without a writer the text goes
    // in unchanged, so escaping for the format is the writer's task.
    if (personality_->documentText)
        personality_->documentText(output_, text);
    else
        output_.append(text);
}

void GenericConverter::appendHyperlinkTarget(std::string_view target) {
    if (personality_->hyperlinkTarget)
        personality_->hyperlinkTarget(output_, target);
    else
        output_.append(target);
}

void GenericConverter::appendFormatted(const char *format, std::string_view value) {
    if (!format || !*format)
        return;
    output_ += fillFormat(format, value);
}

void GenericConverter::startBody() {
    // Callers may call this before every piece of body output; the flag lets the head's closing
    // and the body's opening through once per document.
    if (bodyStarted_)
        return;
    appendText(personality_->head.closing);
    appendText(personality_->body.opening);
    bodyStarted_ = true;
    skipBlanks_ = false;
}

void GenericConverter::ensureTableCell() {
    // Takes at most two rounds. With tableDepth_ at 1 and no table open, the first writes the
    // table's opening and clears the row and cell flags; the second then writes the row's and the
    // cell's opening. With the cell already open it writes nothing.
    for (;;) {
        if (!inTable_) {
            if (tableDepth_ < 1)
                return;
            inTable_ = true;
            rowOpen_ = cellOpen_ = rowEnded_ = cellEnded_ = false;
            appendText(personality_->table.opening);
            continue;
        }
        if (!rowOpen_) {
            appendText(personality_->row.opening);
            rowOpen_ = true;
            cellOpen_ = rowEnded_ = false;
        }
        if (!cellOpen_) {
            appendText(personality_->cell.opening);
            // The attributes of the level are written again inside the new cell, so that its text
            // carries them.
            reopenAll();
            cellOpen_ = true;
            cellEnded_ = false;
        }
        return;
    }
}

void GenericConverter::beginParagraph(int alignment) {
    // Left is the default and has no markup, so it does not start the body either.
    if (alignment == kAlignLeft)
        return;
    startBody();
    appendText(alignmentTexts(*personality_, alignment).opening);
}

void GenericConverter::endParagraph(int alignment) { appendText(alignmentTexts(*personality_, alignment).closing); }

void GenericConverter::pushAttribute(AttributeKind kind, std::string value) {
    if (!currentLevel())
        return;
    startBody();
    ensureTableCell();
    // The attribute joins the level after the cell is open: opening a cell writes the level's
    // attributes again, and one added earlier would be written twice.
    AttributeLevel &level = *currentLevel();
    level.push_back(TextAttribute{kind, std::move(value)});
    // Reads the value back from the level, since the parameter has been moved from.
    emit(true, kind, level.back().value);
}

void GenericConverter::closeAttribute(AttributeKind kind) {
    AttributeLevel *level = currentLevel();
    if (!level)
        return;
    for (auto it = level->rbegin(); it != level->rend(); ++it) {
        if (it->kind != kind)
            continue;
        emit(false, kind, it->value);
        // The base of a reverse iterator is the element after the one it points to, so the
        // iterator is advanced by one first to erase the attribute just closed.
        level->erase(std::next(it).base());
        return;
    }
}

void GenericConverter::closeKindInLevel(AttributeLevel &level, AttributeKind kind) {
    for (auto it = level.begin(); it != level.end();) {
        if (it->kind != kind) {
            ++it;
            continue;
        }
        emit(false, kind, it->value);
        // erase returns the element that follows, so this branch must not advance the iterator
        // itself.
        it = level.erase(it);
    }
}

void GenericConverter::closeAll() {
    AttributeLevel *level = currentLevel();
    if (!level)
        return;
    while (!level->empty()) {
        // Taken out of the level before its closing is written. The level ends empty, so a second
        // closeAll or a reopenAll on it writes nothing.
        TextAttribute newest = std::move(level->back());
        level->pop_back();
        emit(false, newest.kind, newest.value);
    }
}

void GenericConverter::reopenAll() {
    AttributeLevel *level = currentLevel();
    if (!level)
        return;
    for (const TextAttribute &attribute : *level)
        emit(true, attribute.kind, attribute.value);
}

void GenericConverter::pushLevel() {
    if (levels_.empty()) {
        levels_.emplace_back();
        return;
    }
    // A copy, so that the group can add and close attributes without changing the level of the
    // group around it, which is in force again once this one is popped.
    levels_.push_back(levels_.back());
    reopenAll();
}

std::string_view GenericConverter::translateCharacter(int characterSet, int code) {
    const OutputPersonality &personality = *personality_;
    // These codes go through the ASCII table whatever the character set; the set matters for the
    // codes outside this range.
    if (code >= 32 && code <= 127) {
        // column_ already counts the run being written. A first run of " " makes it 1, so that
        // blank becomes a hard space; blanks directly after a hard one become hard too, until
        // another printable character clears the flag.
        if (code == 32 && (lastSpaceWasHard_ || column_ <= 1)) {
            lastSpaceWasHard_ = true;
            return textOrNull(personality.hardSpace);
        }
        lastSpaceWasHard_ = false;
        return textOrNull(personality.ascii.find(code));
    }
    switch (characterSet) {
    case kAnsi:
        // For the language in force the personality may list codes that are written as the byte
        // itself instead of the table's text.
        if (personality.ansi.covers(code) && language_ != 0) {
            auto list = personality.passThrough.find(language_);
            if (list != personality.passThrough.end()) {
                for (std::uint8_t passed : list->second) {
                    if (passed == code) {
                        // Stored in a member because the returned view points at it. The view
                        // holds until the next code passed through, so it must be appended at
                        // once.
                        passedThrough_ = static_cast<char>(code);
                        return std::string_view(&passedThrough_, 1);
                    }
                }
            }
        }
        return textOrNull(personality.ansi.find(code));
    case kMacintosh: return textOrNull(personality.mac.find(code));
    case kPc: return textOrNull(personality.pc.find(code));
    case kPc850: return textOrNull(personality.pc850.find(code));
    default: throw Exception("invalid character set value, cannot translate character");
    }
}

const TextPair &GenericConverter::sizeStep(int points) const {
    const std::array<TextPair, 8> &steps = personality_->sizeSteps;
    // For 11 points the step is 3, for 24 it is 6. Steps count from 1 and the array from 0, hence
    // the "step - 1" below; a step without an opening text counts as not offered.
    int chosen = points < 9     ? 1
                 : points <= 10 ? 2
                 : points <= 12 ? 3
                 : points <= 15 ? 4
                 : points <= 20 ? 5
                 : points <= 29 ? 6
                 : points <= 41 ? 7
                                : 8;
    // Larger steps first, step 8 only for the largest sizes; then the
    // small steps from the smallest.
    int highest = points >= 41 ? 8 : 7;
    // For 24 points this tries steps 6 and 7, and the next loop then tries 1 to 5.
    for (int step = chosen; step <= highest; ++step)
        if (steps[static_cast<std::size_t>(step - 1)].opening)
            return steps[static_cast<std::size_t>(step - 1)];
    for (int step = 1; step <= 5; ++step)
        if (steps[static_cast<std::size_t>(step - 1)].opening)
            return steps[static_cast<std::size_t>(step - 1)];
    throw Exception("output personality lacks sufficient font size change capability");
}

void GenericConverter::emit(bool open, AttributeKind kind, const std::string &value) {
    // Writes texts or switches flags but leaves levels_ alone; adding and removing the attribute
    // is up to the caller.
    const OutputPersonality &personality = *personality_;
    auto plain = [&](const TextPair &texts) { appendText(open ? texts.opening : texts.closing); };
    // The value goes into the opening alone; the closing is a fixed text.
    auto formatted = [&](const TextPair &texts) {
        if (open)
            appendFormatted(texts.opening, value);
        else
            appendText(texts.closing);
    };
    switch (kind) {
    case AttributeKind::Bold: return plain(personality.bold);
    case AttributeKind::Italic: return plain(personality.italic);
    case AttributeKind::Superscript: return plain(personality.superscript);
    case AttributeKind::Subscript: return plain(personality.subscript);
    case AttributeKind::Strike: return plain(personality.strike);
    case AttributeKind::DoubleStrike: return plain(personality.doubleStrike);
    case AttributeKind::Shadow: return plain(personality.shadow);
    case AttributeKind::Outline: return plain(personality.outline);
    case AttributeKind::Emboss: return plain(personality.emboss);
    case AttributeKind::Engrave: return plain(personality.engrave);
    // These kinds share one pair of texts but stay distinct in the level, so closing one kind does
    // not end another.
    case AttributeKind::Underline:
    case AttributeKind::UnderlineWord:
    case AttributeKind::UnderlineThick:
    case AttributeKind::UnderlineWave:
    case AttributeKind::UnderlineDouble:
    case AttributeKind::UnderlineDash:
    case AttributeKind::UnderlineDashDot:
    case AttributeKind::UnderlineDashDotDot: return plain(personality.underline);
    case AttributeKind::UnderlineDotted: return plain(personality.dottedUnderline);
    case AttributeKind::FontFace:
        // A face name comes from the document's font table.
        if (open && personality.documentText) {
            // The name passes through the document-text writer before it is put into the format,
            // so characters special to the output are handled there. The closing carries no name
            // and needs no such step.
            std::string name;
            personality.documentText(name, value);
            return appendFormatted(personality.fontFaceFormat.opening, name);
        }
        return formatted(personality.fontFaceFormat);
    case AttributeKind::ForeColor: return formatted(personality.foreColourFormat);
    case AttributeKind::BackColor: return formatted(personality.backColourFormat);
    case AttributeKind::LetterSpacing: return formatted(personality.letterSpacingFormat);
    case AttributeKind::FontSize:
        if (personality.pointSizeFormat.opening)
            return formatted(personality.pointSizeFormat);
        // Opening and closing both derive the step from the stored value, so they use the same
        // pair.
        return plain(sizeStep(readDecimal(value)));
    case AttributeKind::Caps:
        // Writes nothing; writeText reads the flag and changes the letters.
        if (personality.caseConversion)
            caps_ = open;
        return;
    case AttributeKind::SmallCaps:
        // Either writeText imitates small caps with capitals and the "small" texts, or the
        // personality has markup of its own for them.
        if (personality.smallCapsConversion)
            smallCaps_ = open;
        else
            plain(personality.smallCaps);
        return;
    }
}

void GenericConverter::walk(const Word *list) {
    // These belong to one list. A nested group starts again with left alignment and no open
    // paragraph.
    int pendingAlignment = kAlignLeft;
    bool paragraphOpen = false;
    bool cellSeen = false;

    // A table starts with the first group walked inside it and ends with
    // the first group walked after it.
    if (tableDepth_ != 0 && !inTable_) {
        inTable_ = true;
        rowOpen_ = cellOpen_ = rowEnded_ = cellEnded_ = false;
        pushLevel();
        startBody();
        appendText(personality_->table.opening);
    } else if (tableDepth_ == 0 && inTable_) {
        // cellEnded_ and rowEnded_ tell which closings "\cell" and "\row" have already written, so
        // that they are not written twice.
        if (!cellEnded_) {
            closeAll();
            appendText(personality_->cell.closing);
        }
        if (!rowEnded_)
            appendText(personality_->row.closing);
        appendText(personality_->table.closing);
        inTable_ = cellEnded_ = false;
    }

    pushLevel();
    // "\ucN" holds for the group and the groups inside it; the fallback of
    // an escape never reaches into another group.
    const int outerFallbackCount = unicodeFallbackCount_;
    fallbackToSkip_ = 0;
    for (const Word *word = list; word; word = word->next.get()) {
        if (word->isGroup()) {
            // A group ends the wait for a low surrogate. The replacement character must be written
            // before the group's own output to keep the order of the text.
            flushHighSurrogate(pendingAlignment, paragraphOpen);
            fallbackToSkip_ = 0;
            // Opened before the recursion, so that the alignment's markup encloses what the nested
            // group writes.
            if (!paragraphOpen) {
                beginParagraph(pendingAlignment);
                paragraphOpen = true;
            }
            if (word->children)
                walk(word->children.get());
            continue;
        }
        if (skipBlanks_ && word->text == " ")
            continue;
        // A run cut into pieces by the reader is handled as one word.
        const Word *last = word;
        std::string text = joinedText(*word, last);
        // The loop goes on after the last joined piece; without this the pieces would be written a
        // second time.
        word = last;
        // With a count of 1, the run "?abc" after an escape loses its "?" and "abc" is written.
        // With a count of 3, the run "ab" vanishes whole and 1 is left for the next word. The
        // count is lowered before the erase because it still looks at text[0].
        if (fallbackToSkip_ > 0) {
            // A control word or escape counts as one character.
            const std::size_t skipped =
                text[0] == '\\' ? text.size() : std::min(text.size(), static_cast<std::size_t>(fallbackToSkip_));
            fallbackToSkip_ -= text[0] == '\\' ? 1 : static_cast<int>(skipped);
            text.erase(0, skipped);
            if (text.empty())
                continue;
        }
        if (pendingHighSurrogate_ && !isUnicodeEscape(text))
            flushHighSurrogate(pendingAlignment, paragraphOpen);
        if (text[0] == '\\') {
            // A true result ends this list early; the closing steps after the loop still run.
            if (controlWord(text, *last, pendingAlignment, paragraphOpen, cellSeen))
                break;
            continue;
        }
        writeText(text, pendingAlignment, paragraphOpen);
    }

    flushHighSurrogate(pendingAlignment, paragraphOpen);
    fallbackToSkip_ = 0;
    unicodeFallbackCount_ = outerFallbackCount;
    if (cellSeen)
        currentLevel()->clear();
    else
        closeAll();
    if (paragraphOpen)
        endParagraph(pendingAlignment);

    closeAll();
    levels_.pop_back();
    // Closing the group's attributes may have cleared caps_ and smallCaps_; writing the outer
    // level's openings sets them again where that level has them.
    reopenAll();
}

bool GenericConverter::controlWord(std::string_view text, const Word &last, int &pendingAlignment, bool &paragraphOpen,
                                   bool &cellSeen) {
    std::string_view name = text.substr(1);
    // Recorded here and written when the next paragraph opens, by text, a character reference or a
    // nested group.
    if (name == "ql" || name == "qr" || name == "qj" || name == "qc") {
        pendingAlignment = name == "ql"   ? kAlignLeft
                           : name == "qr" ? kAlignRight
                           : name == "qj" ? kAlignJustified
                                          : kAlignCentre;
        return false;
    }
    if (name == "pard") {
        if (tableDepth_ != 0)
            --tableDepth_;
        // Ends the table at once when its last row is complete. If a paragraph is still open, the
        // table is left for the next group walked at depth 0 to close.
        if (inTable_ && rowEnded_ && tableDepth_ == 0 && !paragraphOpen) {
            appendText(personality_->table.closing);
            inTable_ = false;
        }
        endParagraph(pendingAlignment);
        pendingAlignment = kAlignLeft;
        paragraphOpen = false;
        return false;
    }
    if (name == "cell") {
        cellSeen = true;
        // No text has opened this cell, so it is empty: it gets its opening and a hard space, to
        // have some content.
        if (!cellOpen_) {
            appendText(personality_->cell.opening);
            reopenAll();
            appendText(personality_->hardSpace);
        }
        // Attributes close before the cell does, so that their markup stays inside it. This also
        // empties the level.
        closeAll();
        appendText(personality_->cell.closing);
        cellOpen_ = false;
        cellEnded_ = true;
        return false;
    }
    if (name == "row") {
        if (inTable_) {
            appendText(personality_->row.closing);
            rowOpen_ = false;
            // Tells "\pard" and walk that the row's closing is already written.
            rowEnded_ = true;
        }
        --tableDepth_;
        paragraphOpen = false;
        return false;
    }
    // Must come before the split into name and parameter, which would take the hexadecimal digits
    // of "\'41" for a decimal parameter.
    if (!name.empty() && name[0] == '\'') {
        writeEscape(name.substr(1));
        return false;
    }
    if (isUnicodeEscape(text)) {
        // Without a Unicode format the escape is dropped and no skip is set, so the fallback
        // characters after it are written in its place. This test comes first even when the
        // personality asks for UTF-8.
        if (!personality_->unicodeFormat)
            return false;
        writeUnicodeUnit(unicodeEscapeUnit(readDecimal(name.substr(1))), pendingAlignment, paragraphOpen);
        fallbackToSkip_ = unicodeFallbackCount_;
        return false;
    }
    // "fs24" splits into "fs" and 24, "li-360" into "li" and -360. Without a digit or minus sign
    // the whole name is looked up and the parameter is 0.
    std::size_t split = name.find_first_of("-0123456789");
    bool hasParameter = split != std::string_view::npos;
    std::int16_t parameter = hasParameter ? lowSixteenBits(readDecimal(name.substr(split))) : 0;
    if (name.substr(0, split) == "uc") {
        // A negative count is taken as 0, which means no fallback to skip.
        unicodeFallbackCount_ = parameter > 0 ? parameter : 0;
        return false;
    }
    return dispatchControlWord(*this, name.substr(0, split), last, hasParameter, parameter) == DispatchResult::EndList;
}

void GenericConverter::writeUnknownCharacter(int code) {
    static const char kHexDigits[] = "0123456789abcdef";
    if (!personality_->comment.opening)
        return; // a format without comments has no place for the note
    appendText(personality_->comment.opening);
    appendText("char 0x");
    // Two digits, high half first: code 157 is written as "9d". Codes come from single bytes, so
    // two are enough.
    output_ += kHexDigits[(code >> 4) & 15];
    output_ += kHexDigits[code & 15];
    appendText(personality_->comment.closing);
}

void GenericConverter::writeEscape(std::string_view digits) {
    // The two characters after the quote, read as hexadecimal up to the
    // first that is not a digit (a truncated or malformed escape counts
    // what digits it has).
    int code = 0;
    // "e9" gives 14 * 16 + 9 = 233, "4g" stops after the first digit and gives 4, and no digit at
    // all gives 0.
    for (std::size_t i = 0; i < digits.size() && i < 2; ++i) {
        int value = qp::hexDigitValue(digits[i]);
        if (value < 0)
            break;
        code = code * 16 + value;
    }
    std::string_view translated = translateCharacter(characterSet_, code);
    if (translated.empty()) {
        writeUnknownCharacter(code);
        return;
    }
    appendText(personality_->characterAffix.opening);
    appendText(translated);
    appendText(personality_->characterAffix.closing);
}

void GenericConverter::writeUnicodeUnit(unsigned unit, int pendingAlignment, bool &paragraphOpen) {
    if (pendingHighSurrogate_ && isLowSurrogate(unit)) {
        const unsigned high = pendingHighSurrogate_;
        pendingHighSurrogate_ = 0;
        writeCharacterReference(joinSurrogates(high, unit), pendingAlignment, paragraphOpen);
        return;
    }
    // A high surrogate followed by anything but a low one is written as the replacement character
    // first. If the new unit is high as well, it then waits in its turn.
    flushHighSurrogate(pendingAlignment, paragraphOpen);
    if (isHighSurrogate(unit))
        pendingHighSurrogate_ = unit;
    else
        writeCharacterReference(isLowSurrogate(unit) ? kReplacementCharacter : unit, pendingAlignment, paragraphOpen);
}

void GenericConverter::flushHighSurrogate(int pendingAlignment, bool &paragraphOpen) {
    if (!pendingHighSurrogate_)
        return;
    pendingHighSurrogate_ = 0;
    writeCharacterReference(kReplacementCharacter, pendingAlignment, paragraphOpen);
}

void GenericConverter::writeCharacterReference(unsigned point, int pendingAlignment, bool &paragraphOpen) {
    // The order matters: body, then cell, then paragraph, so that the alignment's opening lands
    // inside the cell.
    startBody();
    ensureTableCell();
    if (!paragraphOpen) {
        beginParagraph(pendingAlignment);
        paragraphOpen = true;
    }
    column_ += 1;
    lastSpaceWasHard_ = false;
    if (personality_->unicodeAsUtf8)
        qp::appendUtf8(point, output_);
    else
        appendFormatted(personality_->unicodeFormat, std::to_string(point));
}

void GenericConverter::writeText(std::string_view text, int pendingAlignment, bool &paragraphOpen) {
    startBody();
    ensureTableCell();
    if (!paragraphOpen) {
        beginParagraph(pendingAlignment);
        paragraphOpen = true;
    }
    // Counted in bytes and before the characters are translated, since translateCharacter reads
    // column_ to decide on hard spaces.
    column_ += static_cast<int>(text.size());
    appendText(personality_->characterAffix.opening);
    bool lowerRun = false;
    if (smallCaps_) {
        // Reads the first character, so the text must not be empty here.
        lowerRun = isLowerLetter(text[0]);
        if (lowerRun)
            appendText(personality_->small.opening);
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both modes write capitals. Small caps take the case from the original text, not from c:
        // "aBc" becomes "A" in the small texts, a plain "B", then "C" in the small texts.
        if (caps_ || smallCaps_)
            c = qp::upperAscii(c);
        int code = static_cast<unsigned char>(c);
        // Codes below 32 match neither branch and are left out.
        if (code >= 32 && code <= 127) {
            appendText(translateCharacter(characterSet_, code));
        } else if (code >= 128) {
            // 8-bit text written without escapes reads as the escape of the
            // same byte would.
            std::string_view translated = translateCharacter(characterSet_, code);
            if (translated.empty())
                writeUnknownCharacter(code);
            else
                appendText(translated);
        }
        if (smallCaps_) {
            // At the last character this is false, which closes a small run still open, so none
            // reaches past the text.
            bool nextLower = i + 1 < text.size() && isLowerLetter(text[i + 1]);
            if (!nextLower && lowerRun) {
                appendText(personality_->small.closing);
                lowerRun = false;
            } else if (nextLower && !lowerRun) {
                appendText(personality_->small.opening);
                lowerRun = true;
            }
        }
    }
    appendText(personality_->characterAffix.closing);
}

} // namespace rtf
