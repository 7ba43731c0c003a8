// The language file "local.lex".
#include "engine/utilities/language_file.h"

#include <fstream>


namespace qp::engine {

namespace {
// One line without its line end (LF or CR LF); false at the end of the file.
bool readLine(std::istream &in, std::string &line) {
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}
} // namespace

std::optional<std::string> loadLanguageText(const std::string &path, std::string_view key, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    while (readLine(in, line)) {
        if (line != key)
            continue;
        std::string text;
        while (readLine(in, line)) {
            if (!line.empty() && line[0] == '[')
                break;
            if (text.size() + line.size() + 1 >= limit)
                break;
            text += line;
            text += '\n';
        }
        return text;
    }
    return std::nullopt;
}

std::string languageFilePath(const std::string &systemFolder) { return systemFolder + kLanguageFileName; }

} // namespace qp::engine
