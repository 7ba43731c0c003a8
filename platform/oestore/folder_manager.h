// The Outlook Express store library as this system reaches it: a stand-in
// of our own for the outside access library, with the folder manager,
// folder and message operations the Outlook Express connector calls. A
// store is one SQLite file, kStoreFileName, in a store folder (the setting
// "OeStoreFolder", by default "oestore/" in the data folder); its tables
// are described in docs/formats/oestore.md.
//
// Message sources are kept as the bytes they were created from and handed
// out one byte per UTF-16 unit, so a caller that turns each unit back into
// one byte (the Latin-1 "ANSI" conversion) gets them back exactly.
//
// A control file, kControlFileName in the store folder, lets tests make
// the library fail (failure_rules.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace qp::oestore {

inline constexpr const char *kStoreFileName = "oestore.sqlite";
inline constexpr const char *kControlFileName = "oestore.control";
// The call log the control file's "log" rule asks for, in the store folder:
// one line per call, its name, its object and arguments, then " = " and
// what it gave ("createFolder 0 Mail = 1", "createMessage 1 unread=1 = 7",
// "commit 7 = 1", "clone 7 1 = 8", "delete 7 1 = 1"), or " failed".
inline constexpr const char *kCallLogName = "oestore.calls";
// Most UTF-16 units of one source chunk.
inline constexpr std::size_t kSourceChunkUnits = 64000;
// The message state bit of an unread message.
inline constexpr int kStateUnread = 2;
// The id of the store's root folder, the parent of the top-level folders.
inline constexpr int kRootFolderId = 0;

// The store folder the settings name: "OeStoreFolder", by default
// "oestore/" in the data folder; "/" at the end.
std::string configuredStoreFolder();

class StoreContext;

// One message of a folder. A created message stays invisible to readers
// until it is committed.
class Message {
public:
    Message(std::shared_ptr<StoreContext> store, long long id) : store_(std::move(store)), id_(id) {}
    // The state bits: kStateUnread when unread.
    Result<int> state();
    // The next piece of the source, at most kSourceChunkUnits units; empty
    // once the source has been handed out whole.
    Result<std::u16string> sourceChunk();
    // Makes a created message (or clone) part of its folder; true when done.
    Result<bool> commit();
    // A copy of the message in the folder `folderId`, to be committed.
    Result<Message> clone(int folderId);
    // Removes the message (`flag` 1: for good); true when done.
    Result<bool> remove(int flag);
    long long id() const { return id_; }

private:
    std::shared_ptr<StoreContext> store_;
    long long id_;
    std::size_t sourceOffset_ = 0;
};

// One folder; its child and message enumerations are cursors of this
// object.
class Folder {
public:
    Folder(std::shared_ptr<StoreContext> store, int id) : store_(std::move(store)), id_(id) {}
    int id() const { return id_; }
    Result<std::u16string> name();
    // The committed messages of the folder.
    Result<int> messageCount();
    // The first child folder, then each next one by id; nullopt when there
    // is none left.
    Result<std::optional<Folder>> firstChild();
    Result<std::optional<Folder>> nextChild();
    Result<std::optional<Message>> firstMessage();
    Result<std::optional<Message>> nextMessage();
    // A new message of the source (each unit one byte; a unit above 0xFF is
    // kept as '?'), unread when `unread`; invisible until committed.
    Result<Message> createMessage(const std::u16string &source, bool unread);

private:
    // The child or message after the cursor, which moves on to it.
    Result<std::optional<Folder>> childAfterCursor();
    Result<std::optional<Message>> messageAfterCursor();

    std::shared_ptr<StoreContext> store_;
    int id_;
    long long childCursor_ = -1;
    long long messageCursor_ = -1;
};

class FolderManager {
public:
    // Opens the store in `storeFolder` ("/" at the end), creating the folder
    // and an empty store when missing. Messages created and never committed
    // by an earlier run are dropped. Fails, naming the store and the
    // reason, when the control file says the library is absent or the file
    // is not a store.
    static Result<std::unique_ptr<FolderManager>> open(const std::string &storeFolder);

    Result<Folder> rootFolder();
    Result<Folder> folderById(int id);
    // The id of the child of `parentId` named `name`, created when missing.
    Result<int> createFolder(int parentId, const std::u16string &name);

    explicit FolderManager(std::shared_ptr<StoreContext> store) : store_(std::move(store)) {}

private:
    std::shared_ptr<StoreContext> store_;
};

} // namespace qp::oestore
