// The folder list.
#include "connectors/google/folder_list.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/kit/folder_tag.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

// Keeps the logon's folders in one vector and gives the engine its texts and paths. AddFolder
// appends in order of arrival; GetFolderNames then sorts the vector in place, and GetTrueFolder
// reads a folder number as a plain index into it. A number therefore holds only until the list is
// added to and sorted again, or cleared.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view name) {
    while (!name.empty() && isTrimmed(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && isTrimmed(name.back()))
        name.remove_suffix(1);
    return name;
}

} // namespace

// Trimming comes first, so that blanks around a name do not use up the limit.
std::string folderNameOf(std::string_view name) { return cutUtf8(trimmed(name), kFolderNameLimit); }

GoogleFolder *AddFolder(FolderList &list, std::string_view name, std::string_view googleId, std::string_view parentId,
                        int itemCount, int folderClass) {
    if (list.gFolders.size() >= kMaxFolders) {
        ++list.leftOut;
        return nullptr;
    }
    GoogleFolder folder;
    folder.Name = folderNameOf(name);
    // Measures the trimmed name, so one that is too long only by its outer blanks gives no
    // warning.
    if (trimmed(name).size() > kFolderNameLimit)
        com_Log("QP Warning: the name of folder %s is longer than %d characters; it was cut to \"%s\"",
                std::string(googleId).c_str(), static_cast<int>(kFolderNameLimit), folder.Name.c_str());
    folder.DisplayPath = folder.Name;
    folder.GoogleId = googleId;
    folder.ParentId = parentId;
    folder.ItemCount = itemCount;
    folder.FolderClass = folderClass;
    list.gFolders.push_back(std::move(folder));
    // The pointer leads into the vector and may dangle after the next AddFolder, sort or clear.
    return &list.gFolders.back();
}

void warnFolderListFull(FolderList &list) {
    if (list.leftOut == 0)
        return;
    com_Log("QP Warning: the folder list holds at most %d folders; %d more were left out",
            static_cast<int>(kMaxFolders), static_cast<int>(list.leftOut));
    // The reset keeps a second call silent until further folders are refused.
    list.leftOut = 0;
}

int CompareFolderNames(const GoogleFolder &a, const GoogleFolder &b) {
    return compareNoCase(a.DisplayPath, b.DisplayPath);
}

std::string folderTagText(const GoogleFolder &folder) {
    const std::string tag = connector::folderTag("", folder.ItemCount, folder.FolderClass);
    // The tag is built once with an empty path to learn its length. With 12 items and class 0 it
    // takes 17 bytes, which leaves 494 for the path; the tag itself is not shortened.
    const std::size_t room = tag.size() < kFolderNameLimit ? kFolderNameLimit - tag.size() : 0;
    return connector::folderTag(cutUtf8(folder.DisplayPath, room), folder.ItemCount, folder.FolderClass);
}

int GetFolderNames(FolderList &list, FolderNameCallback report) {
    // Sorting happens even without a callback, since it settles the folder numbers. Folders with
    // equal paths keep their order of arrival.
    std::stable_sort(list.gFolders.begin(), list.gFolders.end(),
                     [](const GoogleFolder &a, const GoogleFolder &b) { return CompareFolderNames(a, b) < 0; });
    if (!report)
        return 0;
    for (const GoogleFolder &folder : list.gFolders) {
        // The text lives on the stack for one pass, so the callback must copy what it wants to
        // keep.
        char text[kFolderTextSize];
        (void)copyToBuffer(text, folderTagText(folder));
        report(text);
    }
    return 0;
}

int GetTrueFolder(const FolderList &list, int folderNumber, char *path) {
    const bool inside = folderNumber >= 0 && static_cast<std::size_t>(folderNumber) < list.gFolders.size();
    if (path)
        (void)copyToBuffer(path, kFolderTextSize, inside ? list.gFolders[folderNumber].DisplayPath : std::string());
    return inside ? 0 : 1;
}

void clearFolderList(FolderList &list) {
    // Swapping with a temporary gives the memory back, where clear() would keep the capacity.
    std::vector<GoogleFolder>().swap(list.gFolders);
    list.leftOut = 0;
}

} // namespace qp::google
