// The base64 group writer's line width: the builder's 72 characters stay
// as the bulk encoder writes them, and a writer may ask for its own width
// (76 characters with LF alone for signed-message wrappers).
#include <gtest/gtest.h>

#include <string>

#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_settings.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {
namespace {

// `bytes` through putBase64Group one byte at a time, as a host writer feeds it.
std::string encodeByGroups(const std::string &bytes, const ToolkitSettings &settings, int lineWidth) {
    Base64EncoderState state;
    std::string out;
    for (char c : bytes) {
        state.group[state.pending++] = static_cast<unsigned char>(c);
        if (state.pending == 3)
            putBase64Group(state, settings, out, false, lineWidth);
    }
    putBase64Group(state, settings, out, false, lineWidth);
    return out;
}

std::string sampleBytes(std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i)
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
    return bytes;
}

TEST(Base64LineWidth, DefaultWidthMatchesTheBulkEncoder) {
    for (bool lfOnly : {false, true}) {
        for (std::size_t n : {0u, 1u, 53u, 54u, 55u, 200u, 1000u}) {
            SCOPED_TRACE(std::to_string(n) + (lfOnly ? " LF" : " CRLF"));
            ToolkitState state;
            state.settings.Base64LineBreaks = true;
            state.settings.Base64LfOnly = lfOnly;
            const std::string bytes = sampleBytes(n);
            std::FILE *file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            writeTextAsBase64(state, bytes, file);
            std::rewind(file);
            std::string bulk;
            char piece[4096];
            for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
                bulk.append(piece, got);
            std::fclose(file);
            EXPECT_EQ(encodeByGroups(bytes, state.settings, kBase64LineWidth), bulk);
        }
    }
}

TEST(Base64LineWidth, LinesOfTheGivenWidth) {
    struct Case {
        const char *name;
        int width;
        bool lfOnly;
        const char *lineEnd;
    };
    const Case cases[] = {
        {"Default72CrLf", kBase64LineWidth, false, "\r\n"},
        {"Signed76Lf", 76, true, "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ToolkitSettings settings;
        settings.Base64LineBreaks = true;
        settings.Base64LfOnly = c.lfOnly;
        // 1000 bytes: 1336 characters, so several whole lines and a short one.
        const std::string out = encodeByGroups(sampleBytes(1000), settings, c.width);
        std::size_t at = 0, lines = 0;
        const std::string end = c.lineEnd;
        while (at < out.size()) {
            std::size_t next = out.find(end, at);
            if (next == std::string::npos) {
                EXPECT_LT(out.size() - at, static_cast<std::size_t>(c.width));
                break;
            }
            EXPECT_EQ(next - at, static_cast<std::size_t>(c.width));
            EXPECT_EQ(out.substr(at, next - at).find('\r'), std::string::npos);
            at = next + end.size();
            ++lines;
        }
        EXPECT_EQ(lines, 1336u / c.width);
    }
}

} // namespace
} // namespace qp::toolkit
