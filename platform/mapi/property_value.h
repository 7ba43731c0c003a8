// One property value held inside the stand-in, apart from the SPropValue
// form callers see: integers and times as 64-bit numbers, floating values
// as doubles, texts and binaries as bytes (PT_UNICODE as UTF-16LE, PT_
// STRING8 as code page 1252 bytes, without terminators), multi-valued
// properties as lists. A long value written through a stream stays in a
// temporary file until it is saved.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/mapi_types.h"

namespace qp::mapi {

// A temporary file (gone when the last holder lets go) that holds a value
// written through a stream, so a long value never sits in memory whole.
class SpillFile {
public:
    static std::shared_ptr<SpillFile> make(); // nullptr when none can be made
    ~SpillFile();
    std::FILE *file() const { return file_; }
    std::uint64_t size() const;
    // The whole contents (for a value read back before it is saved).
    std::string readAll() const;

private:
    explicit SpillFile(std::FILE *file) : file_(file) {}
    std::FILE *file_;
};

struct PropValue {
    ULONG tag = 0;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    std::vector<std::string> items;
    std::shared_ptr<SpillFile> spill; // bytes are here instead, when set

    ULONG type() const { return PROP_TYPE(tag); }
    // The bytes, reading a spilled value in.
    std::string contents() const { return spill ? spill->readAll() : bytes; }
};

// A copy of a caller's value; false for a type the stand-in does not keep.
bool propValueFromSProp(const SPropValue &source, PropValue &target);
// The value as another text width (PT_STRING8 <-> PT_UNICODE and their
// multi-valued forms), or the same when `type` is its own or PT_UNSPECIFIED;
// false when it cannot be that type.
bool convertPropValue(const PropValue &value, ULONG type, PropValue &converted);
// Fills `target` with `value`, its memory allocated more on `parent`.
void fillSProp(const PropValue &value, SPropValue &target, void *parent);
// A value missing: PT_ERROR in the tag's type, with `error`.
void fillSPropError(ULONG tag, SCODE error, SPropValue &target);

// The database form of a value: a number (scalars) or bytes (texts,
// binaries, GUIDs, multi-valued lists in a small length-prefixed encoding).
bool isNumericType(ULONG type);
std::string encodeMultiValue(const PropValue &value);
bool decodeMultiValue(const std::string &bytes, PropValue &value);

// UTF-16LE bytes and UTF-8, for dumps and comparisons.
std::string utf16BytesToUtf8(const std::string &bytes);
std::string utf8ToUtf16Bytes(const std::string &text);
// Code page 1252 bytes <-> UTF-16LE bytes.
std::string ansiToUtf16Bytes(const std::string &bytes);
std::string utf16BytesToAnsi(const std::string &bytes);

} // namespace qp::mapi
