// Folder tags.
#include "connectors/kit/folder_tag.h"

#include "qp/codes.h"

namespace qp::connector {

std::string folderTag(std::string_view path, int itemCount, int folderType) {
    std::string text(path);
    text += FolderTagCut;
    text += std::to_string(itemCount);
    text += ":FCLASS:";
    text += std::to_string(folderType);
    text += '}';
    return text;
}

std::string_view folderPathOfTag(std::string_view text) {
    // The search takes the first cut, so "A^B {QP:12:FCLASS:1}" gives "A^B"; a path must therefore
    // not hold the cut text itself.
    std::size_t cut = text.find(FolderTagCut);
    return cut == std::string_view::npos ? text : text.substr(0, cut);
}

} // namespace qp::connector
