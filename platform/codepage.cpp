// Code-page conversion on glibc's iconv: the table from Windows code-page
// numbers to iconv names, the streaming converter and the whole-text helpers
// built on it, and the UTF-8 <-> UTF-16 transcoders.
//
// iconv stops at the first character it cannot convert, with EILSEQ both for
// a byte sequence that is not valid in the source and for a character the
// target cannot hold. Either becomes "?" in the target's form (two bytes for
// UTF-16), in the right shift state (ISO-2022-JP switches back to ASCII
// first), and conversion goes on after the character, or after one code
// unit of an invalid sequence.
//
// Where the source is stateless and ASCII-based, one descriptor converts
// straight from source to target; only when it stops does a second one,
// source -> UTF-32LE, tell how long the character is that cannot be
// converted, and the "?" goes through the first as the source's own "?".
// Other sources (UTF-7, ISO-2022, UTF-16/32, and CP1255/CP1258, whose glibc
// decoders hold a letter back in case a combining mark follows, and code
// page 950, whose Big5 extension rows are read from a table) go in two steps,
// source -> UTF-32LE -> target, where the UTF-32 middle tells exactly where
// each character ends. Both ways give the same bytes.
// Descriptors come from the thread's pool (iconv_pool.h), so a conversion
// costs no iconv_open. glibc's "//TRANSLIT" is not used: it writes
// look-alikes ("EUR", "a" for "a-umlaut") where the mail systems expect "?".

#include "platform/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/utf8_encode.h"
#include "platform/iconv_pool.h"

namespace qp::platform {

namespace {

struct CodePageName {
    int codePage;
    const char *iconvName;
    // The name used to read the code page when it differs from iconvName:
    // a more lenient decoder that accepts what senders write in practice.
    const char *decodeName;
};

// Sorted by code page. Every name opens on Debian 12's glibc; the test checks
// each one against Python's codecs.
//
// Left out because glibc has no converter for them: 52936 (HZ-GB-2312) and
// 720 (Arabic DOS); and 1361 (Johab), whose glibc converter reads 0x5C as the
// won sign where Windows has a backslash. 38598 (ISO-8859-8-I) differs from 28598 only in how the
// text is laid out for display, not in its bytes, so it shares ISO-8859-8.
// The three ISO-2022-JP pages write plain ISO-2022-JP (no half-width katakana
// escapes, which glibc's ISO-2022-JP-3 would write together with JIS X 0213
// escapes no Windows reader knows), and read with ISO-2022-JP-2, which also
// takes the half-width katakana (ESC ( I) and JIS X 0212 escapes that
// 50221/50222 writers and some mailers send.
constexpr CodePageName kCodePages[] = {
    {437, "CP437", nullptr},
    {737, "CP737", nullptr},
    {775, "CP775", nullptr},
    {850, "CP850", nullptr},
    {852, "CP852", nullptr},
    {855, "CP855", nullptr},
    {857, "CP857", nullptr},
    {858, "CP858", nullptr},
    {860, "CP860", nullptr},
    {861, "CP861", nullptr},
    {862, "CP862", nullptr},
    {863, "CP863", nullptr},
    {864, "CP864", nullptr},
    {865, "CP865", nullptr},
    {866, "CP866", nullptr},
    {869, "CP869", nullptr},
    {874, "WINDOWS-874", nullptr}, // TIS-620 plus the Windows punctuation at 0x80..0x9F
    {932, "CP932", nullptr},       // Shift-JIS with the Microsoft extensions
    {936, "CP936", nullptr},       // GBK with the euro sign at 0x80
    {949, "CP949", nullptr},       // Unified Hangul Code
    {950, "CP950", nullptr},       // Big5 with the Microsoft extensions
    {1200, "UTF-16LE", nullptr},
    {1201, "UTF-16BE", nullptr},
    {1250, "CP1250", nullptr},
    {1251, "CP1251", nullptr},
    {1252, "CP1252", nullptr},
    {1253, "CP1253", nullptr},
    {1254, "CP1254", nullptr},
    {1255, "CP1255", nullptr},
    {1256, "CP1256", nullptr},
    {1257, "CP1257", nullptr},
    {1258, "CP1258", nullptr},
    {10000, "MACINTOSH", nullptr},
    {10007, "MAC-CYRILLIC", nullptr},
    {10029, "MAC-CENTRALEUROPE", nullptr},
    {12000, "UTF-32LE", nullptr},
    {12001, "UTF-32BE", nullptr},
    {20127, "ASCII", nullptr},
    {20866, "KOI8-R", nullptr},
    {20932, "EUC-JP", nullptr},
    {21866, "KOI8-U", nullptr},
    {28591, "ISO-8859-1", nullptr},
    {28592, "ISO-8859-2", nullptr},
    {28593, "ISO-8859-3", nullptr},
    {28594, "ISO-8859-4", nullptr},
    {28595, "ISO-8859-5", nullptr},
    {28596, "ISO-8859-6", nullptr},
    {28597, "ISO-8859-7", nullptr},
    {28598, "ISO-8859-8", nullptr},
    {28599, "ISO-8859-9", nullptr},
    {28600, "ISO-8859-10", nullptr},
    {28601, "ISO-8859-11", nullptr},
    {28603, "ISO-8859-13", nullptr},
    {28604, "ISO-8859-14", nullptr},
    {28605, "ISO-8859-15", nullptr},
    {28606, "ISO-8859-16", nullptr},
    {38598, "ISO-8859-8", nullptr},
    {50220, "ISO-2022-JP", "ISO-2022-JP-2"},
    {50221, "ISO-2022-JP", "ISO-2022-JP-2"},
    {50222, "ISO-2022-JP", "ISO-2022-JP-2"},
    {50225, "ISO-2022-KR", nullptr},
    {50227, "ISO-2022-CN", nullptr},
    {51932, "EUC-JP", nullptr},
    {51936, "EUC-CN", nullptr},
    {51949, "EUC-KR", nullptr},
    {54936, "GB18030", nullptr},
    {65000, "UTF-7", nullptr},
    {65001, "UTF-8", nullptr},
};

const CodePageName *findCodePage(int codePage) {
    auto it = std::lower_bound(std::begin(kCodePages), std::end(kCodePages), codePage,
                               [](const CodePageName &row, int cp) { return row.codePage < cp; });
    if (it == std::end(kCodePages) || it->codePage != codePage)
        return nullptr;
    return &*it;
}

// Code pages in which a text of ASCII bytes does not read as that text: the
// ISO-2022 forms and UTF-7 give escapes and "+" runs a meaning, UTF-16 and
// UTF-32 have wider units, and CP864 has the Arabic percent sign at 0x25.
constexpr int kNotAsciiCompatible[] = {864, 1200, 1201, 12000, 12001, 50220, 50221, 50222, 50225, 50227, 65000};

// ASCII-based code pages whose glibc decoder keeps a base letter back in
// case a combining mark follows: they convert in two steps, which see the
// letter when it comes out.
constexpr int kHoldsLettersBack[] = {1255, 1258};

bool listed(const int *begin, const int *end, int codePage) { return std::find(begin, end, codePage) != end; }

// Big5 writers that follow the ETEN extension (Python's big5 codec among
// them) put kana, Cyrillic and circled digits in rows 0xC6 to 0xC8, which
// code page 950 reads as user-defined (private-use) characters. Code page
// 950 is read with these in their place.
struct ExtraCharacter {
    char32_t privateUse;
    char32_t character;
};

constexpr ExtraCharacter kBig5EtenRows[] = {
#include "platform/data/big5_eten_rows.inc"
};

constexpr int kCodePageBig5 = 950;

// The middle form of a conversion in two steps. Little-endian on every host
// so that the replacement character below is one constant.
constexpr const char *kMiddle = "UTF-32LE";
constexpr std::size_t kMiddleUnit = 4;
constexpr char kMiddleQuestionMark[kMiddleUnit] = {'?', 0, 0, 0};
constexpr char kAsciiQuestionMark[1] = {'?'};

// Decoded characters are handed to the encoder in slices of this many bytes,
// so a large chunk never needs a UTF-32 copy of itself.
constexpr std::size_t kMiddleBufferBytes = 16 * 1024;

constexpr std::size_t kIconvError = static_cast<std::size_t>(-1);

// How many bytes to step over when the source holds an invalid sequence: one
// code unit, so a broken UTF-16 surrogate costs one "?" and the next unit is
// read in step again.
std::size_t sourceUnitSize(int codePage) {
    switch (codePage) {
    case 1200:
    case 1201: return 2;
    case 12000:
    case 12001: return 4;
    default: return 1;
    }
}

// iconv takes a char ** for its input, though it never writes through it.
char *mutableInput(const char *data) { return const_cast<char *>(data); }

// Runs `cd` over [*in, *in + *inLeft), appending to `out` and growing it as
// needed; with `in` null, writes the return to the initial shift state
// instead. Stops at the end or at the first character it cannot convert;
// returns false in the second case, with *in at that character and errno
// set (EILSEQ, or EINVAL for an incomplete character at the end).
bool runInto(iconv_t cd, char **in, std::size_t *inLeft, std::string &out) {
    std::size_t used = out.size();
    std::size_t room = std::max<std::size_t>(in ? *inLeft + *inLeft / 2 : 0, 64);
    for (;;) {
        out.resize(used + room);
        char *o = out.data() + used;
        std::size_t oLeft = room;
        std::size_t rc = iconv(cd, in, inLeft, &o, &oLeft);
        int error = errno;
        used = out.size() - oLeft;
        out.resize(used);
        if (rc != kIconvError)
            return true;
        if (error != E2BIG) {
            errno = error;
            return false;
        }
        room = std::max<std::size_t>(room * 2, in ? *inLeft + *inLeft / 2 : 0);
    }
}

} // namespace

const char *iconvNameForCodePage(int codePage) {
    const CodePageName *row = findCodePage(codePage);
    return row ? row->iconvName : nullptr;
}

bool isCodePageSupported(int codePage) { return findCodePage(codePage) != nullptr; }

bool isAsciiCompatible(int codePage) {
    return findCodePage(codePage) && !listed(std::begin(kNotAsciiCompatible), std::end(kNotAsciiCompatible), codePage);
}

std::vector<int> supportedCodePages() {
    std::vector<int> pages;
    for (const CodePageName &row : kCodePages)
        pages.push_back(row.codePage);
    return pages;
}

struct CodePageConverter::Impl {
    const char *sourceName = nullptr;
    bool direct = false;
    IconvDescriptor converter; // source -> target, when direct
    IconvDescriptor decoder;   // source -> UTF-32LE: the first step, or (direct) the measure of a character
    IconvDescriptor encoder;   // UTF-32LE -> target, in two steps
    std::size_t sourceUnit = 1;
    bool big5EtenRows = false; // the source is read with kBig5EtenRows too
    std::string pending;       // the start of a source character cut by the chunk's end
    std::string middle;        // decoded characters waiting for the encoder

    // Converts as much of `input` as forms whole characters into `out`.
    // Returns how many bytes were used; the rest is an incomplete character.
    std::size_t convert(const char *input, std::size_t length, std::string &out) {
        return direct ? convertDirect(input, length, out) : decode(input, length, out);
    }

    std::size_t convertDirect(const char *input, std::size_t length, std::string &out) {
        char *in = mutableInput(input);
        std::size_t inLeft = length;
        while (inLeft > 0) {
            if (runInto(converter.get(), &in, &inLeft, out))
                break;
            if (errno == EINVAL)
                break; // an incomplete character at the end
            // EILSEQ: not a character of the source, or one the target
            // cannot hold; either becomes "?".
            std::size_t skip = unconvertibleLength(in, inLeft);
            in += skip;
            inLeft -= skip;
            writeQuestionMark(out);
        }
        return length - inLeft;
    }

    // The bytes of the character at `in` that the converter stopped at: the
    // whole character when the source has one there (the target cannot hold
    // it), else one code unit.
    std::size_t unconvertibleLength(const char *input, std::size_t length) {
        if (!decoder.valid())
            decoder = IconvDescriptor::take(kMiddle, sourceName);
        if (decoder.valid()) {
            decoder.reset();
            char *in = mutableInput(input);
            std::size_t inLeft = length;
            char one[kMiddleUnit];
            char *o = one;
            std::size_t oLeft = sizeof one;
            (void)iconv(decoder.get(), &in, &inLeft, &o, &oLeft);
            if (oLeft == 0 && inLeft < length)
                return length - inLeft;
        }
        return std::min(sourceUnit, length);
    }

    // The target's "?", written through the converter as the source's "?".
    void writeQuestionMark(std::string &out) {
        char *mark = mutableInput(kAsciiQuestionMark);
        std::size_t markLeft = sizeof kAsciiQuestionMark;
        // A target without "?" gets nothing in its place.
        (void)runInto(converter.get(), &mark, &markLeft, out);
    }

    // Decodes as much of `input` as forms whole characters into `middle`,
    // encoding into `out` whenever `middle` fills. Returns how many bytes were
    // used; the rest is an incomplete character.
    std::size_t decode(const char *input, std::size_t length, std::string &out) {
        char *in = mutableInput(input);
        std::size_t inLeft = length;
        while (inLeft > 0) {
            if (middle.size() + kMiddleUnit > kMiddleBufferBytes)
                encodeMiddle(out);
            if (runDecoder(&in, &inLeft))
                break;
            int error = errno;
            if (error == EINVAL)
                break; // an incomplete character at the end
            if (error == E2BIG) {
                encodeMiddle(out); // `middle` is full: encode it and go on
                continue;
            }
            // EILSEQ: not a character of the source.
            middle.append(kMiddleQuestionMark, kMiddleUnit);
            std::size_t skip = std::min(sourceUnit, inLeft);
            in += skip;
            inLeft -= skip;
        }
        return length - inLeft;
    }

    // Gives the characters of the Big5 extension rows in `middle` their
    // ETEN reading.
    void readEtenRows() {
        for (std::size_t at = 0; at + kMiddleUnit <= middle.size(); at += kMiddleUnit) {
            char32_t c = 0;
            for (std::size_t k = 0; k < kMiddleUnit; ++k)
                c |= char32_t(static_cast<unsigned char>(middle[at + k])) << (8 * k);
            if (c < kBig5EtenRows[0].privateUse || c > std::end(kBig5EtenRows)[-1].privateUse)
                continue;
            auto it = std::lower_bound(std::begin(kBig5EtenRows), std::end(kBig5EtenRows), c,
                                       [](const ExtraCharacter &row, char32_t v) { return row.privateUse < v; });
            if (it == std::end(kBig5EtenRows) || it->privateUse != c)
                continue;
            for (std::size_t k = 0; k < kMiddleUnit; ++k)
                middle[at + k] = static_cast<char>((it->character >> (8 * k)) & 0xFF);
        }
    }

    // One iconv call of the decoder into the free part of `middle`; with no
    // input, writes what the decoder still holds (glibc's CP1255 and CP1258
    // keep a base letter back in case a combining mark follows) and resets
    // it. Returns false with errno set when iconv stopped early.
    bool runDecoder(char **in, std::size_t *inLeft) {
        std::size_t used = middle.size();
        middle.resize(kMiddleBufferBytes);
        char *o = middle.data() + used;
        std::size_t oLeft = middle.size() - used;
        std::size_t rc = iconv(decoder.get(), in, inLeft, &o, &oLeft);
        int error = errno;
        middle.resize(middle.size() - oLeft);
        errno = error;
        return rc != kIconvError;
    }

    // Encodes every character in `middle` into `out`; a character the target
    // cannot hold becomes the target's "?".
    void encodeMiddle(std::string &out) {
        if (big5EtenRows)
            readEtenRows();
        char *in = middle.data();
        std::size_t inLeft = middle.size();
        while (inLeft > 0 && !runInto(encoder.get(), &in, &inLeft, out)) {
            std::size_t skip = std::min(kMiddleUnit, inLeft);
            in += skip;
            inLeft -= skip;
            char *mark = mutableInput(kMiddleQuestionMark);
            std::size_t markLeft = kMiddleUnit;
            // A target without "?" gets nothing in its place.
            (void)runInto(encoder.get(), &mark, &markLeft, out);
        }
        middle.clear();
    }

    // Writes what is still pending and returns to the initial state.
    void finish(std::string &out) {
        if (direct) {
            if (!pending.empty()) {
                writeQuestionMark(out);
                pending.clear();
            }
            (void)runInto(converter.get(), nullptr, nullptr, out);
            return;
        }
        if (!pending.empty()) {
            middle.append(kMiddleQuestionMark, kMiddleUnit);
            pending.clear();
        }
        encodeMiddle(out);
        (void)runDecoder(nullptr, nullptr);
        encodeMiddle(out);
        (void)runInto(encoder.get(), nullptr, nullptr, out);
    }
};

CodePageConverter::~CodePageConverter() = default;

Result<std::unique_ptr<CodePageConverter>> CodePageConverter::create(int fromCodePage, int toCodePage) {
    const CodePageName *from = findCodePage(fromCodePage);
    if (!from)
        return Result<std::unique_ptr<CodePageConverter>>::failure("code page " + std::to_string(fromCodePage) +
                                                                   " is not supported");
    const CodePageName *to = findCodePage(toCodePage);
    if (!to)
        return Result<std::unique_ptr<CodePageConverter>>::failure("code page " + std::to_string(toCodePage) +
                                                                   " is not supported");

    auto impl = std::make_unique<Impl>();
    const char *decodeName = from->decodeName ? from->decodeName : from->iconvName;
    impl->sourceName = decodeName;
    impl->sourceUnit = sourceUnitSize(fromCodePage);
    impl->big5EtenRows = fromCodePage == kCodePageBig5;
    // The extension rows are read in two steps, where their characters can
    // be told in the middle form.
    impl->direct = isAsciiCompatible(fromCodePage) && !impl->big5EtenRows &&
                   !listed(std::begin(kHoldsLettersBack), std::end(kHoldsLettersBack), fromCodePage);
    auto cannotOpen = [](int codePage, const char *name) {
        return Result<std::unique_ptr<CodePageConverter>>::failure(
            "code page " + std::to_string(codePage) + " (" + name +
            ") cannot be opened by iconv: " + std::strerror(errno));
    };
    if (impl->direct) {
        impl->converter = IconvDescriptor::take(to->iconvName, decodeName);
        if (!impl->converter.valid()) {
            // Name the side iconv does not know, as the two steps would.
            IconvDescriptor probe = IconvDescriptor::take(kMiddle, decodeName);
            return probe.valid() ? cannotOpen(toCodePage, to->iconvName) : cannotOpen(fromCodePage, decodeName);
        }
    } else {
        impl->decoder = IconvDescriptor::take(kMiddle, decodeName);
        if (!impl->decoder.valid())
            return cannotOpen(fromCodePage, decodeName);
        impl->encoder = IconvDescriptor::take(to->iconvName, kMiddle);
        if (!impl->encoder.valid())
            return cannotOpen(toCodePage, to->iconvName);
    }

    std::unique_ptr<CodePageConverter> converter(new CodePageConverter());
    converter->impl_ = std::move(impl);
    return converter;
}

void CodePageConverter::feed(std::string_view chunk, std::string &out) {
    Impl &impl = *impl_;
    if (impl.pending.empty()) {
        std::size_t used = impl.convert(chunk.data(), chunk.size(), out);
        impl.pending.assign(chunk.substr(used));
    } else {
        // Only the carried bytes of one character are copied, plus the chunk;
        // the carry is at most a few bytes long.
        std::string input = std::move(impl.pending);
        input.append(chunk);
        std::size_t used = impl.convert(input.data(), input.size(), out);
        impl.pending.assign(input, used, std::string::npos);
    }
    if (!impl.direct)
        impl.encodeMiddle(out);
}

void CodePageConverter::finish(std::string &out) { impl_->finish(out); }

Result<std::string> convertCodePage(int fromCodePage, int toCodePage, std::string_view bytes) {
    auto converter = CodePageConverter::create(fromCodePage, toCodePage);
    if (!converter)
        return converter.status();
    std::string out;
    out.reserve(bytes.size());
    (*converter)->feed(bytes, out);
    (*converter)->finish(out);
    return out;
}

Result<std::string> convertToUtf8(int fromCodePage, std::string_view bytes) {
    return convertCodePage(fromCodePage, kCodePageUtf8, bytes);
}

Result<std::string> convertFromUtf8(int toCodePage, std::string_view utf8) {
    return convertCodePage(kCodePageUtf8, toCodePage, utf8);
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// What readUtf8 gives for an invalid sequence: no character has this value.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Reads one character at `i` and moves past it. An invalid sequence yields
// kInvalid and moves past its longest valid start only (at least one byte),
// as Unicode recommends, so that a following character is never swallowed.
char32_t readUtf8(std::string_view s, std::size_t &i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i++);
    if (lead < 0x80)
        return lead;
    std::size_t more;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return kInvalid;
    }
    for (std::size_t k = 0; k < more; ++k) {
        if (i >= s.size())
            return kInvalid;
        unsigned char next = byte(i);
        if (next < low || next > high)
            return kInvalid;
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
        ++i;
    }
    return value;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = readUtf8(utf8, i);
        if (c == kInvalid)
            c = kReplacement;
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (readUtf8(text, i) == kInvalid)
            return false;
    }
    return true;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3 / 2);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char16_t unit = utf16[i];
        if (isHighSurrogate(unit) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
            char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            appendUtf8(c, out);
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendUtf8(kReplacement, out); // a surrogate without its partner
        } else {
            appendUtf8(unit, out);
        }
    }
    return out;
}

} // namespace qp::platform
