// Display-name conversion.
#include "engine/translation/display_name.h"

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "engine/translation/name_parts.h"
#include "engine/utilities/string_utils.h"

namespace qp::engine {

using qp::record::setText;
using qp::record::text;

namespace {

// The next word at or after `from` (blanks skipped); `from` moves past it.
std::string_view nextWord(std::string_view text, std::size_t &from) {
    // On "John  Smith" the first call returns "John" and leaves `from` at 4, the second skips both
    // blanks and returns "Smith". After the last word it returns an empty view with `from` at the
    // end, so further calls do no harm.
    std::size_t start = text.find_first_not_of(' ', from);
    if (start == std::string_view::npos) {
        from = text.size();
        return {};
    }
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos)
        end = text.size();
    from = end;
    return text.substr(start, end - start);
}

NameParts splitWorkName(std::string_view name) {
    NameParts parts;
    std::size_t at = 0;
    parts.first = std::string(nextWord(name, at));
    parts.last = std::string(nextWord(name, at));
    // Only a third word shows that the second was a middle name. "John Q Public Jr" then gives
    // middle "Q" and last "Public Jr"; the last name keeps its inner blanks and loses those at its
    // end.
    std::size_t third = name.find_first_not_of(' ', at);
    if (third != std::string_view::npos) {
        parts.middle = std::move(parts.last);
        std::string_view rest = name.substr(third);
        while (!rest.empty() && rest.back() == ' ')
            rest.remove_suffix(1);
        parts.last = std::string(rest);
    }
    putSurnameLast(parts);
    return parts;
}

std::string initial(const std::string &name) { return name.substr(0, 1); }

struct PatternValues {
    NameParts &parts; // the first name is cut by /DD
    std::string firstInitial, middleInitial, lastInitial;
    std::string postOffice; // /PO
    std::string hyphenated; // /HP
    std::string_view displayName;
};

// Copies the pattern and replaces its "/XX" codes from left to right. /DD and /NN act only on
// codes after them: with "Ann-Marie", "/DD/FN" gives "Ann" but "/FN/DD" gives "Ann-Marie". /UC and
// /LC are applied to the whole result at the end, wherever they stand.
std::string expandPattern(std::string_view pattern, PatternValues &v) {
    std::string result;
    bool upper = false, lower = false, dropAfterEmptyMiddle = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c != '/') {
            result += c;
            ++i;
            continue;
        }
        if (pattern.size() - i < 3) {
            // A "/" too near the end to start a code.
            result += pattern.substr(i, 2);
            break;
        }
        std::string code(pattern.substr(i + 1, 2));
        code = upperAscii(code);
        std::size_t next = i + 3;
        // After /NN an empty middle name or initial also swallows the character behind its code.
        // For "John Smith", "/NN/FN_/MI_/LN" gives "John_Smith" instead of "John__Smith". `next`
        // may then pass the end of the pattern, which simply ends the loop.
        auto middleValue = [&](const std::string &value) {
            if (value.empty() && dropAfterEmptyMiddle)
                ++next;
            else
                result += value;
        };
        if (code == "FN")
            result += v.parts.first;
        else if (code == "FI")
            result += v.firstInitial;
        else if (code == "MN")
            middleValue(v.parts.middle);
        else if (code == "MI")
            middleValue(v.middleInitial);
        else if (code == "LN")
            result += v.parts.last;
        else if (code == "LI")
            result += v.lastInitial;
        else if (code == "PO")
            result += v.postOffice;
        else if (code == "HP")
            result += v.hyphenated;
        else if (code == "CN")
            result += v.displayName;
        else if (code == "DD")
            v.parts.first = v.parts.first.substr(0, v.parts.first.find('-'));
        else if (code == "LC")
            lower = true;
        else if (code == "UC")
            upper = true;
        else if (code == "NN")
            dropAfterEmptyMiddle = true;
        else if (code == "NQ" || code == "CM") {
        } else {
            // No code: the "/" is a character of the address, and what
            // follows it is read as pattern again.
            result += '/';
            // Moves past the "/" alone instead of the three characters of a code, so a code that
            // starts right behind it is still found.
            next = i + 1;
        }
        i = next;
    }
    // Takes one dot from the first pair only, as an empty value between two dots leaves it:
    // "John..Smith" becomes "John.Smith".
    if (std::size_t dots = result.find(".."); dots != std::string::npos)
        result.erase(dots, 1);
    if (upper)
        result = upperAscii(result);
    // Runs after the upper-casing, so /LC wins when a pattern holds both.
    if (lower)
        result = lowerAscii(result);
    return result;
}

// Keeps the ASCII letters only and stops at ten: "Mary-Ann O'Neill" gives "MaryAnnONe".
std::string nickName(std::string_view displayName) {
    std::string nick;
    for (char c : displayName) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            nick += c;
        if (nick.size() == 10)
            break;
    }
    return nick;
}

} // namespace

NameConversion convertDisplayName(std::string_view displayName, std::string_view pattern, MessageRecord *record) {
    NameConversion out;
    std::string display = cutUtf8(displayName, kMaxDisplayName);
    // Compared exactly, case included. This path returns before names are split, so both name
    // results stay unset and the record is not touched.
    if (pattern == "/DN") {
        out.address = display;
        return out;
    }
    // Set to an empty text here because the cut near the end reads it unconditionally, also when
    // the display name is an address and no name is split.
    out.firstName = std::string();

    std::string hyphenated = display;
    for (char &c : hyphenated)
        if (c == '-')
            c = '.';
    // Drops the first word: "Ann Smith-Jones" gives "Smith.Jones" for /HP. A name of one word is
    // kept whole.
    if (std::size_t blank = hyphenated.find(' '); blank != std::string::npos) {
        std::size_t start = hyphenated.find_first_not_of(' ', blank);
        hyphenated = start == std::string::npos ? std::string() : hyphenated.substr(start);
    }

    // A record that already has an address keeps it when the pattern would build another. The
    // caller gets an empty first name and no address, and no field is written.
    if (record && pattern.find('@') != std::string_view::npos &&
        text(record->Fields.EmailAddress).find('@') != std::string_view::npos)
        return out;

    std::string_view work = display;
    std::string postOffice;
    std::size_t at = work.find(" at ");
    if (at == std::string_view::npos)
        at = work.find(" AT ");
    // "Ann Lee at Sales" splits into the name "Ann Lee" and the post office "Sales". The blanks on
    // both sides are part of the search, so "Pat" does not match.
    if (at != std::string_view::npos) {
        postOffice = std::string(work.substr(at + 4));
        work = work.substr(0, at);
    }

    NameParts parts;
    std::string address;
    if (work.find('@') != std::string_view::npos) {
        // An address already.
        address = removeBlanks(work);
    } else {
        parts = splitWorkName(work);
        // Copied before the pattern is expanded, so the returned first name is the full one, while
        // a /DD in the pattern shortens `parts.first` and with it the record's FirstName.
        out.firstName = parts.first;
        out.lastName = parts.last;
        if (pattern.empty() || equalsNoCase(pattern, "/NQ")) {
            // Uses the whole display name, including an " at " part that was taken off the working
            // name.
            address = display;
        } else {
            PatternValues values{
                parts,  initial(parts.first), initial(parts.middle), initial(parts.last), postOffice, hyphenated,
                display};
            address = expandPattern(pattern, values);
        }
    }
    address = cutUtf8(address, kMaxConvertedText);
    out.address = address;
    out.firstName = cutUtf8(*out.firstName, kMaxConvertedText);
    if (out.lastName)
        out.lastName = cutUtf8(*out.lastName, kMaxConvertedText);

    if (record) {
        ItemFields &f = record->Fields;
        // When the display name was itself an address, `parts` is still empty and these three name
        // fields are emptied.
        setText(f.FirstName, trimRight(parts.first));
        setText(f.LastName, trimRight(parts.last));
        setText(f.MiddleName, trimRight(parts.middle));
        setText(f.EmailAddress, address);
        setText(f.NickName, nickName(display));
    }
    return out;
}

} // namespace qp::engine
