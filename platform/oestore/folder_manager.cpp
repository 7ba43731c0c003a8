// The Outlook Express store stand-in on SQLite.
#include "platform/oestore/folder_manager.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/oestore/failure_rules.h"
#include "platform/settings.h"

namespace qp::oestore {

namespace {

// Serves folders and messages from two SQLite tables through light handles that hold an id, a
// reading position and a shared StoreContext. open() builds that context and the handles made from
// it keep it alive, so the database closes when the last one goes. Each operation takes the same
// path: call() counts it and may fail it, the SQL does the work, then done() logs the result and
// may end the process. New messages and clones start with committed = 0, and counts and
// enumerations pass over them until commit() sets it to 1.
constexpr const char *kSchema = "CREATE TABLE IF NOT EXISTS folders ("
                                " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
                                " UNIQUE (parent, name));"
                                "CREATE TABLE IF NOT EXISTS messages ("
                                " id INTEGER PRIMARY KEY, folder INTEGER NOT NULL, source BLOB NOT NULL,"
                                " state INTEGER NOT NULL, committed INTEGER NOT NULL DEFAULT 0);"
                                "CREATE INDEX IF NOT EXISTS messages_by_folder ON messages (folder, committed, id);";

} // namespace

// The open store: its database, its name for messages and its failure rules.
class StoreContext {
public:
    ~StoreContext() {
        // SQLite usually gives a handle even when opening fails; fault() reads its error text and
        // it is still closed here. sqlite3_close refuses while a statement is unfinalized, so a
        // Statement must not outlive the store. The methods keep theirs as locals, which go first.
        if (db)
            sqlite3_close(db);
    }
    sqlite3 *db = nullptr;
    std::string path;
    FailureRules rules;

    // A statement with its parameters bound; finalized when it goes.
    class Statement {
    public:
        Statement(StoreContext &store, const char *sql) {
            // A statement that cannot be prepared stays null: the binds then do nothing and step()
            // answers SQLITE_ERROR. Callers therefore need to check only the step, and fault()
            // still finds the prepare error on the connection.
            if (sqlite3_prepare_v2(store.db, sql, -1, &statement_, nullptr) != SQLITE_OK)
                statement_ = nullptr;
        }
        ~Statement() { sqlite3_finalize(statement_); }
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;
        bool ok() const { return statement_ != nullptr; }
        Statement &bind(int index, long long value) {
            if (statement_)
                sqlite3_bind_int64(statement_, index, value);
            return *this;
        }
        // Binds the string as a BLOB, which is right for message sources. SQLITE_TRANSIENT makes
        // SQLite take its own copy, so the caller's string may change or go before the step.
        Statement &bind(int index, const std::string &text) {
            if (statement_)
                sqlite3_bind_blob(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return *this;
        }
        // Names have to be bound as TEXT: SQLite never treats a BLOB as equal to a TEXT value, so
        // a name bound through bind() would not match the stored one in createFolder().
        Statement &bindText(int index, const std::string &text) {
            if (statement_)
                sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return *this;
        }
        // SQLITE_ROW, SQLITE_DONE or an error code.
        int step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
        // Column values are valid only after step() gave SQLITE_ROW and until the statement is
        // stepped again or finalized.
        long long integer(int column) { return sqlite3_column_int64(statement_, column); }
        std::string bytes(int column) {
            // The blob is fetched before its size, the order in which SQLite guarantees that the
            // size fits the pointer. A zero-length blob comes back as a null pointer and becomes
            // an empty string.
            const void *data = sqlite3_column_blob(statement_, column);
            const int size = sqlite3_column_bytes(statement_, column);
            return data ? std::string(static_cast<const char *>(data), static_cast<std::size_t>(size)) : std::string();
        }

    private:
        sqlite3_stmt *statement_ = nullptr;
    };

    Status fault(const std::string &what) const {
        return Status::failure("Outlook Express store " + path + ": " + what + ": " +
                               (db ? sqlite3_errmsg(db) : "not open"));
    }
    // Counts a call; a failure when a rule makes it fail (logged).
    Status call(const char *operation, const std::string &arguments = std::string()) {
        // Runs before any SQL, so an injected failure leaves the database untouched. A failure
        // from SQLite itself gets no log line, since the methods then return without reaching
        // done().
        Status s = rules.noteCall(operation);
        if (!s)
            logLine(std::string(operation) + (arguments.empty() ? "" : " " + arguments) + " failed");
        return s;
    }
    // A call that did its work: logged with what it gave; a kill rule may
    // end the process here.
    void done(const char *operation, const std::string &arguments, const std::string &gave) {
        // Logged before afterCall(), which does not return when a kill rule matches. The call that
        // ends the process is thus still in the log.
        logLine(std::string(operation) + (arguments.empty() ? "" : " " + arguments) + " = " + gave);
        rules.afterCall(operation);
    }
    void logLine(const std::string &line) const {
        if (!rules.logsCalls())
            return;
        // Opened and closed for each line, so the line has been handed to the system before a
        // SIGKILL can follow. Appending keeps the lines of earlier runs.
        std::ofstream log(callLogPath, std::ios::app | std::ios::binary);
        log << line << '\n';
    }
    std::string callLogPath;
};

std::string configuredStoreFolder() {
    std::string folder = platform::settings().get("OeStoreFolder", "");
    // "oestore/" is joined on directly, so dataFolder() has to end with a slash itself;
    // withTrailingSlash() below only sees the end of the finished path.
    if (folder.empty())
        folder = platform::folders().dataFolder() + "oestore/";
    return platform::withTrailingSlash(folder);
}

Result<std::unique_ptr<FolderManager>> FolderManager::open(const std::string &storeFolder) {
    using Failure = Result<std::unique_ptr<FolderManager>>;
    const std::string folder = platform::withTrailingSlash(storeFolder);
    // Rules are read before anything is created, so an "absent" rule or a malformed control file
    // leaves no new folder or database behind.
    auto rules = FailureRules::load(folder + kControlFileName);
    if (!rules.ok())
        return Failure(rules.status());
    if (rules->absent())
        return Failure::failure("the Outlook Express store library is not present (" + folder + kControlFileName + ")");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Failure::failure("cannot create the Outlook Express store folder " + folder + ": " + error.message());
    auto store = std::make_shared<StoreContext>();
    store->path = folder + kStoreFileName;
    store->callLogPath = folder + kCallLogName;
    store->rules = std::move(*rules);
    if (sqlite3_open_v2(store->path.c_str(), &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return Failure(store->fault("cannot open"));
    // Set before the first statement, so that a lock held by another connection is waited for, up
    // to 5000 ms, instead of failing the open at once.
    sqlite3_busy_timeout(store->db, 5000);
    // A write-ahead log: each change is one append and one flush of the log,
    // where a rollback journal costs several flushes and file creations.
    (void)sqlite3_exec(store->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // Opening does not read the file's content, so a file that is no SQLite database is reported
    // here. On an existing store the IF NOT EXISTS clauses make this a no-op.
    if (sqlite3_exec(store->db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure(store->fault("not a store"));
    // Uncommitted rows do not survive a reopen. With "kill createMessage on 1" the process ends
    // with the row stored at committed = 0, and the next open removes it.
    if (sqlite3_exec(store->db, "DELETE FROM messages WHERE committed = 0", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Failure(store->fault("cannot drop uncommitted messages"));
    return std::make_unique<FolderManager>(std::move(store));
}

Result<Folder> FolderManager::rootFolder() {
    if (Status s = store_->call("rootFolder"); !s)
        return Result<Folder>(s);
    store_->done("rootFolder", "", std::to_string(kRootFolderId));
    return Folder(store_, kRootFolderId);
}

Result<Folder> FolderManager::folderById(int id) {
    if (Status s = store_->call("folderById", std::to_string(id)); !s)
        return Result<Folder>(s);
    // The root has no row in the folders table, so a lookup would report it as missing.
    if (id == kRootFolderId) {
        store_->done("folderById", std::to_string(id), std::to_string(id));
        return Folder(store_, id);
    }
    StoreContext::Statement find(*store_, "SELECT id FROM folders WHERE id = ?");
    find.bind(1, id);
    const int step = find.step();
    if (step == SQLITE_ROW) {
        store_->done("folderById", std::to_string(id), std::to_string(id));
        return Folder(store_, id);
    }
    // SQLITE_DONE means the query worked and found nothing, so the message says there is no such
    // folder. Any other code is a database error and carries SQLite's own text.
    if (step == SQLITE_DONE)
        return Result<Folder>::failure("Outlook Express store " + store_->path + ": no folder " + std::to_string(id));
    return Result<Folder>(store_->fault("cannot find folder " + std::to_string(id)));
}

Result<int> FolderManager::createFolder(int parentId, const std::u16string &name) {
    const std::string text = platform::utf16ToUtf8(name);
    const std::string arguments = std::to_string(parentId) + " " + text;
    if (Status s = store_->call("createFolder", arguments); !s)
        return Result<int>(s);
    // The schema declares no foreign key, so the parent is checked here; otherwise a folder could
    // be stored below an id that does not exist. The root passes without a lookup because it has
    // no row.
    if (parentId != kRootFolderId) {
        StoreContext::Statement parent(*store_, "SELECT id FROM folders WHERE id = ?");
        parent.bind(1, parentId);
        if (parent.step() != SQLITE_ROW)
            return Result<int>::failure("Outlook Express store " + store_->path + ": no folder " +
                                        std::to_string(parentId));
    }
    // UNIQUE (parent, name) together with OR IGNORE makes a repeated call harmless: the second
    // insert of "Mail" below the root adds nothing. In an empty table SQLite gives out ids from 1,
    // which leaves 0 to the root.
    StoreContext::Statement insert(*store_, "INSERT OR IGNORE INTO folders (parent, name) VALUES (?, ?)");
    insert.bind(1, parentId).bindText(2, text);
    if (insert.step() != SQLITE_DONE)
        return Result<int>(store_->fault("cannot create folder " + text));
    // The id is looked up rather than taken from the last insert, because an ignored insert does
    // not update sqlite3_last_insert_rowid.
    StoreContext::Statement find(*store_, "SELECT id FROM folders WHERE parent = ? AND name = ?");
    find.bind(1, parentId).bindText(2, text);
    if (find.step() != SQLITE_ROW)
        return Result<int>(store_->fault("cannot find folder " + text));
    const int id = static_cast<int>(find.integer(0));
    store_->done("createFolder", arguments, std::to_string(id));
    return id;
}

Result<std::u16string> Folder::name() {
    if (Status s = store_->call("name", std::to_string(id_)); !s)
        return Result<std::u16string>(s);
    // The root is answered without a query and has an empty name.
    if (id_ == kRootFolderId) {
        store_->done("name", std::to_string(id_), "");
        return std::u16string();
    }
    StoreContext::Statement find(*store_, "SELECT name FROM folders WHERE id = ?");
    find.bind(1, id_);
    if (find.step() != SQLITE_ROW)
        return Result<std::u16string>(store_->fault("cannot read the name of folder " + std::to_string(id_)));
    const std::string text = find.bytes(0);
    store_->done("name", std::to_string(id_), text);
    return platform::utf8ToUtf16(text);
}

Result<int> Folder::messageCount() {
    if (Status s = store_->call("messageCount", std::to_string(id_)); !s)
        return Result<int>(s);
    StoreContext::Statement count(*store_, "SELECT count(*) FROM messages WHERE folder = ? AND committed = 1");
    count.bind(1, id_);
    if (count.step() != SQLITE_ROW)
        return Result<int>(store_->fault("cannot count the messages of folder " + std::to_string(id_)));
    store_->done("messageCount", std::to_string(id_), std::to_string(count.integer(0)));
    return static_cast<int>(count.integer(0));
}

Result<std::optional<Folder>> Folder::childAfterCursor() {
    // The position is an id, not a row count, so folders added during a listing do not shift it.
    // With children 3 and 7 the cursor goes -1, 3, 7. At the end it stays at 7, so a later
    // nextChild() would find a child 9 created meanwhile.
    StoreContext::Statement next(*store_, "SELECT id FROM folders WHERE parent = ? AND id > ? ORDER BY id LIMIT 1");
    next.bind(1, id_).bind(2, childCursor_);
    const int step = next.step();
    if (step == SQLITE_DONE)
        return std::optional<Folder>();
    if (step != SQLITE_ROW)
        return Result<std::optional<Folder>>(store_->fault("cannot list the folders below " + std::to_string(id_)));
    childCursor_ = next.integer(0);
    return std::optional<Folder>(Folder(store_, static_cast<int>(childCursor_)));
}

Result<std::optional<Message>> Folder::messageAfterCursor() {
    // Same scheme as childAfterCursor(): a caller may remove the message just handed out and go
    // on, since the next one is simply the lowest greater id. A message committed after the cursor
    // has passed its id is not seen until firstMessage() starts over.
    StoreContext::Statement next(
        *store_, "SELECT id FROM messages WHERE folder = ? AND committed = 1 AND id > ? ORDER BY id LIMIT 1");
    next.bind(1, id_).bind(2, messageCursor_);
    const int step = next.step();
    if (step == SQLITE_DONE)
        return std::optional<Message>();
    if (step != SQLITE_ROW)
        return Result<std::optional<Message>>(store_->fault("cannot list the messages of " + std::to_string(id_)));
    messageCursor_ = next.integer(0);
    return std::optional<Message>(Message(store_, messageCursor_));
}

Result<std::optional<Folder>> Folder::firstChild() {
    // Reset before the call is counted, so the enumeration restarts even when a rule fails this
    // call; a nextChild() after that gives the first child. -1 lies below the ids SQLite assigns.
    childCursor_ = -1;
    if (Status s = store_->call("firstChild", std::to_string(id_)); !s)
        return Result<std::optional<Folder>>(s);
    auto child = childAfterCursor();
    if (child.ok())
        store_->done("firstChild", std::to_string(id_), *child ? std::to_string((*child)->id()) : "none");
    return child;
}

Result<std::optional<Folder>> Folder::nextChild() {
    if (Status s = store_->call("nextChild", std::to_string(id_)); !s)
        return Result<std::optional<Folder>>(s);
    auto child = childAfterCursor();
    if (child.ok())
        store_->done("nextChild", std::to_string(id_), *child ? std::to_string((*child)->id()) : "none");
    return child;
}

Result<std::optional<Message>> Folder::firstMessage() {
    // As in firstChild(), the restart happens even if the call is made to fail. The child cursor
    // is separate and keeps its place.
    messageCursor_ = -1;
    if (Status s = store_->call("firstMessage", std::to_string(id_)); !s)
        return Result<std::optional<Message>>(s);
    auto message = messageAfterCursor();
    if (message.ok())
        store_->done("firstMessage", std::to_string(id_), *message ? std::to_string((*message)->id()) : "none");
    return message;
}

Result<std::optional<Message>> Folder::nextMessage() {
    if (Status s = store_->call("nextMessage", std::to_string(id_)); !s)
        return Result<std::optional<Message>>(s);
    auto message = messageAfterCursor();
    if (message.ok())
        store_->done("nextMessage", std::to_string(id_), *message ? std::to_string((*message)->id()) : "none");
    return message;
}

Result<Message> Folder::createMessage(const std::u16string &source, bool unread) {
    const std::string arguments = std::to_string(id_) + " unread=" + (unread ? "1" : "0");
    if (Status s = store_->call("createMessage", arguments); !s)
        return Result<Message>(s);
    std::string bytes;
    bytes.reserve(source.size());
    // One byte per unit, so the stored length equals the unit count. U+00E9 is kept as byte E9,
    // U+20AC becomes '?', and a character written as a surrogate pair becomes two.
    for (char16_t unit : source)
        bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
    StoreContext::Statement insert(*store_,
                                   "INSERT INTO messages (folder, source, state, committed) VALUES (?, ?, ?, 0)");
    insert.bind(1, id_).bind(2, bytes).bind(3, unread ? kStateUnread : 0);
    if (insert.step() != SQLITE_DONE)
        return Result<Message>(store_->fault("cannot create a message in folder " + std::to_string(id_)));
    // The row id belongs to the last insert on this connection, so it has to be read before
    // another insert runs.
    const long long id = sqlite3_last_insert_rowid(store_->db);
    store_->done("createMessage", arguments, std::to_string(id));
    return Message(store_, id);
}

Result<int> Message::state() {
    if (Status s = store_->call("state", std::to_string(id_)); !s)
        return Result<int>(s);
    // There is no filter on committed, so the handle of a message just created or cloned can be
    // read before its commit.
    StoreContext::Statement find(*store_, "SELECT state FROM messages WHERE id = ?");
    find.bind(1, id_);
    if (find.step() != SQLITE_ROW)
        return Result<int>(store_->fault("cannot read the state of message " + std::to_string(id_)));
    store_->done("state", std::to_string(id_), std::to_string(find.integer(0)));
    return static_cast<int>(find.integer(0));
}

Result<std::u16string> Message::sourceChunk() {
    if (Status s = store_->call("sourceChunk", std::to_string(id_)); !s)
        return Result<std::u16string>(s);
    StoreContext::Statement piece(*store_, "SELECT substr(source, ?, ?) FROM messages WHERE id = ?");
    // substr counts from 1 and, on a BLOB, in bytes. A source of 150000 bytes is asked for from 1,
    // 64001 and 128001, giving 64000, 64000 and 22000 bytes; the fourth call starts past the end
    // and gives an empty piece.
    piece.bind(1, static_cast<long long>(sourceOffset_) + 1)
        .bind(2, static_cast<long long>(kSourceChunkUnits))
        .bind(3, id_);
    if (piece.step() != SQLITE_ROW)
        return Result<std::u16string>(store_->fault("cannot read the source of message " + std::to_string(id_)));
    const std::string bytes = piece.bytes(0);
    // Moves on by what was really read, so calls after the end stay there and keep giving empty
    // pieces. The offset belongs to this object: a copy of the handle reads on independently.
    sourceOffset_ += bytes.size();
    store_->done("sourceChunk", std::to_string(id_), std::to_string(bytes.size()));
    std::u16string units;
    units.reserve(bytes.size());
    // The step through unsigned char matters where char is signed: byte E9 would otherwise widen
    // to 0xFFE9 instead of 0x00E9.
    for (char byte : bytes)
        units += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return units;
}

Result<bool> Message::commit() {
    if (Status s = store_->call("commit", std::to_string(id_)); !s)
        return Result<bool>(s);
    StoreContext::Statement update(*store_, "UPDATE messages SET committed = 1 WHERE id = ?");
    update.bind(1, id_);
    if (update.step() != SQLITE_DONE)
        return Result<bool>(store_->fault("cannot commit message " + std::to_string(id_)));
    // SQLite counts the rows the UPDATE matched, changed or not, so a second commit also gives
    // true. False, with an ok result, means the message no longer exists.
    const bool committed = sqlite3_changes(store_->db) == 1;
    store_->done("commit", std::to_string(id_), committed ? "1" : "0");
    return committed;
}

Result<Message> Message::clone(int folderId) {
    const std::string arguments = std::to_string(id_) + " " + std::to_string(folderId);
    if (Status s = store_->call("clone", arguments); !s)
        return Result<Message>(s);
    StoreContext::Statement copy(*store_, "INSERT INTO messages (folder, source, state, committed)"
                                          " SELECT ?, source, state, 0 FROM messages WHERE id = ?");
    copy.bind(1, folderId).bind(2, id_);
    // Copying from an id that does not exist is no SQL error, it just inserts nothing. The change
    // count is what tells that case from a real copy.
    if (copy.step() != SQLITE_DONE || sqlite3_changes(store_->db) != 1)
        return Result<Message>(store_->fault("cannot clone message " + std::to_string(id_)));
    const long long id = sqlite3_last_insert_rowid(store_->db);
    store_->done("clone", arguments, std::to_string(id));
    // The new handle reads its source from the start, however far this one has got.
    return Message(store_, id);
}

Result<bool> Message::remove(int flag) {
    const std::string arguments = std::to_string(id_) + " " + std::to_string(flag);
    // Rules and log know this operation as "delete", so a control file has to say "fail delete on
    // 1". The flag appears only in the logged arguments; the row is deleted whatever its value.
    if (Status s = store_->call("delete", arguments); !s)
        return Result<bool>(s);
    StoreContext::Statement erase(*store_, "DELETE FROM messages WHERE id = ?");
    erase.bind(1, id_);
    if (erase.step() != SQLITE_DONE)
        return Result<bool>(store_->fault("cannot delete message " + std::to_string(id_)));
    // Removing a message that is already gone gives an ok result holding false, not a failure.
    const bool removed = sqlite3_changes(store_->db) == 1;
    store_->done("delete", arguments, removed ? "1" : "0");
    return removed;
}

} // namespace qp::oestore
