// The /ZFOLDERS folder list reader.
#include "connectors/qpole/zimbra_folders.h"

#include <cstdlib>

#include "base/file_handle.h"
#include "qp/com_log.h"

namespace qp::qpole {

namespace {

// The decimal number at the start of `text`, as the runtime's atoi reads it
// (blanks, a sign, digits), kept to the int's range.
int numberAt(const std::string &text, std::size_t position) {
    const long long number = std::strtoll(text.c_str() + position, nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(number);
}

// Reads the next line, without its line end, into `line`; `tooLong` when it
// held more than kZimbraLineLimit bytes (the rest is passed over). False at
// the end of the file.
bool readListLine(std::FILE *file, std::string &line, bool &tooLong) {
    line.clear();
    tooLong = false;
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kZimbraLineLimit + 1)
            line += static_cast<char>(c);
        else
            tooLong = true;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.size() > kZimbraLineLimit)
        tooLong = true;
    return any;
}

} // namespace

bool parseZimbraFolderLine(const std::string &line, ZimbraFolder &folder) {
    const std::size_t caret = line.find('^');
    if (caret == std::string::npos)
        return false;
    const std::size_t countMark = line.find('=', caret + 1);
    if (countMark == std::string::npos)
        return false;
    const std::size_t classMark = line.find('=', countMark + 1);
    if (classMark == std::string::npos)
        return false;
    const int folderClass = numberAt(line, classMark + 1);
    if (folderClass < FolderContacts || folderClass > FolderTasks)
        return false;
    folder.Name = line.substr(0, caret);
    folder.ItemCount = numberAt(line, countMark + 1);
    folder.FolderClass = folderClass;
    return true;
}

void readZimbraFolders(std::FILE *file, const std::string &name, std::vector<ZimbraFolder> &folders) {
    std::string line;
    bool tooLong = false, listStarted = false;
    int number = 0;
    while (folders.size() < kMaxZimbraFolders && readListLine(file, line, tooLong)) {
        ++number;
        if (tooLong) {
            com_Log("QP Warning: %s line %d is longer than %d bytes and is skipped", name.c_str(), number,
                    static_cast<int>(kZimbraLineLimit));
            continue;
        }
        if (!listStarted) {
            listStarted = line == "Folders:";
            continue;
        }
        ZimbraFolder folder;
        if (parseZimbraFolderLine(line, folder))
            folders.push_back(std::move(folder));
    }
}

void loadZimbraFolders(const std::string &path, std::vector<ZimbraFolder> &folders) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return;
    readZimbraFolders(file.get(), path, folders);
}

} // namespace qp::qpole
