// libFuzzer target of the compressed RTF decoder. Each input is a stream,
// decoded as it comes and again with its COMPSIZE and CRC put right, so
// that most inputs reach the data. Checked: a decoded stream fits the
// buffer it was given, decodes to the same bytes into a buffer of exactly
// its size and fails in one byte less; the file wrapper writes exactly the
// bytes of a buffer of 20 times the input's size, or leaves no file. And
// the encoder's round trip: each input taken as RTF, compressed ("LZFu" and
// "MELA"), decompresses to itself.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/pst/compressed_rtf.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t readU32(const Bytes &bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

void putU32(Bytes &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The stream with a COMPSIZE that matches its size and the CRC of its data.
Bytes repaired(Bytes stream) {
    if (stream.size() < 16)
        return stream;
    putU32(stream, 0, static_cast<std::uint32_t>(stream.size() - 4));
    const std::uint32_t crc =
        ~static_cast<std::uint32_t>(crc32(0xFFFFFFFFul, stream.data() + 16, static_cast<uInt>(stream.size() - 16)));
    putU32(stream, 12, crc);
    return stream;
}

struct Decoded {
    int result;
    Bytes bytes;
};

Decoded decode(const Bytes &stream, int capacity) {
    Bytes output(static_cast<std::size_t>(capacity) + 1);
    int size = capacity;
    const int result = qp::DecompressRtf(stream.data(), static_cast<int>(stream.size()), output.data(), &size);
    if (result == 1) {
        qp::fuzz::fuzzCheck(size >= 0 && size <= capacity, "the output fits its buffer");
        output.resize(static_cast<std::size_t>(size));
        return {result, output};
    }
    qp::fuzz::fuzzCheck(result < 0, "a failure is a negative code");
    return {result, {}};
}

void check(const Bytes &stream) {
    using qp::fuzz::fuzzCheck;
    static const qp::fuzz::FuzzFolder folder("decompress-rtf");
    const int twentyFold = static_cast<int>(20 * stream.size());
    const Decoded wide = decode(stream, twentyFold);
    if (wide.result == 1) {
        const int size = static_cast<int>(wide.bytes.size());
        const std::uint32_t rawSize = readU32(stream, 4);
        if (rawSize <= static_cast<std::uint32_t>(size)) {
            const Decoded exact = decode(stream, size);
            fuzzCheck(exact.result == 1 && exact.bytes == wide.bytes, "a buffer of the output's size is enough");
        }
        if (size > 0 && rawSize < static_cast<std::uint32_t>(size)) {
            const int shortResult = decode(stream, size - 1).result;
            fuzzCheck(shortResult == qp::kRtfLiteralOverflow || shortResult == qp::kRtfReferenceOverflow,
                      "one byte less overflows");
        }
    }

    const std::string input = folder.path() + "rtfdata.bin";
    const std::string output = folder.path() + "body.rtf";
    std::filesystem::remove(output);
    qp::fuzz::writeFileBytes(input, std::string_view(reinterpret_cast<const char *>(stream.data()), stream.size()));
    const int written = qp::pst::DecompressRtfFile(input, output);
    fuzzCheck(written == (wide.result == 1 ? 1 : 0), "the file wrapper succeeds as a twentyfold buffer does");
    if (written) {
        const std::string bytes = qp::fuzz::readFileBytes(output);
        fuzzCheck(Bytes(bytes.begin(), bytes.end()) == wide.bytes, "the file holds the decoded bytes");
    } else {
        fuzzCheck(!std::filesystem::exists(output), "a failed stream leaves no file");
    }
    fuzzCheck(!std::filesystem::exists(output + ".tmp"), "no temporary file is left");
}

} // namespace

void checkRoundTrip(const Bytes &rtf) {
    for (bool uncompressed : {false, true}) {
        const Bytes compressed = qp::CompressRtf(rtf, uncompressed);
        Bytes back;
        qp::fuzz::fuzzCheck(qp::decompressRtfStream(compressed, rtf.size(), back) == 1 && back == rtf,
                            "a compressed stream decompresses to its RTF");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const Bytes stream(data, data + size);
    check(stream);
    check(repaired(stream));
    checkRoundTrip(stream);
    return 0;
}
