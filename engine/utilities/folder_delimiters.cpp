// Folder path conversions between "^" and "/" levels.
#include "engine/utilities/folder_delimiters.h"

namespace qp::engine {

std::string delimToSlash(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '^')
            out += '/';
        else if (c == '/')
            out += "//";
        else
            out += c;
        if (out.size() >= kMaxDelimitedPath)
            break;
    }
    if (out.size() > kMaxDelimitedPath)
        out.resize(kMaxDelimitedPath);
    return out;
}

std::string slashToDelim(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/') {
            out += path[i];
        } else if (i + 1 < path.size() && path[i + 1] == '/') {
            out += '/';
            ++i;
        } else {
            out += '^';
        }
    }
    if (out.size() > kMaxDelimitedPath)
        out.resize(kMaxDelimitedPath);
    return out;
}

} // namespace qp::engine
