// Graph JSON bodies and answers.
#include "connectors/ews/graph_json.h"

#include <fstream>

#include "base/text_buffer.h"
#include "connectors/ews/http_transport.h"

namespace qp::ews {

// Builds JSON texts from strings of unknown encoding and reads answers back from files.
// wellFormedText repairs the bytes and addTextMember puts each text through it, while
// jsonObjectWith adds its value unchanged, so its callers pass UTF-8.
std::string wellFormedText(std::string_view text) {
    if (isWellFormedUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8CharacterLength(text, at);
        // A length of 1 on a byte from 0x80 up marks a byte that begins no sequence. "A", 0xE9,
        // "B" gives "A", U+FFFD, "B".
        if (length == 1 && static_cast<unsigned char>(text[at]) >= 0x80)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(at, length));
        // A length of 0 still moves on by one byte, or the loop would not end.
        at += length == 0 ? 1 : length;
    }
    return out;
}

bool addTextMember(cJSON *object, const char *name, std::string_view text) {
    return object && cJSON_AddStringToObject(object, name, wellFormedText(text).c_str()) != nullptr;
}

std::string jsonObjectWith(const char *name, const std::string &value) {
    CjsonPointer object(cJSON_CreateObject());
    if (!object || !cJSON_AddStringToObject(object.get(), name, value.c_str()))
        return "";
    return jsonText(object.get());
}

CjsonPointer readJsonAnswer(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::string json(kJsonReadLimit, '\0');
    in.read(json.data(), static_cast<std::streamsize>(json.size()));
    json.resize(static_cast<std::size_t>(in.gcount()));
    return connector::parseJson(json);
}

} // namespace qp::ews
