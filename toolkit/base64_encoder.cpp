// The builder's base64 encoder.
#include "toolkit/base64_encoder.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64_group.h"
#include "toolkit/part_files.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

namespace {
constexpr int kLineBreakAfterColumn = kBase64LineWidth - 1;
constexpr std::size_t kChunkSize = 64 * 1024;
} // namespace

void putBase64Group(Base64EncoderState &state, const ToolkitSettings &settings, std::string &out, bool urlSafe,
                    int lineWidth) {
    if (state.pending <= 0)
        return;
    char characters[4];
    encodeBase64Group(state.group, static_cast<std::size_t>(state.pending), characters, urlSafe);
    out.append(characters, sizeof characters);
    state.pending = 0;
    std::memset(state.group, 0, sizeof state.group);
    state.column += 4;
    if (state.column >= lineWidth && settings.Base64LineBreaks) {
        out += settings.Base64LfOnly ? "\n" : "\r\n";
        state.column = 0;
    }
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: half a group in one look-up.
struct CharacterPairs {
    char pairs[4096][2];
    constexpr CharacterPairs() : pairs() {
        for (unsigned value = 0; value < 4096; ++value) {
            pairs[value][0] = kAlphabet[value >> 6];
            pairs[value][1] = kAlphabet[value & 0x3F];
        }
    }
};
constexpr CharacterPairs kPairs;

// The most characters encodeBytes makes of kChunkSize bytes: the group an
// earlier call began, the whole groups and a line break after every
// eighteenth.
constexpr std::size_t kEncodedCapacity = (kChunkSize / 3 + 2) * 4 + ((kChunkSize / 3 + 2) / 18 + 2) * 2 + 16;

// Puts every byte of `bytes` (at most kChunkSize) through the group, the
// whole groups into `out` (as putBase64Group would put them one by one);
// the number of characters written.
std::size_t encodeBytes(ToolkitState &state, std::string_view bytes, char *const out) {
    Base64EncoderState &encoder = state.base64;
    char *o = out;
    std::size_t at = 0;
    // A group an earlier call began is completed first.
    while (encoder.pending != 0 && at < bytes.size()) {
        encoder.group[encoder.pending++] = static_cast<unsigned char>(bytes[at++]);
        if (encoder.pending == 3) {
            std::string edge;
            putBase64Group(encoder, state.settings, edge);
            std::memcpy(o, edge.data(), edge.size());
            o += edge.size();
        }
    }
    // The whole groups go straight into `out`, each line break after the
    // group that takes the column past kLineBreakAfterColumn.
    const std::size_t groups = (bytes.size() - at) / 3;
    if (groups > 0) {
        const bool breaks = state.settings.Base64LineBreaks;
        const std::string_view lineEnd = state.settings.Base64LfOnly ? "\n" : "\r\n";
        const auto *in = reinterpret_cast<const std::uint8_t *>(bytes.data() + at);
        int column = encoder.column;
        for (std::size_t g = 0; g < groups; ++g, in += 3) {
            const std::uint32_t value = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
            std::memcpy(o, kPairs.pairs[value >> 12], 2);
            std::memcpy(o + 2, kPairs.pairs[value & 0xFFF], 2);
            o += 4;
            column += 4;
            if (column > kLineBreakAfterColumn && breaks) {
                std::memcpy(o, lineEnd.data(), lineEnd.size());
                o += lineEnd.size();
                column = 0;
            }
        }
        encoder.column = column;
        at += groups * 3;
    }
    // The bytes left begin the next group.
    while (at < bytes.size())
        encoder.group[encoder.pending++] = static_cast<unsigned char>(bytes[at++]);
    return static_cast<std::size_t>(o - out);
}

// The read and output buffers, kept in the toolkit state from one call to
// the next: taking and giving back their 150 KiB for every attachment of
// every item made the allocator shrink the heap's top and grow it again
// each time (a system call and a TLB flush on every processor running the
// process). Not thread_local: this code is also compiled into the
// plug-ins, and a thread_local object with a destructor in a plug-in
// crashed the program at exit after the plug-in was unloaded.
char *readBuffer(ToolkitState &state) {
    if (state.Base64ReadBuffer.size() < kChunkSize)
        state.Base64ReadBuffer.resize(kChunkSize);
    return state.Base64ReadBuffer.data();
}

char *outputBuffer(ToolkitState &state) {
    if (state.Base64OutputBuffer.size() < kEncodedCapacity)
        state.Base64OutputBuffer.resize(kEncodedCapacity);
    return state.Base64OutputBuffer.data();
}

} // namespace

bool writeFileAsBase64(ToolkitState &state, const std::string &path, std::FILE *output) {
    FileHandle input = openFile(path, "rb");
    if (!input)
        return false;
    state.base64.pending = 0;
    state.base64.column = 0;
    char *chunk = readBuffer(state);
    char *encoded = outputBuffer(state);
    while (true) {
        std::size_t n = std::fread(chunk, 1, kChunkSize, input.get());
        if (n == 0)
            break;
        std::fwrite(encoded, 1, encodeBytes(state, std::string_view(chunk, n), encoded), output);
    }
    std::string out;
    putBase64Group(state.base64, state.settings, out);
    std::fwrite(out.data(), 1, out.size(), output);
    return true;
}

void writeTextAsBase64(ToolkitState &state, std::string_view text, std::FILE *output) {
    state.base64.pending = 0;
    state.base64.column = 0;
    char *encoded = outputBuffer(state);
    for (std::size_t at = 0; at < text.size(); at += kChunkSize)
        std::fwrite(encoded, 1, encodeBytes(state, text.substr(at, kChunkSize), encoded), output);
    std::string out;
    putBase64Group(state.base64, state.settings, out);
    std::fwrite(out.data(), 1, out.size(), output);
}

int Base64PutGroupToFile(std::FILE *file) {
    ToolkitState &state = toolkitState();
    std::string out;
    putBase64Group(state.base64, state.settings, out);
    if (file && !out.empty())
        std::fwrite(out.data(), 1, out.size(), file);
    return 0;
}

int Base64PutGroupToBuffer(char *buffer) {
    ToolkitState &state = toolkitState();
    std::string out;
    putBase64Group(state.base64, state.settings, out);
    if (!buffer)
        return 0;
    std::memcpy(buffer + state.base64.outputLength, out.data(), out.size());
    state.base64.outputLength += out.size();
    buffer[state.base64.outputLength] = '\0';
    return 0;
}

} // namespace qp::toolkit
