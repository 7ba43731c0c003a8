// Base64 part files: in-place decoding and file-to-file encoding.
#include "engine/services/base64_file.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "base/file_handle.h"
#include "engine/services/base64.h"
#include "engine/services/part_file_swap.h"

namespace qp::engine {

namespace {

// Decoding starts with a sample of the part that decides whether to go on. The sample, then the
// rest in chunks, goes through one Base64Decoder into a work file that takes the part's place once
// it is closed without error. Encoding runs the same read, convert and write loop through a
// Base64Encoder straight into the output. In both, the converter must be finished after the last
// chunk and before the output is closed.
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kLineLength = 72;

using File = FileHandle;

// Clears the buffer even when the write fails, so one string can serve chunk after chunk without
// writing bytes twice.
bool writeAll(std::FILE *file, std::string &bytes) {
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    bytes.clear();
    return ok;
}

} // namespace

bool looksLikeBase64(std::string_view sample) {
    for (std::size_t i = 0; i < sample.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(sample[i]);
        if (c == '\r' || c == '\n' || (c >= 0x21 && c <= 0x7F))
            continue;
        if (c != ' ' && c != '\t')
            return false;
        std::size_t next = sample.find_first_not_of(" \t", i);
        if (next != std::string_view::npos && sample[next] != '\r' && sample[next] != '\n')
            return false;
        // Stops one short of the line break so that ++i lands on it: in "QUJD  " plus CR LF, the
        // blanks at 4 and 5 give next = 6 and i = 5. Blanks that end the sample pass, as the rest
        // of their line is unknown.
        i = next == std::string_view::npos ? sample.size() : next - 1;
    }
    return true;
}

bool decodesAsBase64(std::string_view sample) {
    return sample.find("%ImFilePath%") == std::string_view::npos && looksLikeBase64(sample);
}

Base64FileResult decodeBase64File(const std::string &path, const std::string &workFolder) {
    File input = openFile(path, "rb");
    if (!input)
        return Base64FileResult::CannotOpen;
    std::string sample(kBase64SampleSize, '\0');
    sample.resize(std::fread(sample.data(), 1, sample.size(), input.get()));
    if (!decodesAsBase64(sample))
        return Base64FileResult::Done;
    // An empty sample passes the Base64 test above, so it is caught here.
    if (sample.empty())
        return Base64FileResult::CannotOpen;

    const std::string workPath = workFolder + "base64.tmp";
    File output = openFile(workPath, "wb");
    if (!output)
        return Base64FileResult::CannotWriteWork;

    Base64Decoder decoder;
    std::string decoded;
    // The read position is already past the sample, so it must be fed first. Its end can split a
    // group: with 72-character CR LF lines, 1,024 bytes hold 998 characters, and two wait in the
    // decoder.
    decoder.feed(sample, decoded);
    bool ok = writeAll(output.get(), decoded);
    std::string chunk(kChunkSize, '\0');
    while (ok) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), input.get());
        if (n == 0)
            break;
        decoder.feed(std::string_view(chunk.data(), n), decoded);
        ok = writeAll(output.get(), decoded);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    ok = ok && std::ferror(input.get()) == 0;
    decoder.finish(decoded);
    ok = writeAll(output.get(), decoded) && ok;
    // The close comes before "&& ok" so that it runs after a failed write too.
    ok = closeWritten(output) && ok;
    // The part's own handle is released before the file is replaced.
    input.reset();
    if (!ok || !replaceWithWorkFile(workPath, path).ok()) {
        std::remove(workPath.c_str());
        return Base64FileResult::CannotWriteWork;
    }
    return Base64FileResult::Done;
}

bool encodeFileToBase64(const std::string &inputPath, const std::string &outputPath) {
    File input = openFile(inputPath, "rb");
    if (!input)
        return false;
    File output = openFile(outputPath, "wb");
    if (!output)
        return false;
    Base64Encoder encoder(kLineLength);
    std::string encoded;
    std::string chunk(kChunkSize, '\0');
    bool ok = true;
    while (ok) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), input.get());
        if (n == 0)
            break;
        // 65,536 bytes are 21,845 groups of three and one byte over, which the encoder keeps for
        // the next chunk.
        encoder.feed(std::string_view(chunk.data(), n), encoded);
        ok = writeAll(output.get(), encoded);
    }
    ok = ok && std::ferror(input.get()) == 0;
    encoder.finish(encoded);
    ok = writeAll(output.get(), encoded) && ok;
    return closeWritten(output) && ok;
}

} // namespace qp::engine
