// UTF-7 runs of folder names and texts.
#include "engine/services/utf7.h"

#include <algorithm>
#include <cstdint>

#include "engine/services/base64.h"
#include "engine/services/charset_conversion.h"
#include "platform/codepage.h"

namespace qp::engine {

std::string decodeModifiedUtf7Run(std::string_view run) {
    if (run.empty())
        return {};
    // Closing the run with "-" makes it a complete UTF-7 text.
    std::string text = "+";
    text.append(run.substr(0, kModifiedUtf7Limit));
    text += '-';
    std::replace(text.begin(), text.end(), ',', '/');
    // The conversion works on text itself, which by now has the added "+" and "-" and its commas
    // replaced, so a failure returns the caller's run instead.
    if (convertCodePageInPlace(text, platform::kCodePageUtf7, platform::kCodePageUtf8) == 0)
        return std::string(run);
    if (text == "\x10")
        text.clear();
    if (text.size() > kModifiedUtf7Limit)
        text.resize(kModifiedUtf7Limit);
    return text;
}

std::string decodeUtf7RunToLatin1(std::string_view run) {
    std::string out;
    // The last substr may be shorter than four. "AOkA6Q" is taken as "AOkA", giving 00 E9 00, and
    // "6Q", giving E9; without the zeros two E9 bytes remain.
    for (std::size_t at = 0; at < run.size(); at += 4) {
        std::uint8_t bytes[3];
        int n = decodeBase64Group(run.substr(at, 4), bytes);
        for (int i = 0; i < n; ++i)
            if (bytes[i] != 0)
                out += static_cast<char>(bytes[i]);
    }
    return out;
}

} // namespace qp::engine
