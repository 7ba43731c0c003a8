/*
 * Writes the items of a document-information group through the converter. writeDocumentInformation
 * hands the first word of each inner group to writeItem, which picks the form by that word: title,
 * keywords and author have openings and closings of their own, the rest become comments. The
 * reader may cut a long word into pieces, so names and values are joined before they are compared
 * or written, and the last piece marks where the content begins.
 */
#include "platform/rtf/document_information.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/rtf/decimal_number.h"
#include "platform/rtf/generic_converter.h"

namespace rtf {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The words of an item after `first` (the last piece of its first word), with each run the reader cut into
// pieces joined again: `visit(text)` for every one that is not a control
// word (space words included, groups give an empty text).
template <typename Visit>
void forEachContentText(const Word &first, Visit visit) {
    // joinedText moves `last` to the final piece of the run. The loop goes on from there;
    // otherwise the later pieces would be visited a second time.
    for (const Word *word = first.next.get(); word; word = word->next.get()) {
        const Word *last = word;
        std::string text = joinedText(*word, last);
        word = last;
        if (!text.empty() && text[0] == '\\')
            continue;
        visit(text);
    }
}

// `first` is the last piece of the item's first word.
void writeContent(GenericConverter &converter, const Word &first) {
    forEachContentText(first, [&](const std::string &text) { converter.appendDocumentText(text); });
}

// The label is fixed text of this program while the value comes from the document, which is why
// they go through different append calls.
void writeComment(GenericConverter &converter, std::string_view label, std::string_view value) {
    converter.appendText(converter.personality().comment.opening);
    converter.appendText(label);
    converter.appendDocumentText(value);
    converter.appendText(converter.personality().comment.closing);
}

// "{\creatim\yr2004\mo1\dy5\hr10\min20}": "5 January 2004 10:20 ". The
// date part needs a day, a month from 1 to 12 and a year, the time part an
// hour and a minute other than 0.
std::string dateText(const Word &first) {
    static constexpr std::array<const char *, 12> kMonths = {"January",   "February", "March",    "April",
                                                             "May",       "June",     "July",     "August",
                                                             "September", "October",  "November", "December"};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    for (const Word *word = first.next.get(); word; word = word->next.get()) {
        std::string_view text = word->text;
        if (!word->isControl())
            continue;
        // Starts after the backslash and finds the first digit: in "\yr2004" it stops at 3, which
        // gives the name "yr" and the value 2004. A word without digits is passed over. A minus
        // sign would become part of the name, so "\yr-5" matches nothing.
        std::size_t digits = 1;
        while (digits < text.size() && !isDigit(text[digits]))
            ++digits;
        if (digits >= text.size())
            continue;
        std::string_view name = text.substr(1, digits - 1);
        int value = readDecimal(text.substr(digits));
        if (name == "yr")
            year = value;
        else if (name == "mo")
            month = value;
        else if (name == "dy")
            day = value;
        else if (name == "hr")
            hour = value;
        else if (name == "min")
            minute = value;
    }
    std::string text;
    // The month range also guards the index into kMonths, which has twelve entries counted from 0.
    if (year != 0 && day != 0 && month >= 1 && month <= 12)
        text +=
            std::to_string(day) + " " + kMonths[static_cast<std::size_t>(month - 1)] + " " + std::to_string(year) + " ";
    if (hour != 0 && minute != 0) {
        // Two ints of at most 11 characters, the colon, the blank and the closing NUL need 25
        // bytes, so 32 hold any values. An hour of 9 and a minute of 5 give "09:05 ".
        char time[32];
        std::snprintf(time, sizeof time, "%02d:%02d ", hour, minute);
        text += time;
    }
    return text;
}

// "\nofpages12": the characters after the name, when they start with a digit.
bool countItem(std::string_view item, std::string_view name, std::string_view &count) {
    // The digit test keeps a longer name with the same beginning from matching: "\nofcharsws12" is
    // not "\nofchars". The size is tested first so that the index stays inside the item. On false,
    // `count` is left unchanged.
    if (!item.starts_with(name) || item.size() <= name.size() || !isDigit(item[name.size()]))
        return false;
    count = item.substr(name.size());
    return true;
}

void writeItem(GenericConverter &converter, const Word &first) {
    const OutputPersonality &personality = converter.personality();
    const Word *last = &first;
    // `item` and later `count` are views into this string, so it must live until the end of the
    // function.
    const std::string itemText = joinedText(first, last);
    std::string_view item = itemText;
    // Handled before the skipsInformation test, because the hyperlink base is written even when
    // the other items are left out. Only the first run after the name is taken as the base.
    if (item == "\\hlinkbase") {
        std::string base;
        if (last->next)
            base = joinedText(*last->next, last);
        writeComment(converter, "hyperlink base: ", base.empty() ? std::string_view("(none)") : base);
        return;
    }
    if (converter.skipsInformation())
        return;
    std::string_view count;
    if (item == "\\title") {
        converter.appendText(personality.title.opening);
        writeContent(converter, *last);
        converter.appendText(personality.title.closing);
    } else if (item == "\\keywords") {
        converter.appendText(personality.keywords.opening);
        // A comma follows every visited text, the last one included: a single keyword "a" gives
        // "a,".
        forEachContentText(*last, [&](const std::string &text) {
            converter.appendDocumentText(text);
            converter.appendText(std::string_view(","));
        });
        converter.appendText(personality.keywords.closing);
    } else if (item == "\\author") {
        converter.appendText(personality.author.opening);
        writeContent(converter, *last);
        converter.appendText(personality.author.closing);
    } else if (item == "\\comment") {
        converter.appendText(personality.comment.opening);
        converter.appendText(std::string_view("comments: "));
        writeContent(converter, *last);
        converter.appendText(personality.comment.closing);
    } else if (countItem(item, "\\nofpages", count)) {
        writeComment(converter, "total pages: ", count);
    } else if (countItem(item, "\\nofwords", count)) {
        writeComment(converter, "total words: ", count);
    } else if (countItem(item, "\\nofchars", count)) {
        writeComment(converter, "total chars: ", count);
    } else if (item == "\\creatim") {
        // A date without usable parts gives an empty value, and the comment is still written with
        // its label alone.
        writeComment(converter, "creaton date: ", dateText(*last));
    } else if (item == "\\printim") {
        writeComment(converter, "last printed: ", dateText(*last));
    } else if (item == "\\buptim") {
        writeComment(converter, "last backup: ", dateText(*last));
    } else if (item == "\\revtim") {
        writeComment(converter, "revision date: ", dateText(*last));
    }
}

} // namespace

void writeDocumentInformation(GenericConverter &converter, const Word &position) {
    // Items are groups, so loose words in the list are passed over, and a group without children
    // has no first word to read.
    for (const Word *word = position.next.get(); word; word = word->next.get())
        if (word->isGroup() && word->children)
            writeItem(converter, *word->children);
}

} // namespace rtf
