// Folder trees in and out of the Outlook Express store stand-in.
#include "tools/oestore/store_tree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "platform/codepage.h"

namespace qp::oestoretool {

namespace {

namespace fs = std::filesystem;

// Widens each byte to one unit of the same value, 0x00 to 0xFF, with no character decoding, so
// exportFolder can get the original bytes back by narrowing. The cast through unsigned char
// matters: where char is signed, byte 0xE9 would otherwise become 0xFFE9 instead of 0x00E9.
std::u16string unitsOf(const std::string &bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (char byte : bytes)
        units += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return units;
}

// Binary mode keeps line endings as they are. An empty file gives an empty string, not a failure.
Result<std::string> readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Result<std::string>::failure("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

Status writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only then. A
    // failed open shows there too, since the stream stays in its failed state.
    out.close();
    return out ? Status::success() : Status::failure("cannot write " + path.string());
}

// A folder without the list gives an empty set, so all its messages are imported as read.
std::set<std::string> unreadNames(const fs::path &folder) {
    std::set<std::string> names;
    std::ifstream in(folder / kUnreadListName);
    std::string line;
    while (std::getline(in, line)) {
        // Lets a list with CRLF line endings match: "000003.eml\r" becomes "000003.eml".
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.insert(line);
    }
    return names;
}

// Directory iteration has no set order, so the entries are sorted to make imports repeatable. On
// an error the loop stops and the entries may be incomplete; the caller must check `error` before
// using them.
std::vector<fs::directory_entry> sortedEntries(const fs::path &folder, std::error_code &error) {
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

// Imports the contents of `folder` into the store folder `parentId`, recursing for each directory
// with the id createFolder returned. The first failure ends the whole import; what was added
// before it is not undone, and `messages` keeps the count reached.
Status importFolder(oestore::FolderManager &store, const fs::path &folder, int parentId, int &messages) {
    std::error_code error;
    const auto entries = sortedEntries(folder, error);
    if (error)
        return Status::failure("cannot list " + folder.string() + ": " + error.message());
    std::optional<oestore::Folder> target;
    const std::set<std::string> unread = unreadNames(folder);
    for (const fs::directory_entry &entry : entries) {
        const std::string name = entry.path().filename().string();
        // Tested before the extension, so a directory named "x.eml" becomes a folder, not a
        // message.
        if (entry.is_directory()) {
            auto id = store.createFolder(parentId, platform::utf8ToUtf16(folderNameOf(name)));
            if (!id.ok())
                return id.status();
            if (Status s = importFolder(store, entry.path(), *id, messages); !s)
                return s;
            continue;
        }
        // Also passes over the unread list itself. The match is case-sensitive: "A.EML" is
        // skipped.
        if (entry.path().extension() != ".eml")
            continue;
        // Opened at the first message and reused for the rest, so a directory holding only
        // subfolders never opens its store folder here.
        if (!target) {
            auto opened = store.folderById(parentId);
            if (!opened.ok())
                return opened.status();
            target = *opened;
        }
        auto bytes = readBytes(entry.path());
        if (!bytes.ok())
            return bytes.status();
        auto message = target->createMessage(unitsOf(*bytes), unread.count(name) != 0);
        if (!message.ok())
            return message.status();
        auto committed = message->commit();
        if (!committed.ok())
            return committed.status();
        // The commit can run without an error and still report false; such a message must not be
        // counted.
        if (!*committed)
            return Status::failure("the store did not commit " + entry.path().string());
        ++messages;
    }
    return Status::success();
}

// Writes the messages of `folder` first, then recurses into its children. The folder object keeps
// the position of both walks, and an empty result marks the end of each.
Status exportFolder(oestore::Folder &folder, const fs::path &path, int &messages) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        return Status::failure("cannot create " + path.string() + ": " + error.message());
    std::string unreadList;
    int number = 0;
    for (auto message = folder.firstMessage();; message = folder.nextMessage()) {
        if (!message.ok())
            return message.status();
        if (!*message)
            break;
        std::string bytes;
        // The source comes in pieces; an empty chunk ends it. Each unit is narrowed to its low
        // byte, the reverse of unitsOf.
        for (;;) {
            auto chunk = (*message)->sourceChunk();
            if (!chunk.ok())
                return chunk.status();
            if (chunk->empty())
                break;
            for (char16_t unit : *chunk)
                bytes += static_cast<char>(unit);
        }
        auto state = (*message)->state();
        if (!state.ok())
            return state.status();
        // Zero padding makes name order follow store order on import: "000002.eml" sorts before
        // "000010.eml", while "10.eml" would sort before "2.eml".
        char name[32];
        (void)std::snprintf(name, sizeof name, "%06d.eml", ++number);
        if (Status s = writeBytes(path / name, bytes); !s)
            return s;
        if (*state & oestore::kStateUnread)
            unreadList += std::string(name) + "\n";
        ++messages;
    }
    // No list is written when every message is read; unreadNames takes a missing list the same
    // way.
    if (!unreadList.empty())
        if (Status s = writeBytes(path / kUnreadListName, unreadList); !s)
            return s;
    for (auto child = folder.firstChild();; child = folder.nextChild()) {
        if (!child.ok())
            return child.status();
        if (!*child)
            break;
        auto name = (*child)->name();
        if (!name.ok())
            return name.status();
        const fs::path childPath = path / fileNameOf(platform::utf16ToUtf8(*name));
        // Stops two folders from merging into one directory. As the messages are already written,
        // it also catches a child folder named like one of their files, such as "000001.eml".
        if (fs::exists(childPath))
            return Status::failure(childPath.string() + " exists already");
        if (Status s = exportFolder(**child, childPath, messages); !s)
            return s;
    }
    return Status::success();
}

// Prints each child before its own children. `folder` itself gets no line, so the root is not
// listed; its child "A" prints as "A" and a child of that as "A^B".
Status listFolder(oestore::Folder &folder, const std::string &path, std::ostream &out) {
    for (auto child = folder.firstChild();; child = folder.nextChild()) {
        if (!child.ok())
            return child.status();
        if (!*child)
            break;
        auto name = (*child)->name();
        auto count = (*child)->messageCount();
        if (!name.ok())
            return name.status();
        if (!count.ok())
            return count.status();
        const std::string childPath =
            path.empty() ? platform::utf16ToUtf8(*name) : path + "^" + platform::utf16ToUtf8(*name);
        out << childPath << '\t' << (*child)->id() << '\t' << *count << '\n';
        if (Status s = listFolder(**child, childPath, out); !s)
            return s;
    }
    return Status::success();
}

} // namespace

// Escaping '%' as well keeps names distinct: a folder called "a%2Fb" becomes "a%252Fb", while
// "a/b" becomes "a%2Fb". Dots are escaped only when they are the whole name, so "a.b" stays as it
// is.
std::string fileNameOf(const std::string &folderName) {
    if (folderName == "." || folderName == "..")
        return folderName == "." ? "%2E" : "%2E%2E";
    std::string out;
    for (char c : folderName) {
        if (c == '/')
            out += "%2F";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

std::string folderNameOf(const std::string &fileName) {
    std::string out;
    for (std::size_t i = 0; i < fileName.size(); ++i) {
        // Only the three codes fileNameOf writes are decoded, in upper case; any other '%' is
        // kept, so "50%" stays "50%". Decoded text is not scanned again: "%252F" gives "%2F", not
        // "/".
        if (fileName[i] == '%' && i + 2 < fileName.size()) {
            const std::string code = fileName.substr(i + 1, 2);
            if (code == "2F" || code == "25" || code == "2E") {
                out += code == "2F" ? '/' : code == "25" ? '%' : '.';
                i += 2;
                continue;
            }
        }
        out += fileName[i];
    }
    return out;
}

Status importTree(oestore::FolderManager &store, const std::string &tree, int &messages) {
    messages = 0;
    // Files directly in `tree` go into the store's root folder itself.
    return importFolder(store, fs::path(tree), oestore::kRootFolderId, messages);
}

Status exportTree(oestore::FolderManager &store, const std::string &tree, int &messages) {
    messages = 0;
    auto root = store.rootFolder();
    if (!root.ok())
        return root.status();
    return exportFolder(*root, fs::path(tree), messages);
}

Status listStore(oestore::FolderManager &store, std::ostream &out) {
    auto root = store.rootFolder();
    if (!root.ok())
        return root.status();
    return listFolder(*root, "", out);
}

} // namespace qp::oestoretool
