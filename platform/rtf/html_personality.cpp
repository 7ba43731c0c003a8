/*
 * Supplies HTML output as data rather than control flow: one OutputPersonality record is filled
 * with tag pairs, printf-style formats, options, two writer functions and spans over the constant
 * character tables. htmlPersonality builds that record on its first call and hands out the same
 * constant reference afterwards, so its users share one copy. The record points at string literals
 * and static arrays and owns none of them. The two writers are reached through function pointers
 * in the record; the attribute writer first strips the enclosing quotation marks and then leaves
 * the escaping to the text writer.
 */
#include "platform/rtf/html_personality.h"

#include "base/html_text.h"

namespace rtf {

namespace {

// Codes 32 to 127 in every character set: the character itself, with the
// markup characters as entities and DEL as nothing.
constexpr const char *kAscii[] = {
    " ", "!", "\"", "#", "$", "%", "&amp;", "'", "(", ")", "*", "+", ",",    "-", ".",    "/", // 32
    "0", "1", "2",  "3", "4", "5", "6",     "7", "8", "9", ":", ";", "&lt;", "=", "&gt;", "?", // 48
    "@", "A", "B",  "C", "D", "E", "F",     "G", "H", "I", "J", "K", "L",    "M", "N",    "O", // 64
    "P", "Q", "R",  "S", "T", "U", "V",     "W", "X", "Y", "Z", "[", "\\",   "]", "^",    "_", // 80
    "`", "a", "b",  "c", "d", "e", "f",     "g", "h", "i", "j", "k", "l",    "m", "n",    "o", // 96
    "p", "q", "r",  "s", "t", "u", "v",     "w", "x", "y", "z", "{", "|",    "}", "~",    "",  // 112
};

// The upper halves below give each code's character of its code page
// (Windows-1252, the Macintosh Roman set, code pages 437 and 850) as an
// HTML 4 entity where one exists, else as a numeric reference. Kept as
// browsers read them: the curly quotes of Windows-1252 as grave accents and
// apostrophes, and a few references without their semicolon.

// Windows-1252; the five codes it leaves undefined have no text.
constexpr const char *kAnsi[] = {
    "&#8364;",  nullptr,    "&#8218;",  "&fnof;",   "&#8222;",  "&hellip;", "&dagger;", "&Dagger;", // 128
    "&circ;",   "&permil;", "&Scaron;", "&lsaquo;", "&OElig;",  nullptr,    "&#381;",   nullptr,    // 136
    nullptr,    "`",        "'",        "``",       "''",       "&bull;",   "&ndash;",  "&mdash;",  // 144
    "&#732;",   "&#8482;",  "&#353;",   "&#8250;",  "&#339;",   nullptr,    "&#382;",   "&#376;",   // 152
    "&nbsp;",   "&iexcl;",  "&cent;",   "&pound;",  "&curren;", "&yen;",    "&brvbar;", "&sect;",   // 160
    "&uml;",    "&copy;",   "&ordf;",   "&laquo;",  "&not;",    "&shy;",    "&reg;",    "&macr;",   // 168
    "&deg;",    "&plusmn;", "&sup2;",   "&sup3;",   "&acute;",  "&micro;",  "&para;",   "&middot;", // 176
    "&cedil;",  "&sup1",    "&ordm;",   "&raquo",   "&frac14",  "&frac12;", "&frac34;", "&iquest;", // 184
    "&Agrave;", "&Aacute;", "&Acirc;",  "&Atilde;", "&Auml;",   "&Aring;",  "&AElig;",  "&Ccedil;", // 192
    "&Egrave;", "&Eacute;", "&Ecirc;",  "&Euml;",   "&Igrave;", "&Iacute;", "&Icirc;",  "&Iuml;",   // 200
    "&ETH;",    "&Ntilde;", "&Ograve;", "&Oacute;", "&Ocirc;",  "&Otilde;", "&Ouml;",   "&times;",  // 208
    "&Oslash;", "&Ugrave;", "&Uacute;", "&Ucirc;",  "&Uuml;",   "&Yacute;", "&THORN;",  "&szlig;",  // 216
    "&agrave;", "&aacute;", "&acirc;",  "&atilde;", "&auml;",   "&aring;",  "&aelig;",  "&ccedil;", // 224
    "&egrave;", "&eacute;", "&ecirc;",  "&euml;",   "&igrave;", "&iacute;", "&icirc;",  "&iuml;",   // 232
    "&eth;",    "&ntilde;", "&ograve;", "&oacute;", "&ocirc;",  "&otilde;", "&ouml;",   "&divide;", // 240
    "&oslash;", "&ugrave;", "&uacute;", "&ucirc;",  "&uuml;",   "&yacute;", "&thorn;",  "&yuml;",   // 248
};

// Macintosh Roman.
constexpr const char *kMac[] = {
    "&Auml;",   "&Aring;",  "&Ccedil;", "&Eacute;", "&Ntilde;", "&Ouml;",   "&Uuml;",   "&aacute;", // 128
    "&agrave;", "&acirc;",  "&auml;",   "&atilde;", "&aring;",  "&ccedil;", "&eacute;", "&egrave;", // 136
    "&ecirc;",  "&euml;",   "&iacute;", "&igrave;", "&icirc;",  "&iuml;",   "&ntilde;", "&oacute;", // 144
    "&ograve;", "&ocirc;",  "&ouml;",   "&otilde;", "&uacute;", "&ugrave;", "&ucirc;",  "&uuml;",   // 152
    "&dagger;", "&deg;",    "&cent;",   "&pound;",  "&sect;",   "&bull;",   "&para;",   "&szlig;",  // 160
    "&reg;",    "&copy;",   "&trade;",  "&acute;",  "&uml;",    "&ne;",     "&AElig;",  "&Oslash;", // 168
    "&infin;",  "&plusmn;", "&le;",     "&ge;",     "&yen;",    "&micro;",  "&part;",   "&sum;",    // 176
    "&prod;",   "&pi;",     "&int;",    "&ordf;",   "&ordm;",   "&Omega;",  "&aelig;",  "&oslash;", // 184
    "&iquest;", "&iexcl;",  "&not;",    "&radic;",  "&fnof;",   "&asymp;",  "&#8710;",  "&laquo;",  // 192
    "&raquo;",  "&hellip;", "&nbsp;",   "&Agrave;", "&Atilde;", "&Otilde;", "&OElig;",  "&oelig;",  // 200
    "&ndash;",  "&mdash;",  "&ldquo;",  "&rdquo;",  "&lsquo;",  "&rsquo;",  "&divide;", "&loz;",    // 208
    "&yuml;",   "&Yuml;",   "&frasl;",  "&euro;",   "&lsaquo;", "&rsaquo;", "&#64257;", "&#64258;", // 216
    "&Dagger;", "&middot;", "&sbquo;",  "&bdquo;",  "&permil;", "&Acirc;",  "&Ecirc;",  "&Aacute;", // 224
    "&Euml;",   "&Egrave;", "&Iacute;", "&Icirc;",  "&Iuml;",   "&Igrave;", "&Oacute;", "&Ocirc;",  // 232
    "&#63743;", "&Ograve;", "&Uacute;", "&Ucirc;",  "&Ugrave;", "&#305;",   "&circ;",   "&tilde;",  // 240
    "&macr;",   "&#728;",   "&#729;",   "&#730;",   "&cedil;",  "&#733;",   "&#731;",   "&#711;",   // 248
};

// Code page 437 (the IBM PC set).
constexpr const char *kPc[] = {
    "&Ccedil;", "&uuml;",   "&eacute;", "&acirc;",  "&auml;",   "&agrave;", "&aring;",  "&ccedil;", // 128
    "&ecirc;",  "&euml;",   "&egrave;", "&iuml;",   "&icirc;",  "&igrave;", "&Auml;",   "&Aring;",  // 136
    "&Eacute;", "&aelig;",  "&AElig;",  "&ocirc;",  "&ouml;",   "&ograve;", "&ucirc;",  "&ugrave;", // 144
    "&yuml;",   "&Ouml;",   "&Uuml;",   "&cent;",   "&pound;",  "&yen;",    "&#8359",   "&#402",    // 152
    "&aacute;", "&iacute;", "&oacute;", "&uacute;", "&ntilde;", "&Ntilde;", "&ordf;",   "&ordm;",   // 160
    "&iquest;", "&#8976",   "&not;",    "&frac12;", "&frac14;", "&iexcl;",  "&laquo;",  "&raquo;",  // 168
    "&#9617;",  "&#9618;",  "&#9619;",  "&#9474;",  "&#9508;",  "&#9569;",  "&#9570;",  "&#9558;",  // 176
    "&#9557;",  "&#9571;",  "&#9553;",  "&#9559;",  "&#9565;",  "&#9564;",  "&#9563;",  "&#9488;",  // 184
    "&#9492;",  "&#9524;",  "&#9516;",  "&#9500;",  "&#9472;",  "&#9532;",  "&#9566;",  "&#9567;",  // 192
    "&#9562;",  "&#9556;",  "&#9577;",  "&#9574;",  "&#9568;",  "&#9552;",  "&#9580;",  "&#9575;",  // 200
    "&#9576;",  "&#9572;",  "&#9573;",  "&#9561;",  "&#9560;",  "&#9554;",  "&#9555;",  "&#9579;",  // 208
    "&#9578;",  "&#9496;",  "&#9484;",  "&#9608;",  "&#9604;",  "&#9612;",  "&#9616;",  "&#9600;",  // 216
    "&#945;",   "&szlig;",  "&#915;",   "&#960;",   "&#931;",   "&#963;",   "&micro;",  "&#964;",   // 224
    "&#934;",   "&#920;",   "&#937;",   "&#948;",   "&#8734;",  "&#966;",   "&#949;",   "&#8745;",  // 232
    "&#8801;",  "&plusmn;", "&#8805;",  "&#8804;",  "&#8992;",  "&#8993;",  "&divide;", "&#8776;",  // 240
    "&deg;",    "&#8729;",  "&middot;", "&#8730;",  "&#8319;",  "&sup2;",   "&#9632;",  "&nbsp;",   // 248
};

// Code page 850 (multilingual Latin 1).
constexpr const char *kPc850[] = {
    "&Ccedil;", "&uuml;",   "&eacute;", "&acirc;",  "&auml;",   "&agrave;", "&aring;",  "&ccedil;", // 128
    "&ecirc;",  "&euml;",   "&egrave;", "&iuml;",   "&icirc;",  "&igrave;", "&Auml;",   "&Aring;",  // 136
    "&Eacute;", "&aelig;",  "&AElig;",  "&ocirc;",  "&ouml;",   "&ograve;", "&ucirc;",  "&ugrave;", // 144
    "&yuml;",   "&Ouml;",   "&Uuml;",   "&oslash;", "&pound;",  "&Oslash;", "&times;",  "&#402;",   // 152
    "&aacute;", "&iacute;", "&oacute;", "&uacute;", "&ntilde;", "&Ntilde;", "&ordf;",   "&ordm;",   // 160
    "&iquest;", "&reg;",    "&not;",    "&frac12;", "&frac14;", "&iexcl;",  "&laquo;",  "&raquo;",  // 168
    "&#9617;",  "&#9618;",  "&#9619;",  "&#9474;",  "&#9508;",  "&Aacute;", "&Acirc;",  "&Agrave;", // 176
    "&copy;",   "&#9571;",  "&#9553;",  "&#9559;",  "&#9565;",  "&cent;",   "&yen;",    "&#9488;",  // 184
    "&#9492;",  "&#9524;",  "&#9516;",  "&#9500;",  "&#9472;",  "&#9532;",  "&atilde;", "&Atilde;", // 192
    "&#9562;",  "&#9556;",  "&#9577;",  "&#9574;",  "&#9568;",  "&#9552;",  "&#9580;",  "&curren;", // 200
    "&eth;",    "&ETH;",    "&Ecirc;",  "&Euml;",   "&Egrave;", "&#305;",   "&Iacute;", "&Icirc;",  // 208
    "&Iuml;",   "&#9496;",  "&#9484;",  "&#9608;",  "&#9604;",  "&brvbar;", "&Igrave;", "&#9600;",  // 216
    "&Oacute;", "&szlig;",  "&Ocirc;",  "&Ograve;", "&otilde;", "&Otilde;", "&micro;",  "&thorn;",  // 224
    "&THORN;",  "&Uacute;", "&Ucirc;",  "&Ugrave;", "&yacute;", "&Yacute;", "&macr;",   "&acute;",  // 232
    "&shy;",    "&plusmn;", "&#8215;",  "&frac34;", "&para;",   "&sect;",   "&divide;", "&cedil;",  // 240
    "&deg;",    "&uml;",    "&middot;", "&sup1;",   "&sup3;",   "&sup2;",   "&#9632;",  "&nbsp;",   // 248
};

// Starts from a default record, whose texts are null, and sets fields one by one; a field not
// named here, such as tab or unicodeAsUtf8, keeps its default. The record stores bare pointers, so
// a text assigned here must live as long as the record does. String literals do; the c_str() of a
// local string would dangle.
OutputPersonality makeHtmlPersonality() {
    OutputPersonality p;
    p.comment = {"<!--- ", " --->\n"};
    p.document = {"<html>\n", "\n</html>"};
    p.head = {"<head>\n", "</head>\n"};
    p.title = {"<title>", "</title>\n"};
    // The name goes into an HTML comment. Because documentText turns ">" into "&gt;", a name that
    // contains "-->" cannot end the comment early.
    p.author = {"<!--author: ", "--->\n"};
    p.body = {"<body>\n", "\n</body>"};
    p.sectionText = "<p>";
    p.centre = {"<center>", "</center>\n"};
    p.right = {"<div align=right>\n", "</div>\n"};
    p.justified = {"<div align=justify>\n", "</div>\n"};
    // A browser collapses a run of ordinary blanks into one, so blanks that must keep their width
    // need this entity. As tab stays null, tabs are made up of this text as well.
    p.hardSpace = "&nbsp;";
    p.lineBreak = "<br>\n";
    p.pageBreak = "<p><hr><p>\n";
    // The opening text stops inside the href value and the closing text begins with the quotation
    // mark that ends it, so only the target may be written between the two. The visible words of
    // the link are fixed.
    p.hyperlink = {"<a href=\"", "\">hyperlink</a>"};
    p.table = {"<table border=2>\n", "</table>\n"};
    p.row = {"<tr>", "</tr>\n"};
    p.cell = {"<td>", "</td>\n"};
    // The font name lands between quotation marks, so a '"' inside it must already be an entity by
    // then; documentText sees to that.
    p.fontFaceFormat = {"<font face=\"%s\">", "</font>"};
    // The format adds the unit itself and takes a whole number of points: 12 gives
    // "font-size:12pt". While this pair is set, it takes precedence over sizeSteps.
    p.pointSizeFormat = {"<span style=\"font-size:%dpt\">", "</span>"};
    // The outer two pairs of braces belong to std::array and its inner array, the innermost ones
    // to each TextPair. Leaving out an entry would still compile and give a step with null texts.
    p.sizeSteps = {{{"<font size=1>", "</font>"},
                    {"<font size=2>", "</font>"},
                    {"<font size=3>", "</font>"},
                    {"<font size=4>", "</font>"},
                    {"<font size=5>", "</font>"},
                    {"<font size=6>", "</font>"},
                    {"<font size=7>", "</font>"},
                    {"<font size=8>", "</font>"}}};
    // Used for small caps together with smallCapsConversion below: "Ab" comes out as
    // "A<small>B</small>".
    p.small = {"<small>", "</small>"};
    p.foreColourFormat = {"<font color=\"%s\">", "</font>"};
    // The font element has no background attribute, so the background colour needs a styled span
    // with its own closing tag.
    p.backColourFormat = {"<span style=\"background:%s\">", "</span>"};
    p.bold = {"<b>", "</b>"};
    p.italic = {"<i>", "</i>"};
    p.underline = {"<u>", "</u>"};
    // The u element has no dotted form, so dotted and plain underlining look the same in the
    // output; the two strike attributes below share their tags in the same way.
    p.dottedUnderline = {"<u>", "</u>"};
    p.superscript = {"<sup>", "</sup>"};
    p.subscript = {"<sub>", "</sub>"};
    p.strike = {"<s>", "</s>"};
    p.doubleStrike = {"<s>", "</s>"};
    // Two elements are opened, so the closing text ends them in reverse order to keep the nesting
    // valid. An edit to one half of such a pair needs the matching edit in the other.
    p.emboss = {"<span style=\"background:gray\"><font color=black>", "</font></span>"};
    p.engrave = {"<span style=\"background:gray\"><font color=navyblue>", "</font></span>"};
    p.shadow = {"<span style=\"background:gray\">", "</span>"};
    // Copies the two pointers, so this line must stay after the assignment of shadow; before it,
    // outline would receive null texts.
    p.outline = p.shadow;
    // Unlike the point size, the value arrives as text and the format adds no unit, so the text
    // has to bring its own.
    p.letterSpacingFormat = {"<span style=\"letter-spacing: %s\">", "</span>"};
    // These four texts equal the entries for codes 145 to 148 in kAnsi, so a quote looks the same
    // whether it comes as a control word or as a character code. Change both places together.
    p.leftSingleQuote = "`";
    p.rightSingleQuote = "'";
    p.leftDoubleQuote = "``";
    p.rightDoubleQuote = "''";
    // Code point 8364 becomes "&#8364;". The reference consists of ASCII characters only, so it
    // does not depend on the encoding in which the page is read.
    p.unicodeFormat = "&#%d;";
    p.caseConversion = true;
    p.smallCapsConversion = true;
    // Escapes texts that come from the document, such as font names and the title, so that their
    // markup characters are not read as tags.
    p.documentText = &writeHtmlText;
    p.hyperlinkTarget = &writeHtmlAttributeValue;
    // The first number is the code of entry 0, so code 65 finds entry 33, "A". Code 127 finds an
    // empty string, not null: it is covered and writes nothing.
    p.ascii = {32, kAscii};
    // The same code means different characters in the four upper tables: 233 is entry 105 in each,
    // giving "&eacute;" here, "&Egrave;" in kMac, "&#920;" in kPc and "&Uacute;" in kPc850. Each
    // table needs exactly 128 entries in code order, since one entry too few shifts all that
    // follow it.
    p.ansi = {128, kAnsi};
    p.mac = {128, kMac};
    p.pc = {128, kPc};
    p.pc850 = {128, kPc850};
    // Windows language identifiers whose Windows-1252 codes are written as
    // the raw byte: Russian, Polish, German, French.
    p.passThrough = {
        {1049,
         [] {
             // These two codes lie outside the unbroken run that the loop adds, which makes 66
             // codes in all. A code not listed for a language keeps its table text: under 1031,
             // code 228 goes out as the raw byte, while 233 is still written as "&eacute;".
             std::vector<std::uint8_t> codes = {168, 184};
             // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop
             // would never end.
             for (int code = 192; code <= 255; ++code)
                 codes.push_back(static_cast<std::uint8_t>(code));
             return codes;
         }()},
        {1045, {128, 140, 143, 156, 159, 163, 165, 175, 179, 185, 191, 198, 202, 209, 211, 230, 234, 241, 243}},
        {1031, {196, 214, 220, 223, 228, 246, 252}},
        {1036, {128, 163, 164, 167, 181, 224, 231, 232, 233, 249}},
    };
    return p;
}

} // namespace

// A local static is initialised on the first call, and once only even if several threads make that
// call together. The reference stays valid until the program's static objects are destroyed.
const OutputPersonality &htmlPersonality() {
    static const OutputPersonality personality = makeHtmlPersonality();
    return personality;
}

// Appends and never clears, so the caller can build up its output piece by piece. Quotation marks
// are escaped too, which lets the attribute writer share this function.
void writeHtmlText(std::string &output, std::string_view text) { output += qp::htmlEscaped(text); }

// The view is passed by value, so trimming it leaves the caller's text as it was. The target
// "a?b=1&c=2", with its quotation marks, is written as a?b=1&amp;c=2.
void writeHtmlAttributeValue(std::string &output, std::string_view target) {
    // At most one mark is taken from each end, and each end is tested on its own, so a target with
    // only an opening mark loses just that one.
    if (target.starts_with('"'))
        target.remove_prefix(1);
    // Tested after the first removal: a target that is a single '"' is empty by now, fails this
    // test and is not shortened again.
    if (target.ends_with('"'))
        target.remove_suffix(1);
    // Marks still inside the target become entities here and so cannot end the attribute.
    writeHtmlText(output, target);
}

} // namespace rtf
