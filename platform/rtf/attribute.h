// The character attributes the generic converter keeps open per group.
#pragma once

#include <deque>
#include <string>

namespace rtf {

// The number is the kind; 13 is not used.
enum class AttributeKind {
    Bold = 1,
    Italic = 2,
    Underline = 3,
    UnderlineDotted = 4,
    UnderlineWord = 5,
    UnderlineThick = 6,
    UnderlineWave = 7,
    UnderlineDouble = 8,
    UnderlineDash = 9,
    UnderlineDashDot = 10,
    UnderlineDashDotDot = 11,
    FontSize = 12,
    FontFace = 14,
    ForeColor = 15,
    BackColor = 16,
    Caps = 17,
    SmallCaps = 18,
    Shadow = 19,
    Outline = 20,
    Emboss = 21,
    Engrave = 22,
    Superscript = 23,
    Subscript = 24,
    Strike = 25,
    DoubleStrike = 26,
    LetterSpacing = 27,
};

// One open attribute: its kind and its value (a size in points, a face
// name, "#rrggbb", a spacing; empty for the plain kinds).
struct TextAttribute {
    AttributeKind kind;
    std::string value;
};

// The attributes open in one group, oldest first.
using AttributeLevel = std::deque<TextAttribute>;

} // namespace rtf
