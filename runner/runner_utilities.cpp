// The runner's shared small services.
#include "runner/runner_utilities.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>

#include "base/text_buffer.h"
#include "platform/private_file.h"
#include "runner/runner_log.h"

namespace qp::runner {

// Serves the runner's steps with file and JSON work that keeps no state between calls; RunnerState
// is passed in for logging. An open that fails is logged and told by the return value, while a
// JSON lookup that finds no text returns an empty string.
long CopyFileBytes(const RunnerState &state, const std::string &source, const std::string &destination) {
    std::FILE *in = std::fopen(source.c_str(), "rb");
    if (!in) {
        RunnerLog(state, "QP Warning: unable to open input file: %s, error=%d", source.c_str(), errno);
        return -1;
    }
    std::FILE *out = std::fopen(destination.c_str(), "wb");
    if (!out) {
        // fclose may change errno, so the reason is kept before `in` is closed.
        int error = errno;
        std::fclose(in);
        RunnerLog(state, "QP Warning: unable to open output file: %s (input %s), error=%d", destination.c_str(),
                  source.c_str(), error);
        return -2;
    }
    long copied = 0;
    // `c` is an int so that a byte 0xFF stays distinct from EOF and does not end the copy.
    for (int c; (c = std::getc(in)) != EOF; ++copied)
        std::putc(c, out);
    std::fclose(in);
    std::fclose(out);
    return copied;
}

std::string JsonGetText(const cJSON *object, std::string_view dottedName, std::size_t size) {
    const cJSON *node = object;
    std::size_t start = 0;
    while (node) {
        std::size_t dot = dottedName.find('.', start);
        std::string part(
            dottedName.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        // A value that is no object gives null and ends the walk. For "a.b", "a" is looked up in
        // `object`, then "b" in what was found.
        node = cJSON_IsObject(node) ? cJSON_GetObjectItem(node, part.c_str()) : nullptr;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (!node || !cJSON_IsString(node) || !node->valuestring)
        return {};
    return cutUtf8(node->valuestring, size);
}

int WriteTextFile(const RunnerState &state, const std::string &path, std::string_view text) {
    std::FILE *file = platform::createPrivateFile(path);
    if (!file) {
        RunnerLog(state, "Cannot open %s", path.c_str());
        return 0;
    }
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'')
            continue;
        out += text[i];
        // Four backslashes become two. A pair split by an apostrophe keeps both, since the test
        // looks at the input, not at `out`.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\')
            ++i;
    }
    out += "\r\n";
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
    return 1;
}

} // namespace qp::runner
