// The compressed RTF decoder of [MS-OXRTFCP] and its file wrapper.
#include "connectors/pst/compressed_rtf.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/file_handle.h"
#include "base/little_endian.h"
#include "platform/file_commit.h"

namespace qp::pst {

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::uint32_t kCompressed = 0x75465A4C;   // "LZFu"
constexpr std::uint32_t kUncompressed = 0x414C454D; // "MELA"
constexpr std::size_t kDictionarySize = 4096;
// The file wrapper lets a stream decode to at most this many times its size.
constexpr std::uint64_t kFileOutputFactor = 20;

// The dictionary's preset text; the write position starts after it.
constexpr std::string_view kInitialDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript \\fdecor "
    "MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kInitialDictionary.size() == 207);

// The reflected CRC-32 table of polynomial EDB88320, built on first use.
const std::array<std::uint32_t, 256> &crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> built{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            built[i] = value;
        }
        return built;
    }();
    return table;
}

// [MS-OXRTFCP]'s CRC: starting value 0 and no final inversion.
std::uint32_t rtfCrc(std::span<const std::uint8_t> bytes) {
    const auto &table = crcTable();
    std::uint32_t crc = 0;
    for (std::uint8_t byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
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

// Output into a growing buffer with a ceiling.
class GrowingSink {
public:
    GrowingSink(std::vector<std::uint8_t> &output, std::uint64_t limit) : output_(output), limit_(limit) {}
    bool put(std::uint8_t byte) {
        if (output_.size() >= limit_)
            return false;
        output_.push_back(byte);
        return true;
    }
    std::size_t size() const { return output_.size(); }

private:
    std::vector<std::uint8_t> &output_;
    std::uint64_t limit_;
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

// Reads the whole file; false when it cannot be read.
bool readWholeFile(const std::string &path, std::vector<std::uint8_t> &bytes) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return false;
    std::uint8_t block[65536];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file.get());
        bytes.insert(bytes.end(), block, block + got);
        if (got < sizeof block)
            return std::ferror(file.get()) == 0;
    }
}

// Writes `bytes` under a temporary name beside `path` and renames it into
// place, so that `path` is never left half-written.
bool writeWholeFile(const std::string &path, std::span<const std::uint8_t> bytes, std::string &reason) {
    const std::string temporary = path + ".tmp";
    FileHandle file = openFile(temporary, "wb");
    if (!file) {
        reason = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!closeWritten(file) || !written) {
        reason = "cannot write " + temporary;
        std::remove(temporary.c_str());
        return false;
    }
    if (Status committed = platform::commitFile(temporary, path, platform::CommitMode::Replace); !committed) {
        reason = committed.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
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

namespace {

// Decodes a whole stream into `output`. The output may reach 20 times the
// input; memory is taken as RAWSIZE says once the header has passed, and
// grows only if the data decodes to more.
int decodeWholeStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) {
    const std::uint64_t limit = kFileOutputFactor * input.size();
    StreamHeader header;
    int result = checkHeader(input, limit, header);
    if (result == kRtfDecompressed) {
        output.reserve(header.rawSize);
        GrowingSink sink(output, limit);
        result = decodeData(header.type, input.subspan(kHeaderSize), sink);
    }
    return result;
}

int failWith(std::string *reason, std::string text) {
    if (reason)
        *reason = std::move(text);
    return 0;
}

} // namespace

int DecompressRtfFile(const std::string &inputPath, const std::string &outputPath, std::string *reason) {
    std::vector<std::uint8_t> input;
    if (!readWholeFile(inputPath, input))
        return failWith(reason, "cannot read " + inputPath + ": " + std::strerror(errno));
    std::vector<std::uint8_t> output;
    if (const int result = decodeWholeStream(input, output); result != kRtfDecompressed)
        return failWith(reason, inputPath + ": " + describeDecompressRtfResult(result));
    std::string why;
    if (!writeWholeFile(outputPath, output, why))
        return failWith(reason, why);
    return 1;
}

int DecompressRtfToFile(std::span<const std::uint8_t> stream, const std::string &outputPath, std::string *reason) {
    std::vector<std::uint8_t> output;
    if (const int result = decodeWholeStream(stream, output); result != kRtfDecompressed)
        return failWith(reason, describeDecompressRtfResult(result));
    FileHandle file = openFile(outputPath, "wb");
    if (!file)
        return failWith(reason, "cannot create " + outputPath + ": " + std::strerror(errno));
    const bool written = std::fwrite(output.data(), 1, output.size(), file.get()) == output.size();
    if (!closeWritten(file) || !written) {
        std::remove(outputPath.c_str());
        return failWith(reason, "cannot write " + outputPath);
    }
    return 1;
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

} // namespace qp::pst
