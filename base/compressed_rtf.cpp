// The compressed RTF decoder and encoder of [MS-OXRTFCP].
#include "base/compressed_rtf.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/little_endian.h"

namespace qp {

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::uint32_t kCompressed = 0x75465A4C;   // "LZFu"
constexpr std::uint32_t kUncompressed = 0x414C454D; // "MELA"
constexpr std::size_t kDictionarySize = 4096;

// The dictionary's preset text; the write position starts after it.
constexpr std::string_view kInitialDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript \\fdecor "
    "MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kInitialDictionary.size() == 207);

// The reflected CRC-32 tables of polynomial EDB88320, built on first use:
// [0] is the byte-at-a-time table, [k] a byte's effect k bytes further on,
// so that eight bytes are taken a step.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
const CrcTables &crcTables() {
    static const CrcTables tables = [] {
        CrcTables built{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            built[0][i] = value;
        }
        for (std::size_t k = 1; k < built.size(); ++k)
            for (std::size_t i = 0; i < 256; ++i)
                built[k][i] = (built[k - 1][i] >> 8) ^ built[0][built[k - 1][i] & 0xFF];
        return built;
    }();
    return tables;
}

// [MS-OXRTFCP]'s CRC: starting value 0 and no final inversion.
std::uint32_t rtfCrc(std::span<const std::uint8_t> bytes) {
    const CrcTables &t = crcTables();
    std::uint32_t crc = 0;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        const std::uint32_t low = crc ^ readU32(bytes, at);
        const std::uint32_t high = readU32(bytes, at + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; at < bytes.size(); ++at)
        crc = t[0][(crc ^ bytes[at]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Output into the caller's fixed buffer.
class BufferSink {
public:
    BufferSink(std::uint8_t *output, std::size_t capacity) : output_(output), capacity_(capacity) {}
    bool put(std::uint8_t byte) {
        if (size_ >= capacity_)
            return false;
        output_[size_++] = byte;
        return true;
    }
    std::size_t size() const { return size_; }

private:
    std::uint8_t *output_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// Output into a growing buffer with a ceiling. The buffer is sized ahead
// (the stream's stated size first, doubled when a stream says too little)
// and cut to the bytes written by finish(), so that a byte costs one test.
class GrowingSink {
public:
    GrowingSink(std::vector<std::uint8_t> &output, std::uint64_t limit, std::uint64_t expected)
        : output_(output), limit_(limit) {
        output_.resize(static_cast<std::size_t>(std::min(limit_, std::max<std::uint64_t>(expected, 64))));
    }
    bool put(std::uint8_t byte) {
        if (size_ == output_.size() && !grow())
            return false;
        output_[size_++] = byte;
        return true;
    }
    std::size_t size() const { return size_; }
    void finish() { output_.resize(size_); }

private:
    bool grow() {
        if (size_ >= limit_)
            return false;
        output_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit_, 2 * std::uint64_t(size_) + 64)));
        return true;
    }

    std::vector<std::uint8_t> &output_;
    std::uint64_t limit_;
    std::size_t size_ = 0;
};

struct StreamHeader {
    std::uint32_t rawSize = 0;
    std::uint32_t type = 0;
};

// Checks the header of `input` against an output of `capacity` bytes, in
// the order COMPTYPE, COMPSIZE, RAWSIZE, CRC. Returns 1 or the failure.
int checkHeader(std::span<const std::uint8_t> input, std::uint64_t capacity, StreamHeader &header) {
    if (input.size() < kHeaderSize)
        return kRtfHeaderTooShort;
    const std::uint32_t compSize = readU32(input, 0);
    header.rawSize = readU32(input, 4);
    header.type = readU32(input, 8);
    if (header.type != kCompressed && header.type != kUncompressed)
        return kRtfUnknownType;
    if (compSize < kHeaderSize - 4)
        return kRtfHeaderTooShort;
    if (static_cast<std::uint64_t>(compSize) + 4 != input.size())
        return kRtfSizeMismatch;
    if (header.rawSize > capacity)
        return kRtfOutputTooSmall;
    if (header.type == kCompressed && rtfCrc(input.subspan(kHeaderSize)) != readU32(input, 12))
        return kRtfCrcMismatch;
    return kRtfDecompressed;
}

// Decodes the data after the header into `sink`. Returns 1 or the failure.
template <typename Sink>
int decodeData(std::uint32_t type, std::span<const std::uint8_t> data, Sink &sink) {
    if (type == kUncompressed) {
        for (std::uint8_t byte : data)
            if (!sink.put(byte))
                return kRtfLiteralOverflow;
        return kRtfDecompressed;
    }
    std::array<std::uint8_t, kDictionarySize> dictionary{};
    std::memcpy(dictionary.data(), kInitialDictionary.data(), kInitialDictionary.size());
    std::size_t writeAt = kInitialDictionary.size();
    std::size_t at = 0;
    while (at < data.size()) {
        const std::uint8_t control = data[at++];
        for (int bit = 0; bit < 8; ++bit) {
            if ((control & (1u << bit)) == 0) {
                if (at >= data.size())
                    return kRtfLiteralMissing;
                const std::uint8_t byte = data[at++];
                if (!sink.put(byte))
                    return kRtfLiteralOverflow;
                dictionary[writeAt] = byte;
                writeAt = (writeAt + 1) % kDictionarySize;
                continue;
            }
            if (at + 2 > data.size())
                return kRtfReferenceCut;
            const unsigned reference = (static_cast<unsigned>(data[at]) << 8) | data[at + 1];
            at += 2;
            const std::size_t offset = reference >> 4;
            const std::size_t length = (reference & 15u) + 2;
            if (offset == writeAt)
                return kRtfDecompressed;
            // Byte by byte: a reference may read what it has just written.
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint8_t byte = dictionary[(offset + i) % kDictionarySize];
                if (!sink.put(byte))
                    return kRtfReferenceOverflow;
                dictionary[writeAt] = byte;
                writeAt = (writeAt + 1) % kDictionarySize;
            }
        }
    }
    return kRtfDecompressed;
}

} // namespace

int DecompressRtf(const std::uint8_t *input, int inputSize, std::uint8_t *output, int *outputSize) {
    if (!input)
        return kRtfNoInput;
    if (inputSize < 0)
        return kRtfNegativeInputSize;
    if (!output)
        return kRtfNoOutput;
    if (!outputSize || *outputSize < 0)
        return kRtfNoOutputSize;
    const std::span<const std::uint8_t> stream(input, static_cast<std::size_t>(inputSize));
    StreamHeader header;
    const int checked = checkHeader(stream, static_cast<std::uint64_t>(*outputSize), header);
    if (checked == kRtfOutputTooSmall)
        *outputSize = header.rawSize > INT_MAX ? INT_MAX : static_cast<int>(header.rawSize);
    if (checked != kRtfDecompressed)
        return checked;
    BufferSink sink(output, static_cast<std::size_t>(*outputSize));
    const int decoded = decodeData(header.type, stream.subspan(kHeaderSize), sink);
    if (decoded == kRtfDecompressed)
        *outputSize = static_cast<int>(sink.size());
    return decoded;
}

int decompressRtfStream(std::span<const std::uint8_t> input, std::uint64_t limit, std::vector<std::uint8_t> &output) {
    output.clear();
    StreamHeader header;
    int result = checkHeader(input, limit, header);
    if (result == kRtfDecompressed) {
        GrowingSink sink(output, limit, header.rawSize);
        result = decodeData(header.type, input.subspan(kHeaderSize), sink);
        sink.finish();
    }
    if (result != kRtfDecompressed)
        output.clear();
    return result;
}

namespace {

// How many earlier places with the same two bytes a match search looks at.
constexpr int kMatchChain = 256;
constexpr std::size_t kLongestMatch = 17;

// The LZFu data of `rtf`: runs of a control byte and eight tokens, each a
// literal byte or a two-byte reference (12-bit dictionary offset, 4-bit
// length less 2, big-endian) to the longest match of at least two bytes
// in the window (of equal ones, the lowest offset), ended by a reference
// to the write position itself.
//
// Positions are counted from the start of the dictionary's prologue
// through the input; the dictionary holds the last 4,096 of them. A
// candidate closer than 17 bytes to the window's far edge is left out, so
// no byte the reference is about to overwrite is read back from it.
// The data is appended to `data` (which holds the header's room).
void appendLzfuData(std::span<const std::uint8_t> rtf, std::vector<std::uint8_t> &data) {
    const std::size_t prologue = kInitialDictionary.size();
    const std::size_t total = prologue + rtf.size();
    auto byteAt = [&](std::size_t at) -> std::uint8_t {
        return at < prologue ? static_cast<std::uint8_t>(kInitialDictionary[at]) : rtf[at - prologue];
    };
    // The newest position of each two-byte key, and for each dictionary slot
    // the position before it with the same key.
    std::vector<std::int64_t> newest(65536, -1);
    std::vector<std::int64_t> earlier(kDictionarySize, -1);
    auto keyAt = [&](std::size_t at) { return (static_cast<unsigned>(byteAt(at)) << 8) | byteAt(at + 1); };
    auto remember = [&](std::size_t at) {
        if (at + 1 >= total)
            return;
        const unsigned key = keyAt(at);
        earlier[at % kDictionarySize] = newest[key];
        newest[key] = static_cast<std::int64_t>(at);
    };
    for (std::size_t at = 0; at < prologue; ++at)
        remember(at);

    data.reserve(data.size() + rtf.size() / 2 + 16);
    std::size_t controlAt = 0;
    int bit = 8;
    auto token = [&](bool reference) {
        if (bit == 8) {
            controlAt = data.size();
            data.push_back(0);
            bit = 0;
        }
        if (reference)
            data[controlAt] = static_cast<std::uint8_t>(data[controlAt] | (1u << bit));
        ++bit;
    };
    auto putReference = [&](std::size_t offset, std::size_t length) {
        const unsigned reference = static_cast<unsigned>((offset % kDictionarySize) << 4 | (length - 2));
        data.push_back(static_cast<std::uint8_t>(reference >> 8));
        data.push_back(static_cast<std::uint8_t>(reference & 0xFF));
    };

    std::size_t at = prologue;
    while (at < total) {
        const std::size_t longest = std::min(kLongestMatch, total - at);
        std::size_t bestLength = 0, bestAt = 0;
        if (longest >= 2) {
            std::int64_t candidate = newest[keyAt(at)];
            const std::int64_t edge = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(kDictionarySize) +
                                      static_cast<std::int64_t>(kLongestMatch);
            for (int tries = 0; candidate >= 0 && candidate > edge && tries < kMatchChain; ++tries) {
                const std::size_t from = static_cast<std::size_t>(candidate);
                std::size_t length = 0;
                while (length < longest && byteAt(from + length) == byteAt(at + length))
                    ++length;
                // Of matches of one length the lowest dictionary offset wins,
                // as the published examples choose.
                if (length > bestLength ||
                    (length == bestLength && length >= 2 && from % kDictionarySize < bestAt % kDictionarySize)) {
                    bestLength = length;
                    bestAt = from;
                }
                const std::int64_t next = earlier[from % kDictionarySize];
                if (next >= candidate)
                    break; // the slot was taken by a newer position
                candidate = next;
            }
        }
        std::size_t step = 1;
        if (bestLength >= 2) {
            token(true);
            putReference(bestAt, bestLength);
            step = bestLength;
        } else {
            token(false);
            data.push_back(byteAt(at));
        }
        for (std::size_t i = 0; i < step; ++i)
            remember(at++);
    }
    token(true);
    const unsigned end = static_cast<unsigned>((at % kDictionarySize) << 4);
    data.push_back(static_cast<std::uint8_t>(end >> 8));
    data.push_back(static_cast<std::uint8_t>(end & 0xFF));
}

} // namespace

std::vector<std::uint8_t> CompressRtf(std::span<const std::uint8_t> rtf, bool uncompressed) {
    std::vector<std::uint8_t> stream(kHeaderSize + (uncompressed ? rtf.size() : 0));
    if (uncompressed) {
        if (!rtf.empty())
            std::memcpy(stream.data() + kHeaderSize, rtf.data(), rtf.size());
    } else {
        appendLzfuData(rtf, stream);
    }
    const std::span<std::uint8_t> header(stream.data(), kHeaderSize);
    writeU32(header, 0, static_cast<std::uint32_t>(stream.size() - 4));
    writeU32(header, 4, static_cast<std::uint32_t>(rtf.size()));
    writeU32(header, 8, uncompressed ? kUncompressed : kCompressed);
    writeU32(header, 12, uncompressed ? 0 : rtfCrc(std::span<const std::uint8_t>(stream).subspan(kHeaderSize)));
    return stream;
}
const char *describeDecompressRtfResult(int code) {
    switch (code) {
    case kRtfDecompressed: return "decompressed";
    case kRtfNoInput: return "no input";
    case kRtfNegativeInputSize: return "negative input size";
    case kRtfNoOutput: return "no output buffer";
    case kRtfNoOutputSize: return "no output size";
    case kRtfUnknownType: return "neither LZFu nor MELA";
    case kRtfSizeMismatch: return "COMPSIZE does not match the stream's size";
    case kRtfOutputTooSmall: return "RAWSIZE larger than the output allows";
    case kRtfHeaderTooShort: return "stream shorter than its header";
    case kRtfCrcMismatch: return "CRC mismatch";
    case kRtfLiteralMissing: return "stream ends where a literal is due";
    case kRtfLiteralOverflow: return "literal beyond the end of the output";
    case kRtfReferenceCut: return "stream ends inside a reference";
    case kRtfReferenceOverflow: return "reference beyond the end of the output";
    default: return "unknown result";
    }
}

} // namespace qp
