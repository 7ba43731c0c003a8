// The language file "local.lex".
#include "engine/utilities/language_file.h"

#include <fstream>

#include "base/text_lines.h"

namespace qp::engine {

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
