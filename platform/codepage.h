// Conversion between UTF-8 and the Windows code pages, by code-page number,
// on glibc's iconv. A character the target cannot hold becomes "?"; a byte
// sequence that is not valid in the source becomes "?" too, and conversion
// goes on. Code pages are named by their Windows numbers: 28591 Latin-1, 1252
// Western, 65001 UTF-8, 65000 UTF-7, 20127 US-ASCII, 932 Shift-JIS, 50220
// ISO-2022-JP, 1200 UTF-16LE, and the rest of the table in codepage.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qp::platform {

inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageUtf7 = 65000;
inline constexpr int kCodePageLatin1 = 28591;
inline constexpr int kCodePageUsAscii = 20127;
inline constexpr int kCodePageUtf16Le = 1200;

// The iconv name of a Windows code page, or nullptr when it is not one this
// system knows.
const char *iconvNameForCodePage(int codePage);
bool isCodePageSupported(int codePage);
// True for a known code page in which every text of bytes 0x01 to 0x7F
// reads as the same ASCII text, both ways: such a text needs no conversion.
// False for UTF-7, the ISO-2022 forms, UTF-16 and UTF-32, and CP864.
bool isAsciiCompatible(int codePage);
// Every code page this system knows, in ascending order.
std::vector<int> supportedCodePages();

// Whole-text conversions. They fail only for an unknown code page.
Result<std::string> convertToUtf8(int fromCodePage, std::string_view bytes);
Result<std::string> convertFromUtf8(int toCodePage, std::string_view utf8);
Result<std::string> convertCodePage(int fromCodePage, int toCodePage, std::string_view bytes);

// True when the text is well-formed UTF-8 as Unicode defines it (shortest
// forms, no surrogates, nothing above U+10FFFF): converting it from UTF-8
// to UTF-8 would give it back unchanged.
bool isValidUtf8(std::string_view text);

// UTF-8 <-> UTF-16 (host order), invalid input replaced by U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// A streaming converter: feed chunks of any size; a character split between
// chunks is carried to the next call. finish() flushes what is pending (an
// incomplete character at the end becomes "?").
class CodePageConverter {
public:
    static Result<std::unique_ptr<CodePageConverter>> create(int fromCodePage, int toCodePage);
    ~CodePageConverter();
    CodePageConverter(const CodePageConverter &) = delete;
    CodePageConverter &operator=(const CodePageConverter &) = delete;

    // Appends the converted form of `chunk` to `out`; a character cut at the
    // end of the chunk waits for the next one.
    void feed(std::string_view chunk, std::string &out);
    // Appends what is still pending: "?" for an incomplete last character,
    // then the target's return to its initial shift state (ISO-2022-JP's
    // ESC ( B, the close of a UTF-7 run). The converter is then ready for a
    // new text.
    void finish(std::string &out);

private:
    CodePageConverter() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qp::platform
