// Graph JSON bodies and answers.
#include "connectors/ews/graph_json.h"

#include <fstream>

#include "connectors/ews/http_transport.h"

namespace qp::ews {

std::string jsonText(const cJSON *object) {
    char *printed = cJSON_PrintUnformatted(object);
    if (!printed)
        return "";
    std::string text = printed;
    cJSON_free(printed);
    return text;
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
    return CjsonPointer(cJSON_ParseWithLength(json.data(), json.size()));
}

} // namespace qp::ews
