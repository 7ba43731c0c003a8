// libFuzzer target of RFC 2047 header decoding, with the encoder's round
// trip. An input is byte 0 (bit 0: Latin-1 when no charset is named, bit
// 1: /D188, bit 2: /D164) and the header text. Checked:
//  - a text that names a charset decodes to at most the decoded limit;
//  - decoding what the encoder wrote for a text gives the text back, for
//    every text the encoder takes whole (short enough for the encoded
//    limit) except the two it leaves as they are although a decoder would
//    change them: a text without 8-bit bytes that holds "=?" (the encoder
//    changes no such text), and one that holds the 0x18 byte some clients
//    send for "?".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/fuzz/fuzz_job.h"
#include "engine/services/mime_header.h"
#include "platform/codepage.h"

namespace {

// Texts up to this long encode within the encoded limit: each byte takes at
// most three characters, and each word of at most 75 a frame of a dozen
// and a blank, less than four characters a byte in all.
constexpr std::size_t kRoundTripLimit = qp::engine::kEncodedHeaderLimit / 4;

bool hasEightBitByte(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("decode-header-text");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);

    qp::engine::HeaderTextOptions settings;
    settings.d188 = flags & 2;
    settings.d164 = flags & 4;
    std::string decoded(input);
    if (qp::engine::decodeHeaderText(decoded, flags & 1, settings) != 0)
        fuzzCheck(decoded.size() <= qp::engine::kDecodedHeaderLimit, "a decoded text keeps to its limit");

    if (input.size() <= kRoundTripLimit && (hasEightBitByte(input) || input.find("=?") == std::string_view::npos) &&
        input.find('\x18') == std::string_view::npos) {
        const qp::engine::HeaderTextOptions defaults;
        std::string encoded(input), charset;
        qp::engine::encodeHeaderText(encoded, qp::platform::kCodePageUtf8, charset, defaults);
        std::string again = encoded;
        (void)qp::engine::decodeHeaderText(again, false, defaults);
        fuzzCheck(again == input, "decoding what the encoder wrote gives the text back");
    }
    return 0;
}
