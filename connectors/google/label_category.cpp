// Category texts of Gmail labels.
#include "connectors/google/label_category.h"

namespace qp::google {

// Builds category texts character by character, so a/b^c becomes "a//b/c" and the two kinds of
// slash stay distinct; LabelCategory finds the label's folder by its id and converts that folder's
// path.
std::string PathToCategory(std::string_view displayPath) {
    std::string category;
    for (char c : displayPath) {
        if (c == '^')
            category += '/';
        else if (c == '/')
            category += "//";
        else
            category += c;
    }
    return category;
}

std::string LabelCategory(const FolderList &folders, std::string_view labelId) {
    for (const GoogleFolder &folder : folders.gFolders)
        if (folder.GoogleId == labelId)
            return PathToCategory(folder.DisplayPath);
    return {};
}

} // namespace qp::google
