// PropValue: copies from and into SPropValue, text-width conversion and the
// database form of multi-valued lists.
#include "platform/mapi/property_value.h"

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/text_conversion.h"
#include "platform/filetime.h"
#include "platform/mapi/allocation.h"

namespace qp::mapi {

// The constructor is private, so the object is made with new here; make_shared could not reach it.
// A file from tmpfile has no name to clean up: it goes away when it is closed.
std::shared_ptr<SpillFile> SpillFile::make() {
    std::FILE *file = std::tmpfile();
    if (!file)
        return nullptr;
    return std::shared_ptr<SpillFile>(new SpillFile(file));
}

// Runs when the last shared_ptr lets go, and closing is what deletes the temporary file. A FILE
// pointer taken from file() must not be used after that.
SpillFile::~SpillFile() { std::fclose(file_); }

// Measures by seeking to the end and then putting the position back, because the position belongs
// to the shared FILE and a writer goes on from it. A negative ftell result counts as 0 bytes.
std::uint64_t SpillFile::size() const {
    std::fflush(file_);
    long position = std::ftell(file_);
    std::fseek(file_, 0, SEEK_END);
    long end = std::ftell(file_);
    std::fseek(file_, position, SEEK_SET);
    return end < 0 ? 0 : std::uint64_t(end);
}

// Sizes the string with size(), reads from the start and restores the position, so a value can be
// read back between two writes. A short read cuts the string to the bytes that arrived instead of
// leaving zeros at its end.
std::string SpillFile::readAll() const {
    std::string out(size(), '\0');
    long position = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    std::size_t got = std::fread(out.data(), 1, out.size(), file_);
    out.resize(got);
    std::fseek(file_, position, SEEK_SET);
    return out;
}

namespace {

// Joins byte pairs, low byte first: AC 20 becomes 0x20AC. An odd last byte is dropped by the
// division. The casts to uint8_t matter where char is signed, since a negative AC would otherwise
// set every higher bit of the unit.
std::u16string unitsOf(const std::string &bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
    return units;
}

// The inverse of unitsOf, low byte first whatever the machine's own order: 0x20AC gives AC 20.
std::string bytesOf(std::u16string_view units) {
    std::string bytes(units.size() * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = char(units[i] & 0xFF);
        bytes[2 * i + 1] = char(units[i] >> 8);
    }
    return bytes;
}

// Null gives an empty value, the same as an empty text. The terminator ends the count and is not
// stored.
std::string wideBytes(const char16_t *text) {
    if (!text)
        return {};
    std::size_t length = 0;
    while (text[length])
        ++length;
    return bytesOf(std::u16string_view(text, length));
}

// The size asked for is in bytes and has room for one unit beyond the text: 3 units ask for 8
// bytes.
char16_t *copyWide(const std::string &bytes, void *parent) {
    std::u16string units = unitsOf(bytes);
    auto *copy = static_cast<char16_t *>(allocateMore(ULONG((units.size() + 1) * 2), parent));
    std::memcpy(copy, units.data(), units.size() * 2);
    return copy;
}

char *copyAnsi(const std::string &bytes, void *parent) {
    return static_cast<char *>(copyInto(parent, bytes.data(), bytes.size(), 1));
}

// Writes the low byte first on any machine: 258 (0x102) becomes 02 01 00 00. getUint32 reads the
// same order.
void putUint32(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// Moves `at` past the number only on success. If `at` lay beyond the end, the unsigned subtraction
// would wrap to a huge number and pass the first test; the second test catches that case.
bool getUint32(const std::string &in, std::size_t &at, std::uint32_t &value) {
    if (in.size() - at < 4 || at > in.size())
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(in[at + i])) << (8 * i);
    at += 4;
    return true;
}

} // namespace

std::string utf16BytesToUtf8(const std::string &bytes) {
    com::UniqueBstr text = com::makeBstr(unitsOf(bytes));
    return com::bstrToUtf8(text.get());
}

std::string utf8ToUtf16Bytes(const std::string &text) { return bytesOf(com::Utf8ToWide(text)); }
// Code page 1252 by its own table: the stand-in converts every 8-bit value
// a caller asks for, and a table needs no converter state (iconv
// descriptors pooled in this library outlived its unloading at the end of
// a job).
namespace {
// The characters of bytes 0x80 to 0x9F; 0 where the code page has none
// (those bytes stand for the same code point, as Windows maps them).
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Only 0x80 to 0x9F need the table: 0x80 gives 0x20AC, while 0x81 has no entry and stays 0x81.
// Other bytes equal their code point, such as 0xE9.
char16_t cp1252Unit(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0 && kCp1252High[byte - 0x80] != 0)
        return kCp1252High[byte - 0x80];
    return byte;
}

// Searches the table backwards: 0x20AC is entry 0 and gives 0x80, 0x2122 is entry 25 and gives
// 0x99. A unit the code page lacks becomes "?", so this direction can lose text.
char cp1252Byte(char16_t unit) {
    // Unit 0 returns here, so it never reaches the search below, where it would match the zeros
    // that mark gaps in the table.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == unit)
            return static_cast<char>(0x80 + i);
    // Comes after the search: 0x81 is in no entry and goes out as byte 0x81, as cp1252Unit reads
    // it.
    if (unit >= 0x80 && unit < 0xA0)
        return static_cast<char>(unit);
    return '?';
}
} // namespace

// Each byte becomes one unit, so the result is twice as long. The loop takes unsigned char so that
// bytes from 0x80 up reach cp1252Unit as 128 to 255.
std::string ansiToUtf16Bytes(const std::string &bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (unsigned char c : bytes)
        units.push_back(cp1252Unit(c));
    return bytesOf(units);
}
std::string utf16BytesToAnsi(const std::string &bytes) {
    const std::u16string units = unitsOf(bytes);
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            ++i; // a character beyond the basic plane: one "?"
        // A surrogate, paired or alone, is passed on as 0xFFFD, which is not in the table and so
        // comes out as "?". The pair D83D DE00 gives one "?", because the index has already moved
        // past its second half.
        out += cp1252Byte(unit >= 0xD800 && unit < 0xE000 ? char16_t(0xFFFD) : unit);
    }
    return out;
}

// Accepts single-valued types only. The multi-valued form of a number type carries MV_FLAG and
// falls to the default, as do texts, binaries and PT_CLSID.
bool isNumericType(ULONG type) {
    switch (type) {
    case PT_SHORT:
    case PT_LONG:
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_SYSTIME:
    case PT_ERROR: return true;
    default: return false;
    }
}

// Copies everything the source points to, so the caller may free its value afterwards. `target` is
// cleared first, and on false it holds only the tag. PT_ERROR has no case here and is refused,
// although fillSProp can write it.
bool propValueFromSProp(const SPropValue &source, PropValue &target) {
    target = PropValue{};
    target.tag = source.ulPropTag;
    const PropValueUnion &v = source.Value;
    switch (PROP_TYPE(source.ulPropTag)) {
    case PT_SHORT: target.integer = v.i; return true;
    case PT_LONG: target.integer = v.l; return true;
    case PT_BOOLEAN: target.integer = v.b ? 1 : 0; return true;
    case PT_I8:
    case PT_CURRENCY: target.integer = v.li; return true;
    case PT_SYSTIME: target.integer = std::int64_t(platform::toTicks(v.ft)); return true;
    case PT_FLOAT: target.real = v.flt; return true;
    case PT_DOUBLE:
    case PT_APPTIME: target.real = v.dbl; return true;
    case PT_STRING8: target.bytes = v.lpszA ? v.lpszA : ""; return true;
    case PT_UNICODE: target.bytes = wideBytes(v.lpszW); return true;
    case PT_BINARY:
        // A null pointer is taken as length 0 whatever its count says, so nothing is read through
        // it.
        target.bytes.assign(reinterpret_cast<const char *>(v.bin.lpb), v.bin.lpb ? v.bin.cb : 0);
        return true;
    case PT_CLSID:
        // A missing GUID is refused, unlike a null text or binary, because there is no empty form
        // of a 16-byte value.
        if (!v.lpguid)
            return false;
        target.bytes.assign(reinterpret_cast<const char *>(v.lpguid), 16);
        return true;
    case PT_MV_SHORT:
        for (ULONG i = 0; i < v.MVi.cValues; ++i)
            target.integers.push_back(v.MVi.lpi[i]);
        return true;
    case PT_MV_LONG:
        for (ULONG i = 0; i < v.MVl.cValues; ++i)
            target.integers.push_back(v.MVl.lpl[i]);
        return true;
    case PT_MV_I8:
        for (ULONG i = 0; i < v.MVli.cValues; ++i)
            target.integers.push_back(v.MVli.lpli[i]);
        return true;
    case PT_MV_SYSTIME:
        for (ULONG i = 0; i < v.MVft.cValues; ++i)
            target.integers.push_back(std::int64_t(platform::toTicks(v.MVft.lpft[i])));
        return true;
    case PT_MV_DOUBLE:
        for (ULONG i = 0; i < v.MVdbl.cValues; ++i)
            target.reals.push_back(v.MVdbl.lpdbl[i]);
        return true;
    case PT_MV_STRING8:
        for (ULONG i = 0; i < v.MVszA.cValues; ++i)
            target.items.push_back(v.MVszA.lppszA[i] ? v.MVszA.lppszA[i] : "");
        return true;
    case PT_MV_UNICODE:
        for (ULONG i = 0; i < v.MVszW.cValues; ++i)
            target.items.push_back(wideBytes(v.MVszW.lppszW[i]));
        return true;
    case PT_MV_BINARY:
        // A null entry is kept as an empty item, so the later items keep their index.
        for (ULONG i = 0; i < v.MVbin.cValues; ++i)
            target.items.emplace_back(reinterpret_cast<const char *>(v.MVbin.lpbin[i].lpb),
                                      v.MVbin.lpbin[i].lpb ? v.MVbin.lpbin[i].cb : 0);
        return true;
    case PT_MV_CLSID:
        for (ULONG i = 0; i < v.MVguid.cValues; ++i)
            target.items.emplace_back(reinterpret_cast<const char *>(&v.MVguid.lpguid[i]), 16);
        return true;
    default: return false;
    }
}

// `value` and `converted` must be different objects, since `converted` is cleared before the value
// is read. The same-type copy shares a spilled value's file instead of copying its bytes.
bool convertPropValue(const PropValue &value, ULONG type, PropValue &converted) {
    ULONG own = value.type();
    if (type == PT_UNSPECIFIED || type == own) {
        converted = value;
        return true;
    }
    // True when `a` has the wanted base type, `b` has another, and both are single or both are
    // lists. PT_UNICODE to PT_MV_STRING8 therefore fails on the last test.
    auto textPair = [](ULONG a, ULONG b, ULONG base) {
        return (a & ~MV_FLAG) == base && (b & ~MV_FLAG) != base && (a & MV_FLAG) == (b & MV_FLAG);
    };
    bool toAnsi = textPair(type, own, PT_STRING8) && (own & ~MV_FLAG) == PT_UNICODE;
    bool toWide = textPair(type, own, PT_UNICODE) && (own & ~MV_FLAG) == PT_STRING8;
    if (!toAnsi && !toWide)
        return false;
    converted = PropValue{};
    // Only the type half of the tag changes; the property keeps its identifier.
    converted.tag = CHANGE_PROP_TYPE(value.tag, type);
    auto convert = [&](const std::string &bytes) { return toAnsi ? utf16BytesToAnsi(bytes) : ansiToUtf16Bytes(bytes); };
    if (type & MV_FLAG) {
        for (const std::string &item : value.items)
            converted.items.push_back(convert(item));
    } else {
        // contents() brings a spilled text into memory, so the converted value has its text in
        // `bytes` and no spill file.
        converted.bytes = convert(value.contents());
    }
    return true;
}

// The identifier stays in the tag, so a caller can still tell which property the error belongs to.
void fillSPropError(ULONG tag, SCODE error, SPropValue &target) {
    target.ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
    target.dwAlignPad = 0;
    target.Value.err = error;
}

// The arrays and texts that `target` points to are allocated on `parent`, so they must not be used
// once `parent` is freed.
void fillSProp(const PropValue &value, SPropValue &target, void *parent) {
    target.ulPropTag = value.tag;
    target.dwAlignPad = 0;
    PropValueUnion &v = target.Value;
    // Clears the whole union, because a narrow type sets only part of it: PT_SHORT writes two
    // bytes.
    std::memset(&v, 0, sizeof v);
    switch (value.type()) {
    case PT_SHORT: v.i = std::int16_t(value.integer); break;
    case PT_LONG: v.l = LONG(value.integer); break;
    case PT_BOOLEAN: v.b = value.integer ? 1 : 0; break;
    case PT_I8:
    case PT_CURRENCY: v.li = value.integer; break;
    case PT_ERROR: v.err = SCODE(value.integer); break;
    case PT_SYSTIME: v.ft = platform::fromTicks(std::uint64_t(value.integer)); break;
    case PT_FLOAT: v.flt = float(value.real); break;
    case PT_DOUBLE:
    case PT_APPTIME: v.dbl = value.real; break;
    case PT_STRING8: v.lpszA = copyAnsi(value.contents(), parent); break;
    case PT_UNICODE: v.lpszW = copyWide(value.contents(), parent); break;
    case PT_BINARY: {
        // Read once into a local, so the length and the bytes come from the same read, and a
        // spilled file is not read twice.
        std::string bytes = value.contents();
        v.bin.cb = ULONG(bytes.size());
        v.bin.lpb = static_cast<BYTE *>(copyInto(parent, bytes.data(), bytes.size()));
        break;
    }
    case PT_CLSID: {
        v.lpguid = static_cast<GUID *>(allocateMore(sizeof(GUID), parent));
        // The smaller of the two lengths keeps the copy from reading past a stored value shorter
        // than 16 bytes.
        std::memcpy(v.lpguid, value.bytes.data(), std::min<std::size_t>(16, value.bytes.size()));
        break;
    }
    case PT_MV_SHORT:
    case PT_MV_LONG:
    case PT_MV_I8:
    case PT_MV_SYSTIME: {
        ULONG count = ULONG(value.integers.size());
        ULONG type = value.type();
        // Integers are held as 64 bits and narrowed here to the element size callers expect: three
        // PT_MV_LONG values take 12 bytes.
        std::size_t width = type == PT_MV_SHORT ? 2 : type == PT_MV_LONG ? 4 : 8;
        // An empty list still asks for one element, so the request is never for zero bytes;
        // cValues stays 0.
        void *items = allocateMore(ULONG(width * (count ? count : 1)), parent);
        for (ULONG i = 0; i < count; ++i) {
            std::int64_t number = value.integers[i];
            if (width == 2)
                static_cast<std::int16_t *>(items)[i] = std::int16_t(number);
            else if (width == 4)
                static_cast<LONG *>(items)[i] = LONG(number);
            else if (type == PT_MV_SYSTIME)
                static_cast<FILETIME *>(items)[i] = platform::fromTicks(std::uint64_t(number));
            else
                static_cast<std::int64_t *>(items)[i] = number;
        }
        v.MVl.cValues = count;
        v.MVl.lpl = static_cast<LONG *>(items); // every MV array has this layout
        break;
    }
    case PT_MV_DOUBLE: {
        ULONG count = ULONG(value.reals.size());
        auto *items = static_cast<double *>(allocateMore(ULONG(8 * (count ? count : 1)), parent));
        for (ULONG i = 0; i < count; ++i)
            items[i] = value.reals[i];
        v.MVdbl.cValues = count;
        v.MVdbl.lpdbl = items;
        break;
    }
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY:
    case PT_MV_CLSID: {
        ULONG count = ULONG(value.items.size());
        ULONG type = value.type();
        if (type == PT_MV_BINARY) {
            auto *items = static_cast<SBinary *>(allocateMore(ULONG(sizeof(SBinary) * (count ? count : 1)), parent));
            // There are two levels of memory: the array of SBinary, then a block for each item,
            // with all of them on the same `parent`.
            for (ULONG i = 0; i < count; ++i) {
                items[i].cb = ULONG(value.items[i].size());
                items[i].lpb = static_cast<BYTE *>(copyInto(parent, value.items[i].data(), value.items[i].size()));
            }
            v.MVbin.cValues = count;
            v.MVbin.lpbin = items;
        } else if (type == PT_MV_CLSID) {
            auto *items = static_cast<GUID *>(allocateMore(ULONG(16 * (count ? count : 1)), parent));
            for (ULONG i = 0; i < count; ++i)
                std::memcpy(&items[i], value.items[i].data(), std::min<std::size_t>(16, value.items[i].size()));
            v.MVguid.cValues = count;
            v.MVguid.lpguid = items;
        } else {
            auto **items = static_cast<void **>(allocateMore(ULONG(sizeof(void *) * (count ? count : 1)), parent));
            for (ULONG i = 0; i < count; ++i)
                items[i] = type == PT_MV_STRING8 ? static_cast<void *>(copyAnsi(value.items[i], parent))
                                                 : static_cast<void *>(copyWide(value.items[i], parent));
            v.MVszA.cValues = count;
            v.MVszA.lppszA = reinterpret_cast<char **>(items);
        }
        break;
    }
    default: v.x = 0; break;
    }
}

// Writes a count, then the items. Texts, binaries and GUIDs each have a length in front: the
// PT_MV_STRING8 list "ab", "" takes 4 + (4 + 2) + (4 + 0) = 14 bytes. Numbers have none and take 8
// bytes each, so three PT_MV_SHORT values take 28 bytes. The branches must stay in step with
// decodeMultiValue.
std::string encodeMultiValue(const PropValue &value) {
    std::string out;
    if (!value.items.empty() || (value.type() & ~MV_FLAG) == PT_STRING8 || (value.type() & ~MV_FLAG) == PT_UNICODE ||
        (value.type() & ~MV_FLAG) == PT_BINARY || (value.type() & ~MV_FLAG) == PT_CLSID) {
        putUint32(out, std::uint32_t(value.items.size()));
        for (const std::string &item : value.items) {
            putUint32(out, std::uint32_t(item.size()));
            out += item;
        }
    } else if (value.type() == PT_MV_DOUBLE) {
        putUint32(out, std::uint32_t(value.reals.size()));
        for (double real : value.reals)
            out.append(reinterpret_cast<const char *>(&real), 8);
    } else {
        putUint32(out, std::uint32_t(value.integers.size()));
        for (std::int64_t number : value.integers)
            out.append(reinterpret_cast<const char *>(&number), 8);
    }
    return out;
}

// The caller sets value.tag first, since the type decides how the bytes are read. Items are
// appended to the lists already there, and on false those read so far remain in `value`.
bool decodeMultiValue(const std::string &bytes, PropValue &value) {
    std::size_t at = 0;
    std::uint32_t count = 0;
    if (!getUint32(bytes, at, count))
        return false;
    ULONG base = value.type() & ~MV_FLAG;
    // Nothing is reserved from `count`. Each pass checks the bytes that are left, so a count that
    // is too large ends in false when they run out.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (base == PT_STRING8 || base == PT_UNICODE || base == PT_BINARY || base == PT_CLSID) {
            std::uint32_t length = 0;
            if (!getUint32(bytes, at, length) || bytes.size() - at < length)
                return false;
            value.items.push_back(bytes.substr(at, length));
            at += length;
        } else {
            if (bytes.size() - at < 8)
                return false;
            if (base == PT_DOUBLE) {
                double real;
                // Copied with memcpy because the number can start at an address not aligned for a
                // double.
                std::memcpy(&real, bytes.data() + at, 8);
                value.reals.push_back(real);
            } else {
                std::int64_t number;
                std::memcpy(&number, bytes.data() + at, 8);
                value.integers.push_back(number);
            }
            at += 8;
        }
    }
    // Bytes left over after the last item make the whole value invalid.
    return at == bytes.size();
}

} // namespace qp::mapi
