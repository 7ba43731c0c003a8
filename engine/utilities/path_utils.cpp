// Path splitting and file-name cleaning.
#include "engine/utilities/path_utils.h"

#include <cstdlib>

#include "base/ascii.h"

namespace qp::engine {

namespace {

// Offset of the file name (after the last "/").
std::size_t fileNameStart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The "." that separates the extension: the last "." of the file name that
// is not its first character; npos when there is none.
std::size_t extensionDot(std::string_view path) {
    std::size_t start = fileNameStart(path);
    std::size_t dot = path.rfind('.');
    return (dot == std::string_view::npos || dot <= start) ? std::string_view::npos : dot;
}

} // namespace

std::string appendSlash(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

std::string stripExtension(std::string_view path) {
    std::size_t dot = path.find('.', fileNameStart(path));
    return std::string(path.substr(0, dot));
}

FileParts splitFileParts(std::string_view path) {
    std::size_t dot = extensionDot(path);
    if (dot == std::string_view::npos)
        return {std::string(path), {}};
    return {std::string(path.substr(0, dot)), std::string(path.substr(dot + 1))};
}

std::optional<std::string> fileTypeExtension(std::string_view path) {
    std::string extension = splitFileParts(path).extension;
    if (extension.empty())
        return std::nullopt;
    if (extension.size() >= 11)
        return std::string("DAT");
    return upperAscii(extension);
}

std::string fileNamePart(std::string_view path) { return std::string(path.substr(fileNameStart(path))); }

std::string directoryPart(std::string_view path) { return std::string(path.substr(0, fileNameStart(path))); }

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

std::optional<std::string> convertRemotePath(std::string_view path) {
    std::size_t colon = path.find(':');
    if (colon == std::string_view::npos || colon <= 1)
        return std::nullopt;
    std::string out = "//";
    out += path.substr(0, colon);
    out += path.substr(colon + 1);
    return out;
}

std::string expandEnvironment(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('%', i);
        std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        std::string name(text.substr(open + 1, close - open - 1));
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        out += value ? std::string(value) : name;
        i = close + 1;
    }
    return out;
}

std::string cleanFileName(std::string_view name, bool slashToDot) {
    std::string out(name);
    for (char &c : out) {
        switch (c) {
        case '"': c = '\''; break;
        case '\t': c = ' '; break;
        case '\r':
        case '\n':
        case '*':
        case '[':
        case ']':
        case '|':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\': c = '-'; break;
        case '/': c = slashToDot ? '.' : '-'; break;
        default: break;
        }
    }
    if (!out.empty() && out[0] == '.')
        out[0] = '-';
    return out;
}

std::string removeBadChars(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        switch (c) {
        case '"':
        case '*':
        case ',':
        case '.':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|': c = '_'; break;
        default: break;
        }
    }
    if (!out.empty() && out[0] == '_')
        out.erase(0, 1);
    return out;
}

} // namespace qp::engine
