// JSON access over cJSON.
#include "connectors/google/json_access.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/text_buffer.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Looks up texts and integers in parsed JSON answers, and writes pages, trees and Google's error
// entries to files or the log. Member names are matched in any case. The look-ups report a missing
// member as null, an empty text or 0. LogGoogleErrors and SavePageToFile work on the page that the
// last request left in the transport state, so they must run before another request replaces it.
constexpr std::size_t kPathLimit = 127;
constexpr std::size_t kErrorTextLimit = 250;

// A whole decimal integer, with an optional sign; nullopt-like false
// otherwise.
bool parseInteger(const char *text, std::int64_t &value) {
    if (!text || !*text)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    // Refuses overflow, a text without digits, and anything left after them, such as "12a";
    // `value` is then untouched.
    if (errno == ERANGE || end == text || *end != '\0')
        return false;
    value = parsed;
    return true;
}

} // namespace

const cJSON *GetJsonString(std::string &out, std::string_view path, std::size_t size, const cJSON *node) {
    out.clear();
    path = path.substr(0, kPathLimit);
    const cJSON *item = node;
    // For "error.message" the first pass looks up "error" and drops six characters, the second
    // looks up "message" and stops for want of a dot. A missing step makes `item` null, which ends
    // the walk.
    while (item) {
        const std::size_t dot = path.find('.');
        const std::string name(path.substr(0, dot));
        item = connector::jsonMember(item, name.c_str(), connector::NameMatch::AnyCase);
        if (dot == std::string_view::npos)
            break;
        path.remove_prefix(dot + 1);
    }
    if (const std::optional<std::string> text = connector::jsonString(item))
        out = cutUtf8(*text, size);
    return item;
}

std::int64_t GetJsonInt(std::string_view name, const cJSON *node) {
    const cJSON *item = connector::jsonMember(node, std::string(name).c_str(), connector::NameMatch::AnyCase);
    if (cJSON_IsNumber(item)) {
        const double value = item->valuedouble;
        // Converting a double outside the 64-bit range is undefined in C++, so values near the
        // limits (about 9.22e18) are clamped before the cast.
        if (value >= 9.2e18)
            return INT64_MAX;
        if (value <= -9.2e18)
            return INT64_MIN;
        return static_cast<std::int64_t>(value);
    }
    std::int64_t value = 0;
    // Digits held in a string are parsed as an integer and so keep their full precision, which a
    // double loses above 2^53.
    if (const std::optional<std::string> text = connector::jsonString(item); text && parseInteger(text->c_str(), value))
        return value;
    return 0;
}

void PrintJsonToFile(const cJSON *node, const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        com_Log("QP Info: cannot open debug file %s", path.c_str());
        return;
    }
    std::fputs(connector::formattedJsonText(node).c_str(), file);
    std::fputc('\n', file);
    std::fclose(file);
    com_Log("QP Info: printed %s", path.c_str());
}

void LogGoogleErrors(const GoogleState &state) {
    const TransportState &t = state.transport;
    if (t.gPage.empty())
        return;
    const connector::JsonPointer document =
        connector::parseJson(std::string_view(t.gPage.data(), std::min(t.gPageLen, t.gPage.size())));
    const cJSON *error = connector::jsonMember(document.get(), "error", connector::NameMatch::AnyCase);
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, connector::jsonMember(error, "errors", connector::NameMatch::AnyCase)) {
        const std::string reason =
            connector::memberText(entry, "reason", kErrorTextLimit, connector::NameMatch::AnyCase);
        const std::string message =
            connector::memberText(entry, "message", kErrorTextLimit, connector::NameMatch::AnyCase);
        if (!reason.empty())
            com_Log("QP Info: error code %s, '%s'", reason.c_str(), message.c_str());
    }
}

void SavePageToFile(const GoogleState &state, const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        com_Log("QP Info: Cannot open %s\n", path.c_str());
        return;
    }
    const TransportState &t = state.transport;
    // With an empty page the file is still created, empty, and logged.
    if (!t.gPage.empty())
        std::fwrite(t.gPage.data(), 1, std::min(t.gPageLen, t.gPage.size()), file);
    std::fclose(file);
    com_Log("debug: HTML file created: %s", path.c_str());
}

} // namespace qp::google
