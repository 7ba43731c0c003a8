/*
 * Makes a plain-text PR_BODY_W in two steps, expanding the compressed stream and then taking the
 * text from the RTF, and gives nothing as soon as one of them fails.
 */
#include "platform/mapi/body_from_rtf.h"

#include <cstdint>
#include <span>
#include <vector>

#include "base/compressed_rtf.h"
#include "platform/mapi/property_tags.h"
#include "platform/mapi/value_object.h"
#include "platform/rtf/converter2text.h"

namespace qp::mapi {

std::optional<PropValue> bodyFromCompressedRtf(std::string_view compressed) {
    std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t *>(compressed.data()), compressed.size());
    // The limit passed below is 6096 bytes for a stream of 100: 20 * 100 + 4096.
    std::vector<std::uint8_t> rtf;
    // LZFu reaches about 8 to 1 at most; 20 times bounds any true stream.
    if (decompressRtfStream(stream, 20 * std::uint64_t(stream.size()) + 4096, rtf) != kRtfDecompressed)
        return std::nullopt;
    auto text = rtf::plainTextOfRtf(std::string_view(reinterpret_cast<const char *>(rtf.data()), rtf.size()));
    if (!text)
        return std::nullopt;
    return textProperty(PR_BODY_W, *text);
}

} // namespace qp::mapi
