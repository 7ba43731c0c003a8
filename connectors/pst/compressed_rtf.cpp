// The compressed RTF file wrappers of the PST connector.
#include "connectors/pst/compressed_rtf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "base/file_handle.h"
#include "platform/file_commit.h"

namespace qp::pst {

namespace {

// The file wrapper lets a stream decode to at most this many times its size.
constexpr std::uint64_t kFileOutputFactor = 20;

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

namespace {

// Decodes a whole stream into `output`. The output may reach 20 times the
// input.
int decodeWholeStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t> &output) {
    return decompressRtfStream(input, kFileOutputFactor * input.size(), output);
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
    std::setvbuf(file.get(), nullptr, _IONBF, 0); // one write of the whole text
    const bool written = std::fwrite(output.data(), 1, output.size(), file.get()) == output.size();
    if (!closeWritten(file) || !written) {
        std::remove(outputPath.c_str());
        return failWith(reason, "cannot write " + outputPath);
    }
    return 1;
}

} // namespace qp::pst
