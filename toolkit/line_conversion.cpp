// Reader lines to UTF-8 through converters kept per code page.
#include "toolkit/line_conversion.h"

#include <cstdint>
#include <cstring>

namespace qp::toolkit {

bool isAscii(std::string_view text) {
    // Eight bytes at a time: a line is mostly ASCII, and mostly tested whole.
    const char *p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

LineConverters &readerLineConverters() {
    static LineConverters converters;
    return converters;
}

bool LineConverters::toUtf8(std::string &text, int codePage) {
    platform::CodePageConverter *converter = nullptr;
    for (auto &[page, kept] : converters_)
        if (page == codePage)
            converter = kept.get();
    if (!converter) {
        auto created = platform::CodePageConverter::create(codePage, platform::kCodePageUtf8);
        if (!created)
            return false;
        converter = created->get();
        converters_.emplace_back(codePage, std::move(*created));
    }
    converted_.clear();
    converter->feed(text, converted_);
    converter->finish(converted_);
    text.swap(converted_);
    return true;
}

} // namespace qp::toolkit
