// libFuzzer target of the part-file decoders: uudecoding and Base64, as
// streams and in place on a part file. An input is a split and a text:
// byte 0 gives the number (0 to 7) of the chunk sizes that follow it (each
// 1 to 255, used in turn); the rest is the text. Checked:
//  - any split of the text into chunks, byte by byte included, decodes to
//    the same bytes and leaves the decoders in the same state as one piece;
//  - decoding a part file in place gives what the stream gives, and leaves
//    the file as it was when the file is not decoded;
//  - Base64 encoding of the text, whole or in chunks, and decoding the
//    encoded part file gives the text back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fuzz/fuzz_job.h"
#include "engine/services/base64.h"
#include "engine/services/base64_file.h"
#include "engine/services/uudecode.h"

namespace {

using qp::fuzz::fuzzCheck;
using qp::fuzz::readFileBytes;
using qp::fuzz::writeFileBytes;

// Feeds `text` to `decoder` cut at the sizes given in turn (all ones when
// there are none), then finishes it.
template <typename Decoder>
std::string decodeInChunks(Decoder &decoder, std::string_view text, const std::vector<std::size_t> &sizes) {
    std::string out;
    for (std::size_t at = 0, turn = 0; at < text.size(); ++turn) {
        const std::size_t size = sizes.empty() ? 1 : sizes[turn % sizes.size()];
        decoder.feed(text.substr(at, size), out);
        at += size;
    }
    decoder.finish(out);
    return out;
}

template <typename Decoder>
std::string decodeWhole(Decoder &decoder, std::string_view text) {
    std::string out;
    decoder.feed(text, out);
    decoder.finish(out);
    return out;
}

void checkUudecoding(std::string_view text, const std::vector<std::size_t> &sizes, const std::string &work) {
    qp::engine::UuDecoder whole, chunked, single;
    const std::string expected = decodeWhole(whole, text);
    fuzzCheck(decodeInChunks(chunked, text, sizes) == expected, "uudecoding gives the same bytes in any chunks");
    fuzzCheck(chunked.state() == whole.state(), "uudecoding ends in the same state in any chunks");
    fuzzCheck(decodeInChunks(single, text, {}) == expected, "uudecoding gives the same bytes byte by byte");
    fuzzCheck(single.state() == whole.state(), "uudecoding ends in the same state byte by byte");

    const std::string part = work + "uuencoded.part";
    writeFileBytes(part, text);
    const qp::engine::UudecodeResult result = qp::engine::uudecodeFile(part, work);
    if (result == qp::engine::UudecodeResult::Done)
        fuzzCheck(readFileBytes(part) == expected, "a uudecoded part file holds what the stream decodes");
    else
        fuzzCheck(readFileBytes(part) == text, "a part file that is not uudecoded stays as it was");
}

void checkBase64(std::string_view text, const std::vector<std::size_t> &sizes, const std::string &work) {
    qp::engine::Base64Decoder whole, chunked, single;
    const std::string expected = decodeWhole(whole, text);
    fuzzCheck(decodeInChunks(chunked, text, sizes) == expected, "Base64 decoding gives the same bytes in any chunks");
    fuzzCheck(decodeInChunks(single, text, {}) == expected, "Base64 decoding gives the same bytes byte by byte");

    const std::string part = work + "base64.part";
    writeFileBytes(part, text);
    const qp::engine::Base64FileResult result = qp::engine::decodeBase64File(part, work);
    const std::string after = readFileBytes(part);
    fuzzCheck(result != qp::engine::Base64FileResult::CannotWriteWork, "the work file can be written");
    fuzzCheck(after == text || after == expected, "a Base64 part file holds the decoded bytes or stays as it was");
    if (!text.empty() && text.substr(0, 1024).find("%ImFilePath%") == std::string_view::npos &&
        qp::engine::looksLikeBase64(text.substr(0, 1024)))
        fuzzCheck(after == expected, "a Base64 part file is decoded as the stream decodes it");

    // The text as data: encoded whole and in chunks alike, and the encoded
    // part file decodes to it again.
    qp::engine::Base64Encoder chunkedEncoder(72);
    std::string encodedInChunks;
    for (std::size_t at = 0, turn = 0; at < text.size(); ++turn) {
        const std::size_t size = sizes.empty() ? 1 : sizes[turn % sizes.size()];
        chunkedEncoder.feed(text.substr(at, size), encodedInChunks);
        at += size;
    }
    chunkedEncoder.finish(encodedInChunks);
    const std::string data = work + "data.part", encoded = work + "encoded.part";
    writeFileBytes(data, text);
    fuzzCheck(qp::engine::encodeFileToBase64(data, encoded), "a part file can be encoded");
    fuzzCheck(readFileBytes(encoded) == encodedInChunks, "Base64 encoding gives the same text in any chunks");
    std::string unwrapped;
    for (char c : encodedInChunks)
        if (c != '\r' && c != '\n')
            unwrapped += c;
    fuzzCheck(unwrapped == qp::engine::encodeBase64(text), "the encoded lines hold the whole-text encoding");
    fuzzCheck(qp::engine::decodeBase64File(encoded, work) == qp::engine::Base64FileResult::Done,
              "an encoded part file decodes");
    fuzzCheck(readFileBytes(encoded) == text, "decoding what was encoded gives the bytes back");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("decode-part-file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const std::string work = qp::fuzz::fuzzJob("decode-part-file").folder("parts");
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::size_t> sizes;
    if (!input.empty()) {
        const std::size_t count = static_cast<std::uint8_t>(input[0]) % 8;
        input.remove_prefix(1);
        for (std::size_t i = 0; i < count && !input.empty(); ++i) {
            sizes.push_back(static_cast<std::uint8_t>(input[0]) == 0 ? 1 : static_cast<std::uint8_t>(input[0]));
            input.remove_prefix(1);
        }
    }
    checkUudecoding(input, sizes, work);
    checkBase64(input, sizes, work);
    return 0;
}
