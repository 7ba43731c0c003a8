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

constexpr std::size_t kPathLimit = 127;
constexpr std::size_t kErrorTextLimit = 250;

// A whole decimal integer, with an optional sign; nullopt-like false
// otherwise.
bool parseInteger(const char *text, std::int64_t &value) {
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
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
    while (item) {
        const std::size_t dot = path.find('.');
        const std::string name(path.substr(0, dot));
        item = cJSON_GetObjectItem(item, name.c_str());
        if (dot == std::string_view::npos)
            break;
        path.remove_prefix(dot + 1);
    }
    if (item && cJSON_IsString(item) && item->valuestring)
        out = cutUtf8(item->valuestring, size);
    return item;
}

std::int64_t GetJsonInt(std::string_view name, const cJSON *node) {
    const cJSON *item = cJSON_GetObjectItem(node, std::string(name).c_str());
    if (cJSON_IsNumber(item)) {
        const double value = item->valuedouble;
        if (value >= 9.2e18)
            return INT64_MAX;
        if (value <= -9.2e18)
            return INT64_MIN;
        return static_cast<std::int64_t>(value);
    }
    std::int64_t value = 0;
    if (cJSON_IsString(item) && parseInteger(item->valuestring, value))
        return value;
    return 0;
}

void PrintJsonToFile(const cJSON *node, const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        com_Log("QP Info: cannot open debug file %s", path.c_str());
        return;
    }
    if (char *text = cJSON_Print(node)) {
        std::fputs(text, file);
        cJSON_free(text);
    }
    std::fputc('\n', file);
    std::fclose(file);
    com_Log("QP Info: printed %s", path.c_str());
}

void LogGoogleErrors(const GoogleState &state) {
    const TransportState &t = state.transport;
    if (t.gPage.empty())
        return;
    cJSON *document = cJSON_ParseWithLength(t.gPage.data(), std::min(t.gPageLen, t.gPage.size()));
    if (!document)
        return;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItem(cJSON_GetObjectItem(document, "error"), "errors")) {
        std::string reason, message;
        GetJsonString(reason, "reason", kErrorTextLimit, entry);
        GetJsonString(message, "message", kErrorTextLimit, entry);
        if (!reason.empty())
            com_Log("QP Info: error code %s, '%s'", reason.c_str(), message.c_str());
    }
    cJSON_Delete(document);
}

void SavePageToFile(const GoogleState &state, const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        com_Log("QP Info: Cannot open %s\n", path.c_str());
        return;
    }
    const TransportState &t = state.transport;
    if (!t.gPage.empty())
        std::fwrite(t.gPage.data(), 1, std::min(t.gPageLen, t.gPage.size()), file);
    std::fclose(file);
    com_Log("debug: HTML file created: %s", path.c_str());
}

} // namespace qp::google
