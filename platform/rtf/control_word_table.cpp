/*
 * Ties RTF control words to functions that change the converter. dispatchControlWord looks a name
 * up and runs its handler, whose bool answer decides the walk: true ends the current list, false
 * goes on to the next word. Handlers work straight on the converter's state: they open and close
 * attributes, set the language and character set, append text and adjust column_, which tab reads.
 * The font and colour tables are filled by the handlers of their own groups, so those groups must
 * come before the words that refer to an entry by number.
 */
#include "platform/rtf/control_word_table.h"

#include <functional>
#include <map>
#include <string>

#include "platform/rtf/decimal_number.h"
#include "platform/rtf/document_information.h"
#include "platform/rtf/generic_converter.h"

namespace rtf {

using ControlWordHandler = bool (*)(GenericConverter &, const Word &position, bool hasParameter,
                                    std::int16_t parameter);
using ControlWordTable = std::map<std::string, ControlWordHandler, std::less<>>;

// The handlers, with the converter's inner state at hand. Each answers true
// when the rest of the group is to be skipped.
struct ControlWordHandlers {
    static const ControlWordTable &table();

    // For groups whose words must not reach the output: the true answer ends the walk of the list
    // before any following word is handled.
    static bool skipGroup(GenericConverter &, const Word &, bool, std::int16_t) { return true; }
    // Gives a name a place in the table without an effect, so that dispatch answers Continue for
    // it and not NotInTable.
    static bool nothing(GenericConverter &, const Word &, bool, std::int16_t) { return false; }

    // The set is a template argument because the table holds plain function pointers, which cannot
    // carry a value of their own. A later character-set word replaces the earlier one.
    template <int Set>
    static bool characterSet(GenericConverter &c, const Word &, bool, std::int16_t) {
        c.characterSet_ = Set;
        return false;
    }

    // With a parameter of 0 the attribute closes; otherwise another opens.
    template <AttributeKind Kind>
    static bool toggle(GenericConverter &c, const Word &, bool hasParameter, std::int16_t parameter) {
        // "\b" and "\b1" open bold, "\b0" closes it. The hasParameter test matters because only an
        // explicit 0 may close.
        if (hasParameter && parameter == 0)
            c.closeAttribute(Kind);
        else
            c.pushAttribute(Kind, std::string());
        return false;
    }

    // For words that only open an attribute: the parameter is ignored, so even a 0 opens another.
    // The underline kinds opened this way are closed by underlineNone.
    template <AttributeKind Kind>
    static bool push(GenericConverter &c, const Word &, bool, std::int16_t) {
        c.pushAttribute(Kind, std::string());
        return false;
    }

    // One word ends both positions, since the document does not say which of the two is open.
    static bool noSuperSub(GenericConverter &c, const Word &, bool, std::int16_t) {
        c.closeAttribute(AttributeKind::Superscript);
        c.closeAttribute(AttributeKind::Subscript);
        return false;
    }

    static bool underlineNone(GenericConverter &c, const Word &, bool, std::int16_t) {
        // Works on the innermost level only. Without a level there is nothing to close, and the
        // pointer must not be followed.
        AttributeLevel *level = c.currentLevel();
        if (!level)
            return false;
        for (AttributeKind kind :
             {AttributeKind::Underline, AttributeKind::UnderlineDouble, AttributeKind::UnderlineDash,
              AttributeKind::UnderlineDashDot, AttributeKind::UnderlineDashDotDot, AttributeKind::UnderlineWord,
              AttributeKind::UnderlineWave, AttributeKind::UnderlineThick, AttributeKind::UnderlineDotted})
            c.closeKindInLevel(*level, kind);
        return false;
    }

    static bool underline(GenericConverter &c, const Word &position, bool hasParameter, std::int16_t parameter) {
        if (hasParameter && parameter == 0)
            return underlineNone(c, position, hasParameter, parameter);
        c.pushAttribute(AttributeKind::Underline, std::string());
        return false;
    }

    // Emboss and engrave keep their parameter as the value.
    template <AttributeKind Kind>
    static bool relief(GenericConverter &c, const Word &, bool hasParameter, std::int16_t parameter) {
        // "\embo0" closes, "\embo5" opens with the value "5", and a bare "\embo" opens with the
        // value "0".
        if (hasParameter && parameter == 0)
            c.closeAttribute(Kind);
        else
            c.pushAttribute(Kind, std::to_string(hasParameter ? parameter : 0));
        return false;
    }

    // The parameter is in quarter points.
    static bool letterSpacing(GenericConverter &c, const Word &, bool hasParameter, std::int16_t parameter) {
        // Without a parameter there is no width to set, so the word changes nothing.
        if (!hasParameter)
            return false;
        // Zero is tested before the division, so only an exact 0 closes. Integer division cuts
        // toward zero: 10 gives "2", -6 gives "-1", and 3 still opens an attribute, with the value
        // "0".
        if (parameter == 0)
            c.closeAttribute(AttributeKind::LetterSpacing);
        else
            c.pushAttribute(AttributeKind::LetterSpacing, std::to_string(parameter / 4));
        return false;
    }

    // The parameter is in half points.
    static bool fontSize(GenericConverter &c, const Word &, bool hasParameter, std::int16_t parameter) {
        // 24 gives "12"; an odd size loses its half point, so 25 gives "12" as well. A bare "\fs"
        // is ignored.
        if (hasParameter)
            c.pushAttribute(AttributeKind::FontSize, std::to_string(parameter / 2));
        return false;
    }

    static bool font(GenericConverter &c, const Word &, bool hasParameter, std::int16_t parameter) {
        if (!hasParameter)
            return false;
        // fontTable stores its keys cut to sixteen signed bits, the same type as the parameter
        // here, so large numbers still meet: font 40000 is -25536 on both sides. A number the font
        // table did not name leaves the current face as it is.
        auto found = c.fontTable_.find(parameter);
        if (found != c.fontTable_.end())
            c.pushAttribute(AttributeKind::FontFace, found->second);
        return false;
    }

    // The font families name faces of their kind.
    static bool fontFamily(GenericConverter &c, const char *faces) {
        // The face list is fixed by the control word itself, so the document's font table plays no
        // part.
        c.pushAttribute(AttributeKind::FontFace, faces);
        return false;
    }

    // A colour by its number in the colour table; a number outside the
    // table, negative ones included, names no colour.
    template <AttributeKind Kind>
    static bool colour(GenericConverter &c, const Word &, bool hasParameter, std::int16_t parameter) {
        // The sign is tested before the cast, because a negative number cast to std::size_t would
        // become a huge index. An empty colour table rejects every number.
        if (!hasParameter || parameter < 0 || static_cast<std::size_t>(parameter) >= c.colourTable_.size())
            return false;
        static const char kHexDigits[] = "0123456789abcdef";
        const Colour &entry = c.colourTable_[static_cast<std::size_t>(parameter)];
        std::string value = "#";
        // Each part becomes two lower-case hex digits, high half first: 200 is 12 * 16 + 8 and
        // gives "c8". Red 255 with green and blue 0 gives "#ff0000".
        for (std::uint8_t part : {entry.red, entry.green, entry.blue}) {
            value += kHexDigits[part >> 4];
            value += kHexDigits[part & 15];
        }
        c.pushAttribute(Kind, std::move(value));
        return false;
    }

    // Goes back to the document's defaults: the language last set by "\deflang" and no open
    // attributes.
    static bool plain(GenericConverter &c, const Word &, bool, std::int16_t) {
        c.language_ = c.defaultLanguage_;
        c.closeAll();
        return false;
    }

    // Sets the current language as well, so text before the first "\lang" already has the default.
    // The cast to unsigned restores identifiers above 32767, which arrive as negative parameters:
    // -1024 becomes 64512.
    static bool defaultLanguage(GenericConverter &c, const Word &, bool hasParameter, std::int16_t parameter) {
        if (hasParameter)
            c.defaultLanguage_ = c.language_ = static_cast<std::uint16_t>(parameter);
        return false;
    }

    // Changes only the current language; defaultLanguage_ stays as it was, so that plain can
    // return to it.
    static bool language(GenericConverter &c, const Word &, bool hasParameter, std::int16_t parameter) {
        if (hasParameter)
            c.language_ = static_cast<std::uint16_t>(parameter);
        return false;
    }

    static bool lineBreak(GenericConverter &c, const Word &, bool, std::int16_t) {
        c.appendText(c.personality_->lineBreak);
        // The next tab counts its columns from the start of the new line.
        c.column_ = 0;
        return false;
    }

    // A new page also starts a new line, so the column goes back to 0 as it does in lineBreak.
    static bool pageBreak(GenericConverter &c, const Word &, bool, std::int16_t) {
        c.appendText(c.personality_->pageBreak);
        c.column_ = 0;
        return false;
    }

    static bool section(GenericConverter &c, const Word &, bool, std::int16_t) {
        c.appendText(c.personality_->sectionText);
        return false;
    }

    // The personality's tab text, or hard spaces up to the next multiple of
    // eight columns, then a line feed.
    static bool tab(GenericConverter &c, const Word &, bool, std::int16_t) {
        // A null tab text means the personality has none and the spaces below take its place. A
        // tab text counts as one column, whatever its length.
        if (c.personality_->tab) {
            c.appendText(c.personality_->tab);
            c.column_ += 1;
            return false;
        }
        // From 1 to 8 spaces, never 0: column 5 needs 3 to reach 8, and column 8 needs 8 to reach
        // 16.
        int spaces = 8 - c.column_ % 8;
        c.column_ += spaces;
        for (int i = 0; i < spaces; ++i)
            c.appendText(c.personality_->hardSpace);
        c.appendText(std::string_view("\n"));
        return false;
    }

    // A character of the personality's own, one column wide.
    template <const char *OutputPersonality::*Text>
    static bool special(GenericConverter &c, const Word &, bool, std::int16_t) {
        // Text is a pointer to a member, so one template serves every such character and the
        // personality decides at run time what is written. A null member writes nothing and leaves
        // the column alone.
        const char *text = c.personality_->*Text;
        if (text) {
            c.appendText(text);
            c.column_ += 1;
        }
        return false;
    }

    // The escaped braces and backslash stand for themselves.
    template <char Character>
    static bool literal(GenericConverter &c, const Word &, bool, std::int16_t) {
        // A template argument of type char has no address, so a variable is needed for the view to
        // point at; being static, it outlives the call.
        static const char text = Character;
        c.appendText(std::string_view(&text, 1));
        return false;
    }

    // The information items are written from here, then the true answer keeps the walk from
    // treating the same words as body text.
    static bool documentInformation(GenericConverter &c, const Word &position, bool, std::int16_t) {
        writeDocumentInformation(c, position);
        return true;
    }

    // Counts up at each "\intbl"; nothing in this table counts it down again.
    static bool inTable(GenericConverter &c, const Word &, bool, std::int16_t) {
        ++c.tableDepth_;
        return false;
    }

    // Entries: "\red", "\green" and "\blue" set a part, ";" ends an entry.
    static bool colourTable(GenericConverter &c, const Word &position, bool, std::int16_t) {
        // The parts live outside the loop because red, green, blue and the ";" are separate words
        // in the list.
        int red = 0, green = 0, blue = 0;
        for (const Word *word = position.next.get(); word; word = word->next.get()) {
            std::string_view text = word->text;
            if (text.starts_with("\\red"))
                red = readDecimal(text.substr(4));
            else if (text.starts_with("\\green"))
                green = readDecimal(text.substr(6));
            else if (text.starts_with("\\blue"))
                blue = readDecimal(text.substr(5));
            else if (text == ";") {
                // An entry's number is its place in the vector, so every ";" must add one, even
                // with no part set: a leading ";" becomes entry 0 and is black. The casts keep the
                // low eight bits of each part, so 256 would be stored as 0.
                c.colourTable_.push_back(Colour{static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                                                static_cast<std::uint8_t>(blue)});
                // Without this reset, an entry that leaves out a part would take it over from the
                // entry before.
                red = green = blue = 0;
            }
        }
        // The whole table has been read by the loop above, so the walk must not go through its
        // words again and write the ";" as text.
        return true;
    }

    // Each group "{\fN ... name;}" names font N: the texts of its words,
    // up to the first ";".
    static bool fontTable(GenericConverter &c, const Word &position, bool, std::int16_t) {
        for (const Word *group = position.next.get(); group; group = group->next.get()) {
            // Only a group whose first word starts with "\f" can name a font. Loose words and
            // empty groups are passed over; the null test on children must come before its text is
            // read.
            if (!group->isGroup() || !group->children || !group->children->text.starts_with("\\f"))
                continue;
            const Word &first = *group->children;
            std::int16_t number = lowSixteenBits(readDecimal(std::string_view(first.text).substr(2)));
            std::string name;
            // Reading stops once the name is longer than the limit, so a group with very many
            // words cannot build a huge string. Control words and words without text add nothing
            // to the name.
            for (const Word *word = first.next.get(); word && name.size() <= GenericConverter::kLongestFontName;
                 word = word->next.get())
                if (!word->text.empty() && word->text[0] != '\\')
                    name += word->text;
            // The words "Arial" and ";" join to "Arial;", which is cut to "Arial". Without a ";"
            // find gives npos and the whole name stays. The cut comes before the length limit, so
            // what follows the ";" does not count.
            name = name.substr(0, name.find(';'));
            if (name.size() > GenericConverter::kLongestFontName)
                name.resize(GenericConverter::kLongestFontName);
            // A number that appears twice keeps the later name.
            c.fontTable_[number] = std::move(name);
        }
        return true;
    }

    // {\field{\*\fldinst{HYPERLINK "target"}}{\fldrslt ...}}: writes the
    // target as a link; the field's result is never written.
    static bool field(GenericConverter &c, const Word &position, bool, std::int16_t) {
        // Each step below moves to the next part of the nesting and passes a null on, so a field
        // that lacks a part falls through to the single test before the target is read.
        const Word *instruction = nullptr;
        // Looks for the first group that opens with "\*" and keeps that group's first child, the
        // start of the instruction's own list.
        for (const Word *word = &position; word && !instruction; word = word->next.get())
            if (word->isGroup() && word->children && word->children->text == "\\*")
                instruction = word->children.get();
        const Word *word = instruction;
        while (word && word->text != "\\fldinst")
            word = word->next.get();
        // The instruction's text is expected in a group after "\fldinst", so the search goes on to
        // that group and then steps down into its children.
        while (word && !word->isGroup())
            word = word->next.get();
        word = word ? word->children.get() : nullptr;
        while (word && word->text != "HYPERLINK")
            word = word->next.get();
        if (word)
            word = word->next.get();
        // Blanks between HYPERLINK and its target are words of their own and must be passed over,
        // or the target would be a blank.
        while (word && word->text == " ")
            word = word->next.get();
        // Another kind of field, or a link without a target, writes nothing, and its result is
        // skipped too.
        if (!word)
            return true;
        const Word *last = word;
        // The reader may cut a long target into several words; joinedText puts the pieces together
        // before the link is written.
        std::string target = joinedText(*word, last);
        c.appendText(c.personality_->hyperlink.opening);
        c.appendHyperlinkTarget(target);
        c.appendText(c.personality_->hyperlink.closing);
        return true;
    }
};

namespace {

// Turns a face list into a function with the handler signature, as the table cannot store the list
// beside the pointer.
template <const char *Faces>
bool fontFamilyHandler(GenericConverter &c, const Word &, bool, std::int16_t) {
    return ControlWordHandlers::fontFamily(c, Faces);
}

// The face lists are named arrays because a string literal cannot be a template argument. Each
// list is a comma-separated value that goes to the FontFace attribute unchanged.
constexpr char kNilFaces[] = "Times,TimesRoman,TimesNewRoman";
constexpr char kRomanFaces[] = "Times,Palatino";
constexpr char kSwissFaces[] = "Helvetica,Arial";
constexpr char kModernFaces[] = "Courier,Verdana";
constexpr char kScriptFaces[] = "Cursive,ZapfChancery";
constexpr char kDecorFaces[] = "ZapfChancery";
constexpr char kTechFaces[] = "Symbol";
constexpr char kOpenBrace = '{';
constexpr char kCloseBrace = '}';
constexpr char kBackslash = '\\';

} // namespace

// Defined after the handlers and the face lists, as it takes the address of templates made from
// both.
const ControlWordTable &ControlWordHandlers::table() {
    using H = ControlWordHandlers;
    using K = AttributeKind;
    using P = OutputPersonality;
    // Names must be unique: std::map keeps the first of two equal keys and drops the other without
    // a message. Several names may share a handler, as "par" and "line" do. A handler must have
    // the exact ControlWordHandler signature to be listed.
    static const ControlWordTable kTable = {
        // Destinations and pictures that have no output.
        {"*", &H::skipGroup},
        {"footer", &H::skipGroup},
        {"footerf", &H::skipGroup},
        {"footerl", &H::skipGroup},
        {"footerr", &H::skipGroup},
        {"header", &H::skipGroup},
        {"headerf", &H::skipGroup},
        {"headerl", &H::skipGroup},
        {"headerr", &H::skipGroup},
        {"hl", &H::skipGroup},
        {"jpegblip", &H::skipGroup},
        {"macpict", &H::skipGroup},
        {"pich", &H::skipGroup},
        {"pict", &H::skipGroup},
        {"picw", &H::skipGroup},
        {"pngblip", &H::skipGroup},
        {"pnmetafile", &H::skipGroup},
        {"stylesheet", &H::skipGroup},
        {"tc", &H::skipGroup},
        {"tcn", &H::skipGroup},
        {"wbmbitspixel", &H::skipGroup},
        {"wmetafile", &H::skipGroup},
        {"xe", &H::skipGroup},
        {"info", &H::documentInformation},
        {"bin", &H::nothing},
        {"rtf", &H::nothing},
        {"s", &H::nothing},
        {"shp", &H::nothing},
        {"ansi", &H::characterSet<kAnsi>},
        {"mac", &H::characterSet<kMacintosh>},
        {"pc", &H::characterSet<kPc>},
        {"pca", &H::characterSet<kPc850>},
        {"b", &H::toggle<K::Bold>},
        {"i", &H::toggle<K::Italic>},
        {"strike", &H::toggle<K::Strike>},
        {"striked", &H::toggle<K::DoubleStrike>},
        {"strikedl", &H::toggle<K::DoubleStrike>},
        {"super", &H::toggle<K::Superscript>},
        {"up", &H::toggle<K::Superscript>},
        {"sub", &H::toggle<K::Subscript>},
        {"dn", &H::toggle<K::Subscript>},
        {"nosupersub", &H::noSuperSub},
        {"shad", &H::toggle<K::Shadow>},
        {"outl", &H::toggle<K::Outline>},
        {"caps", &H::toggle<K::Caps>},
        {"scaps", &H::toggle<K::SmallCaps>},
        {"ul", &H::underline},
        {"ulnone", &H::underlineNone},
        {"uld", &H::push<K::UnderlineDotted>},
        {"uldb", &H::push<K::UnderlineDouble>},
        {"uldash", &H::push<K::UnderlineDash>},
        {"uldashd", &H::push<K::UnderlineDashDot>},
        {"uldashdd", &H::push<K::UnderlineDashDotDot>},
        {"ulw", &H::push<K::UnderlineWord>},
        {"ulth", &H::push<K::UnderlineThick>},
        {"ulwave", &H::push<K::UnderlineWave>},
        {"embo", &H::relief<K::Emboss>},
        {"impr", &H::relief<K::Engrave>},
        {"expand", &H::letterSpacing},
        {"expnd", &H::letterSpacing},
        {"fs", &H::fontSize},
        {"f", &H::font},
        {"fnil", &fontFamilyHandler<kNilFaces>},
        {"froman", &fontFamilyHandler<kRomanFaces>},
        {"fswiss", &fontFamilyHandler<kSwissFaces>},
        {"fmodern", &fontFamilyHandler<kModernFaces>},
        {"fscript", &fontFamilyHandler<kScriptFaces>},
        {"fdecor", &fontFamilyHandler<kDecorFaces>},
        {"ftech", &fontFamilyHandler<kTechFaces>},
        {"cf", &H::colour<K::ForeColor>},
        {"cb", &H::colour<K::BackColor>},
        {"highlight", &H::colour<K::BackColor>},
        {"plain", &H::plain},
        {"deflang", &H::defaultLanguage},
        {"lang", &H::language},
        {"par", &H::lineBreak},
        {"line", &H::lineBreak},
        {"page", &H::pageBreak},
        {"sect", &H::section},
        {"tab", &H::tab},
        {"bullet", &H::special<&P::bullet>},
        {"emdash", &H::special<&P::emDash>},
        {"endash", &H::special<&P::enDash>},
        {"lquote", &H::special<&P::leftSingleQuote>},
        {"rquote", &H::special<&P::rightSingleQuote>},
        {"ldblquote", &H::special<&P::leftDoubleQuote>},
        {"rdblquote", &H::special<&P::rightDoubleQuote>},
        {"~", &H::special<&P::nonBreakingSpace>},
        {"_", &H::special<&P::nonBreakingHyphen>},
        {"{", &H::literal<kOpenBrace>},
        {"}", &H::literal<kCloseBrace>},
        {"\\", &H::literal<kBackslash>},
        {"intbl", &H::inTable},
        {"colortbl", &H::colourTable},
        {"fonttbl", &H::fontTable},
        {"field", &H::field},
    };
    return kTable;
}

DispatchResult dispatchControlWord(GenericConverter &converter, std::string_view name, const Word &position,
                                   bool hasParameter, std::int16_t parameter) {
    const ControlWordTable &table = ControlWordHandlers::table();
    // The map's std::less<> lets a string_view be looked up directly, without building a
    // std::string for every control word.
    auto found = table.find(name);
    if (found == table.end())
        return DispatchResult::NotInTable;
    // The reference to the converter goes to the handler as it is, so changes made there are in
    // force for the next word of the walk.
    return found->second(converter, position, hasParameter, parameter) ? DispatchResult::EndList
                                                                       : DispatchResult::Continue;
}

// The first call builds the table if no control word has been dispatched yet.
std::size_t controlWordCount() { return ControlWordHandlers::table().size(); }

} // namespace rtf
