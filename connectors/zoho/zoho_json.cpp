// JSON reads and dumps.
#include "connectors/zoho/zoho_json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/text_buffer.h"
#include "qp/com_log.h"

namespace qp::zoho {

// Gives the connector typed reads of JSON members that tolerate null and wrong types, and writes
// trees to disk for debugging. An answer goes from the transport's buffer into an owned tree; the
// readers then take plain pointers into that tree, which are valid only while it lives. The dumps
// go to a folder per account, which makeDebugFolder has to create before dumpJson can open a file
// there.
JsonTree parseAnswer(const ZohoState &state) {
    const std::string &text = state.transport.response;
    JsonTree tree(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
    if (tree && !cJSON_IsObject(tree.get()))
        tree.reset();
    return tree;
}

void GetZohoString(std::string &out, std::string_view name, std::size_t size, const cJSON *object) {
    out.clear();
    // The view need not end in a null byte, so cJSON gets a temporary string, which lives until
    // the full expression ends.
    const cJSON *item = cJSON_IsObject(object) ? cJSON_GetObjectItem(object, std::string(name).c_str()) : nullptr;
    if (cJSON_IsString(item) && item->valuestring)
        out = cutUtf8(item->valuestring, size);
}

const cJSON *arrayMember(const cJSON *object, std::string_view name) {
    const cJSON *item = cJSON_IsObject(object) ? cJSON_GetObjectItem(object, std::string(name).c_str()) : nullptr;
    return cJSON_IsArray(item) ? item : nullptr;
}

// Only the JSON literal true counts: the string "true" or the number 1 gives false.
bool isTrue(const cJSON *object, std::string_view name) {
    const cJSON *item = cJSON_IsObject(object) ? cJSON_GetObjectItem(object, std::string(name).c_str()) : nullptr;
    return cJSON_IsTrue(item);
}

namespace {

// The account address as one folder name: a separator or a name of "." or
// ".." would put the dumps outside the debug folder.
std::string folderNameOf(const std::string &account) {
    std::string name = account;
    // "a/b" becomes "a_b"; after this loop "..", "." and the empty name get a leading "_", so ".."
    // becomes "_..".
    for (char &c : name)
        if (c == '/' || c == '\\')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = "_" + name;
    return name;
}

} // namespace

std::string debugFolder(const ZohoState &state) {
    return state.logon.logDir + "debug/" + folderNameOf(state.logon.account) + "/";
}

bool makeDebugFolder(const ZohoState &state) {
    // The error_code overload reports failure without throwing, and a folder that already exists
    // is no error.
    std::error_code error;
    std::filesystem::create_directories(debugFolder(state), error);
    if (error) {
        com_Log("QP Warning: cannot make the debug folder %s: %s", debugFolder(state).c_str(), error.message().c_str());
        return false;
    }
    return true;
}

void dumpJson(const ZohoState &state, const cJSON *tree, const std::string &fileName, const char *what) {
    if (!tree)
        return;
    const std::string path = debugFolder(state) + fileName;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        com_Log("QP Warning: cannot write the debug copy %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    // cJSON_Print allocates the text, so it is released with cJSON_free; if it returns null, the
    // file holds just the line end.
    if (char *text = cJSON_Print(tree)) {
        std::fputs(text, file);
        cJSON_free(text);
    }
    std::fputc('\n', file);
    std::fclose(file);
    com_Log("debug: copied %s response to %s", what, path.c_str());
    com_Log("QP Info: printed %s", path.c_str());
}

} // namespace qp::zoho
