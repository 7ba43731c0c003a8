// mapisim rtf compress and decompress.
#include "tools/mapisim/rtf_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/compressed_rtf.h"

namespace qp::mapisim {
namespace {

int usage() {
    std::fprintf(stderr, "usage: mapisim rtf compress IN OUT [--uncompressed] | rtf decompress IN OUT\n");
    return 2;
}

// Returns the exit code 1, so a caller can print the reason and leave in one return statement.
// Wrong use goes through usage() instead and gives 2.
int fail(const std::string &text) {
    std::fprintf(stderr, "mapisim: %s\n", text.c_str());
    return 1;
}

bool readBytes(const std::string &path, std::vector<std::uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes beside OUT and renames it into place.
bool writeBytes(const std::string &path, const std::vector<std::uint8_t> &bytes, std::string &reason) {
    // The temporary sits in the directory of OUT, so the rename below stays within one file system
    // and replaces OUT in a single step.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            reason = temporary + ": cannot be created: " + std::strerror(errno);
            return false;
        }
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // Closed before the state is tested, because buffered bytes may reach the disk only here
        // and a full disk would otherwise go unnoticed.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            reason = temporary + ": cannot be written";
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // The reason is built before the remove, which may itself change errno.
        reason = path + ": cannot be written: " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

// Reads IN whole, converts it in memory and writes only after the conversion succeeded, so a
// failure leaves an existing OUT as it was and IN and OUT may name the same file.
int runRtfCommand(const std::vector<std::string> &arguments) {
    if (arguments.size() < 3)
        return usage();
    const std::string &command = arguments[0], &in = arguments[1], &out = arguments[2];
    bool uncompressed = false;
    if (command == "compress" && arguments.size() == 4 && arguments[3] == "--uncompressed")
        uncompressed = true;
    else if (arguments.size() != 3 || (command != "compress" && command != "decompress"))
        return usage();
    std::vector<std::uint8_t> input;
    if (!readBytes(in, input))
        return fail(in + ": cannot be read");
    std::vector<std::uint8_t> output;
    if (command == "compress") {
        if (input.size() >= 0xFFFFFFF0u)
            return fail(in + ": too large for a compressed RTF stream");
        output = CompressRtf(input, uncompressed);
    } else {
        // The bound grows with the input and is computed in 64 bits: 1000 bytes of input give
        // 24096.
        const int result = decompressRtfStream(input, 20 * std::uint64_t(input.size()) + 4096, output);
        if (result != kRtfDecompressed)
            return fail(in + ": " + describeDecompressRtfResult(result));
    }
    std::string reason;
    return writeBytes(out, output, reason) ? 0 : fail(reason);
}

} // namespace qp::mapisim
