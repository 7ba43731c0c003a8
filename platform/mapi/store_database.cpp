// StoreDatabase: the SQLite file of one store, its schema and the
// statements on objects, properties and names.
#include "platform/mapi/store_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/property_tags.h"
#include "platform/random_bytes.h"

namespace qp::mapi {
namespace {

// Keeps one message store in a single SQLite file: a tree of objects, one value per object and
// property id, a map between property names and ids, and a few store-wide settings. An existing
// file has its mark checked before anything in it is changed, while a new one gets its schema,
// store id and fixed folders in a single transaction. After that an operation prepares a
// Statement, binds its values and steps it, and a failed prepare or step becomes a MapiError that
// starts with the path. Apart from creation nothing here opens a transaction, so callers hold a
// Transaction around steps that belong together.
constexpr const char *kFormat = "mapisim-store 1";

// The unique index on (object, id) is what makes writing a property replace the old value, and
// what lets a join on one property id yield at most one row per object. The num column has no
// declared type, so SQLite keeps integers and reals as they were bound. No foreign keys tie props
// to objects, so whoever removes objects has to remove their properties too.
constexpr const char *kSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE objects(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, parent INTEGER,
                     number INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL, modified INTEGER NOT NULL);
CREATE INDEX objects_by_parent ON objects(parent, kind, number);
CREATE INDEX objects_in_order ON objects(parent, kind, id);
CREATE TABLE props(object INTEGER NOT NULL, id INTEGER NOT NULL, type INTEGER NOT NULL, num, value BLOB);
CREATE UNIQUE INDEX props_by_object ON props(object, id);
CREATE INDEX props_by_id ON props(id, num);
CREATE TABLE names(id INTEGER PRIMARY KEY, guid BLOB NOT NULL, kind INTEGER NOT NULL, lid INTEGER NOT NULL,
                   name TEXT NOT NULL, UNIQUE(guid, kind, lid, name));
)";

// Indexes later versions of the store added; made on opening a store file
// written before them. objects_in_order lets a contents table read its next
// batch (the rows after the last one read, in id order) straight from the
// index: without it every batch sorted all the folder's remaining rows, so
// reading a folder cost time in the square of its size.
constexpr const char *kLaterIndexes = "CREATE INDEX IF NOT EXISTS objects_in_order ON objects(parent, kind, id);";

// Signed, because SQLite integers are signed 64-bit values.
std::int64_t nowTicks() { return std::int64_t(platform::clock().nowTicks()); }

// Inverse of guidFromBytes. Named properties are looked up by comparing these bytes, so both
// directions have to keep the same byte order or names already in a file would no longer be found.
std::string guidBytes(const com::GUID &guid) {
    auto bytes = com::storedBytes(guid);
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Takes at most 16 bytes. Shorter input leaves the remaining bytes zero and longer input is cut,
// so a caller that must reject a wrong length checks it first, as readUid does.
com::GUID guidFromBytes(const std::string &bytes) {
    std::array<std::uint8_t, 16> raw{};
    for (std::size_t i = 0; i < raw.size() && i < bytes.size(); ++i)
        raw[i] = std::uint8_t(bytes[i]);
    return com::guidFromStoredBytes(raw);
}

// prop_text(type, value): the text the comparisons and sorts of tables use
// for a stored text value, UTF-8 whether it is kept as PT_UNICODE (UTF-16LE
// bytes) or PT_STRING8 (code page 1252); other values as they are.
void propTextFunction(sqlite3_context *context, int, sqlite3_value **arguments) {
    // NULL stays NULL, so a comparison with a value that is not there is not true and callers can
    // put their own default in with coalesce.
    if (sqlite3_value_type(arguments[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    ULONG type = ULONG(sqlite3_value_int64(arguments[0]));
    const void *bytes = sqlite3_value_blob(arguments[1]);
    int size = sqlite3_value_bytes(arguments[1]);
    std::string raw(static_cast<const char *>(bytes), size_t(size));
    if (type != PT_UNICODE && type != PT_STRING8) {
        sqlite3_result_value(context, arguments[1]);
        return;
    }
    // Both kinds pass through UTF-16 on their way to UTF-8 and so end up equal when the text is
    // equal. An e with acute accent is the byte E9 in code page 1252 and the bytes E9 00 in
    // UTF-16LE; either one comes out as C3 A9.
    std::string text = type == PT_UNICODE ? utf16BytesToUtf8(raw) : utf16BytesToUtf8(ansiToUtf16Bytes(raw));
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the local string dies
    // on return.
    sqlite3_result_text(context, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace

// The statement keeps the path for the messages of later step failures. When preparing fails the
// destructor does not run, but sqlite3_prepare_v2 has then left no statement to finalize.
Statement::Statement(sqlite3 *db, const std::string &sql, const std::string &path) : db_(db), path_(path) {
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &statement_, nullptr) != SQLITE_OK)
        throw MapiError(MAPI_E_CALL_FAILED, path + ": " + sqlite3_errmsg(db));
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement &Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}
Statement &Statement::bind(int index, double value) {
    sqlite3_bind_double(statement_, index, value);
    return *this;
}
// SQLite copies the bytes at once, here and in bindBlob, so a temporary string may be passed.
// Parameter indexes start at 1, unlike the result columns read further down, which start at 0.
Statement &Statement::bindText(int index, const std::string &value) {
    sqlite3_bind_text(statement_, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement &Statement::bindBlob(int index, const std::string &value) {
    sqlite3_bind_blob(statement_, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement &Statement::bindZeroBlob(int index, std::uint64_t size) {
    sqlite3_bind_zeroblob64(statement_, index, size);
    return *this;
}
Statement &Statement::bindNull(int index) {
    sqlite3_bind_null(statement_, index);
    return *this;
}

// A result other than a row or the end is thrown, so false means that the rows ran out and not
// that something failed. A full disk or database gets its own code so that clients can tell it
// from other failures.
bool Statement::step() {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    HRESULT code = result == SQLITE_FULL ? MAPI_E_STORE_FULL : MAPI_E_CALL_FAILED;
    throw MapiError(code, path_ + ": " + sqlite3_errmsg(db_));
}

void Statement::run() {
    while (step()) {
    }
}

// sqlite3_reset alone keeps the old bindings. Clearing them makes a parameter that is not bound
// again NULL instead of the value of the previous run.
void Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }
// The pointer is fetched before the size, the order SQLite asks for, since fetching may convert
// the value. SQLite gives a null pointer for NULL and for a zero-length blob, so both come back as
// an empty string; isNull tells them apart.
std::string Statement::blob(int column) const {
    const void *bytes = sqlite3_column_blob(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(static_cast<const char *>(bytes), std::size_t(size)) : std::string();
}

namespace {

sqlite3 *openFile(const std::string &path, int flags) {
    sqlite3 *db = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite can hand back a connection even when opening fails. Its message has to be copied
    // before the close, and the close is needed to free it; closing a null handle does nothing.
    if (result != SQLITE_OK) {
        std::string reason = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        throw MapiError(MAPI_E_CALL_FAILED, path + ": " + reason);
    }
    // With extended codes off, results are the primary codes, which is what the comparisons with
    // SQLITE_FULL in step and commit rely on.
    sqlite3_extended_result_codes(db, 0);
    // Waits up to 10 seconds for a lock another connection holds before an operation gives up.
    sqlite3_busy_timeout(db, 10000);
    // The function belongs to the connection and not to the file, so a connection opened elsewhere
    // cannot run the queries that call prop_text.
    sqlite3_create_function(db, "prop_text", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, propTextFunction, nullptr,
                            nullptr);
    return db;
}

} // namespace

std::shared_ptr<StoreDatabase> StoreDatabase::open(const std::string &path) {
    struct stat info {};
    // SQLite would report a missing file as a general open failure; looking first gives callers
    // MAPI_E_NOT_FOUND to act on.
    if (::stat(path.c_str(), &info) != 0)
        throw MapiError(MAPI_E_NOT_FOUND, path + ": no such store file");
    if (!S_ISREG(info.st_mode))
        throw MapiError(MAPI_E_CORRUPT_DATA, path + ": not a store file (not a regular file)");
    std::shared_ptr<StoreDatabase> store(new StoreDatabase(openFile(path, SQLITE_OPEN_READWRITE), path));
    try {
        auto format = store->meta("format");
        if (!format || *format != kFormat)
            throw MapiError(MAPI_E_CORRUPT_DATA,
                            path + ": not a store file (no \"" + std::string(kFormat) + "\" mark)");
    } catch (const MapiError &error) {
        // A missing mark already has the right code and text. Other failures, such as no meta
        // table, are turned into the same code here so that callers see one result for a file that
        // is not a store.
        if (error.result() == MAPI_E_CORRUPT_DATA)
            throw;
        // The path is put in front again below, so it is cut from the inner message first. For
        // s.db, a reason "s.db: file is not a database" loses its first 6 characters and becomes
        // "s.db: not a store file (file is not a database)".
        std::string reason = error.what();
        if (reason.rfind(path + ": ", 0) == 0)
            reason.erase(0, path.size() + 2);
        throw MapiError(MAPI_E_CORRUPT_DATA, path + ": not a store file (" + reason + ")");
    }
    store->readUid();
    Statement(store->db_, "PRAGMA journal_mode=WAL", path).run();
    Statement(store->db_, "PRAGMA synchronous=NORMAL", path).run();
    Statement(store->db_, kLaterIndexes, path).run();
    return store;
}

std::shared_ptr<StoreDatabase> StoreDatabase::create(const std::string &path, StoreLayout layout) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        throw MapiError(MAPI_E_COLLISION, path + ": a file of that name exists");
    std::shared_ptr<StoreDatabase> store(
        new StoreDatabase(openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), path));
    Statement(store->db_, "PRAGMA journal_mode=WAL", path).run();
    Statement(store->db_, "PRAGMA synchronous=NORMAL", path).run();
    {
        // Schema, id, folders and mark become visible together at the commit. If a step throws,
        // the destructor rolls all of them back, so no file carries the mark while lacking its
        // folders.
        Transaction transaction(*store);
        store->makeSchema();
        std::string uid(16, '\0');
        if (!platform::randomBytes({reinterpret_cast<std::uint8_t *>(uid.data()), uid.size()}).ok())
            throw MapiError(MAPI_E_CALL_FAILED, path + ": no random bytes for the store's id");
        store->setMeta("uid", uid);
        // Set by hand because creation does not go through readUid; uid() has to be right as soon
        // as the store is returned.
        store->uid_ = guidFromBytes(uid);
        store->makeFixedFolders(layout);
        store->setMeta("format", kFormat);
        transaction.commit();
    }
    return store;
}

// sqlite3_close refuses while prepared statements are open, so every Statement on this connection
// has to be gone before the last reference to the store is.
StoreDatabase::~StoreDatabase() { sqlite3_close(db_); }

// The reason is SQLite's message for the latest call on this connection, so it has to be called
// straight after the call that failed, before another one replaces the message.
void StoreDatabase::fail(HRESULT result, const std::string &what) const {
    throw MapiError(result, path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void StoreDatabase::makeSchema() {
    char *message = nullptr;
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string reason = message ? message : "schema";
        sqlite3_free(message);
        throw MapiError(MAPI_E_CALL_FAILED, path_ + ": " + reason);
    }
}

void StoreDatabase::readUid() {
    auto uid = meta("uid");
    if (!uid || uid->size() != 16)
        throw MapiError(MAPI_E_CORRUPT_DATA, path_ + ": not a store file (no store id)");
    uid_ = guidFromBytes(*uid);
}

void StoreDatabase::makeFixedFolders(StoreLayout layout) {
    // Needs an empty objects table: the first row then gets id 1, which is kStoreObjectId. The
    // others follow in order: root 2, subtree 3, Inbox 4 and, in the full layout, Contacts 5,
    // Calendar 6 and Tasks 7.
    std::int64_t store = insertObject(ObjectKind::Store, std::nullopt, 0);
    std::int64_t root = insertObject(ObjectKind::Folder, store, 0);
    auto textProp = [](ULONG tag, const std::string &utf8) {
        PropValue value;
        value.tag = tag;
        value.bytes = utf8ToUtf16Bytes(utf8);
        return value;
    };
    // The store's display name is the file name: "/data/a.store" gives "a.store". Without a slash
    // find_last_of returns npos, and adding 1 wraps to 0, so the whole path is used.
    std::string stem = path_.substr(path_.find_last_of('/') + 1);
    writeProperty(store, textProp(PR_DISPLAY_NAME_W, stem));
    std::int64_t subtree = insertObject(ObjectKind::Folder, root, 0);
    writeProperty(subtree, textProp(PR_DISPLAY_NAME_W, "Top of Information Store"));
    setMeta("root", std::to_string(root));
    setMeta("ipm_subtree", std::to_string(subtree));
    struct Fixed {
        const char *key;
        const char *name;
        const char *containerClass;
    };
    // The Inbox has to stay first, since the personal layout leaves the loop after one round. The
    // keys of the folders not made are then missing from meta.
    for (const Fixed &fixed : {Fixed{"inbox", "Inbox", "IPF.Note"}, Fixed{"contacts", "Contacts", "IPF.Contact"},
                               Fixed{"calendar", "Calendar", "IPF.Appointment"}, Fixed{"tasks", "Tasks", "IPF.Task"}}) {
        std::int64_t folder = insertObject(ObjectKind::Folder, subtree, 0);
        writeProperty(folder, textProp(PR_DISPLAY_NAME_W, fixed.name));
        writeProperty(folder, textProp(PR_CONTAINER_CLASS_W, fixed.containerClass));
        setMeta(fixed.key, std::to_string(folder));
        if (layout == StoreLayout::PersonalStore)
            break; // the Inbox only
    }
}

std::int64_t StoreDatabase::insertObject(ObjectKind kind, std::optional<std::int64_t> parent, std::int64_t number) {
    Statement insert(db_, "INSERT INTO objects(kind, parent, number, created, modified) VALUES(?,?,?,?,?)", path_);
    insert.bind(1, std::int64_t(kind));
    // A null parent marks the top of the tree, which is the store object alone among the fixed
    // objects.
    if (parent)
        insert.bind(2, *parent);
    else
        insert.bindNull(2);
    std::int64_t now = nowTicks();
    insert.bind(3, number).bind(4, now).bind(5, now).run();
    // The id is the connection's last inserted row, so no other insert may come between the
    // statement and this call.
    return sqlite3_last_insert_rowid(db_);
}

std::optional<ObjectKind> StoreDatabase::kindOf(std::int64_t object) {
    Statement query(db_, "SELECT kind FROM objects WHERE id=?", path_);
    query.bind(1, object);
    if (!query.step())
        return std::nullopt;
    return ObjectKind(query.integer(0));
}

std::optional<std::int64_t> StoreDatabase::parentOf(std::int64_t object) {
    Statement query(db_, "SELECT parent FROM objects WHERE id=?", path_);
    query.bind(1, object);
    // Gives nothing both for an unknown object and for one at the top of the tree; kindOf tells
    // the two apart.
    if (!query.step() || query.isNull(0))
        return std::nullopt;
    return query.integer(0);
}

std::int64_t StoreDatabase::numberOf(std::int64_t object) {
    Statement query(db_, "SELECT number FROM objects WHERE id=?", path_);
    query.bind(1, object);
    // An unknown object gives 0, the same as an object whose number is 0. createdTicks and
    // modifiedTicks answer unknown objects in the same way.
    return query.step() ? query.integer(0) : 0;
}

std::vector<std::int64_t> StoreDatabase::children(std::int64_t parent, ObjectKind kind) {
    // Objects with equal numbers fall back to id order, so the result is stable from call to call.
    Statement query(db_, "SELECT id FROM objects WHERE parent=? AND kind=? ORDER BY number, id", path_);
    query.bind(1, parent).bind(2, std::int64_t(kind));
    std::vector<std::int64_t> ids;
    while (query.step())
        ids.push_back(query.integer(0));
    return ids;
}

std::optional<std::int64_t> StoreDatabase::firstChild(std::int64_t parent, ObjectKind kind) {
    auto ids = children(parent, kind);
    if (ids.empty())
        return std::nullopt;
    return ids.front();
}

std::optional<std::int64_t> StoreDatabase::childFolderNamed(std::int64_t parent, const std::string &name) {
    // The name is compared through prop_text, so a folder named in either string type is found.
    // SQLite's lower folds ASCII letters: "INBOX" finds "Inbox", while accented letters have to
    // match exactly. When several folders match, the one with the lowest id is taken.
    Statement query(db_,
                    "SELECT o.id FROM objects o JOIN props p ON p.object=o.id AND p.id=? "
                    "WHERE o.parent=? AND o.kind=? AND lower(prop_text(p.type, p.value))=lower(?) ORDER BY o.id",
                    path_);
    query.bind(1, std::int64_t(PROP_ID(PR_DISPLAY_NAME_W)))
        .bind(2, parent)
        .bind(3, std::int64_t(ObjectKind::Folder))
        .bindText(4, name);
    if (!query.step())
        return std::nullopt;
    return query.integer(0);
}

void StoreDatabase::deleteTree(std::int64_t object) {
    // The walk starts at the object itself and adds the children of what it has found until
    // nothing new turns up, so folders, messages, attachments and embedded messages below it all
    // go.
    const char *tree = "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL "
                       "SELECT o.id FROM objects o JOIN tree ON o.parent=tree.id) ";
    // Properties go first because the walk reads the objects table; once those rows were deleted
    // there would be no tree left to find the properties by. The two statements are separate, so
    // the caller's transaction is what makes them one change.
    Statement(db_, std::string(tree) + "DELETE FROM props WHERE object IN tree", path_).bind(1, object).run();
    Statement(db_, std::string(tree) + "DELETE FROM objects WHERE id IN tree", path_).bind(1, object).run();
}

// Writing or deleting a property does not change the time by itself; a caller that saves an object
// calls this as well.
void StoreDatabase::touch(std::int64_t object) {
    Statement(db_, "UPDATE objects SET modified=? WHERE id=?", path_).bind(1, nowTicks()).bind(2, object).run();
}

std::int64_t StoreDatabase::createdTicks(std::int64_t object) {
    Statement query(db_, "SELECT created FROM objects WHERE id=?", path_);
    query.bind(1, object);
    return query.step() ? query.integer(0) : 0;
}

std::int64_t StoreDatabase::modifiedTicks(std::int64_t object) {
    Statement query(db_, "SELECT modified FROM objects WHERE id=?", path_);
    query.bind(1, object);
    return query.step() ? query.integer(0) : 0;
}

namespace {

// Expects id, type, num and value in four columns that follow each other from idColumn. The choice
// of column mirrors writeProperty: multi-values and bytes are in value, numbers in num. A change
// to one has to be made in the other, or stored values would be read from the wrong column.
PropValue valueFromRow(const Statement &row, int idColumn) {
    PropValue value;
    ULONG id = ULONG(row.integer(idColumn));
    ULONG type = ULONG(row.integer(idColumn + 1));
    value.tag = PROP_TAG(type, id);
    if (type & MV_FLAG)
        decodeMultiValue(row.blob(idColumn + 3), value);
    else if (type == PT_DOUBLE || type == PT_FLOAT || type == PT_APPTIME)
        value.real = row.real(idColumn + 2);
    else if (isNumericType(type))
        value.integer = row.integer(idColumn + 2);
    else
        value.bytes = row.blob(idColumn + 3);
    return value;
}

} // namespace

std::optional<PropValue> StoreDatabase::readProperty(std::int64_t object, ULONG propertyId) {
    Statement query(db_, "SELECT id, type, num, value FROM props WHERE object=? AND id=?", path_);
    query.bind(1, object).bind(2, std::int64_t(propertyId));
    if (!query.step())
        return std::nullopt;
    return valueFromRow(query, 0);
}

std::vector<PropValue> StoreDatabase::readProperties(std::int64_t object) {
    Statement query(db_, "SELECT id, type, num, value FROM props WHERE object=? ORDER BY id", path_);
    query.bind(1, object);
    std::vector<PropValue> values;
    while (query.step())
        values.push_back(valueFromRow(query, 0));
    return values;
}

// Reads no values, so listing the tags of an object with large attachments or bodies stays cheap.
std::vector<ULONG> StoreDatabase::propertyTags(std::int64_t object) {
    Statement query(db_, "SELECT id, type FROM props WHERE object=? ORDER BY id", path_);
    query.bind(1, object);
    std::vector<ULONG> tags;
    while (query.step())
        tags.push_back(PROP_TAG(ULONG(query.integer(1)), ULONG(query.integer(0))));
    return tags;
}

void StoreDatabase::writeProperty(std::int64_t object, const PropValue &value) {
    // An earlier value with the same id is replaced whatever its type was. Replacing deletes the
    // old row, so a BlobPlace taken before the write does not lead to the new value.
    Statement write(db_, "INSERT OR REPLACE INTO props(object, id, type, num, value) VALUES(?,?,?,?,?)", path_);
    ULONG type = value.type();
    write.bind(1, object).bind(2, std::int64_t(PROP_ID(value.tag))).bind(3, std::int64_t(type));
    // Tested before the single-value types, since a multi-value is stored encoded in the value
    // column even when its elements are numbers.
    if (type & MV_FLAG) {
        write.bindNull(4).bindBlob(5, encodeMultiValue(value));
    } else if (type == PT_DOUBLE || type == PT_FLOAT || type == PT_APPTIME) {
        write.bind(4, value.real).bindNull(5);
    } else if (isNumericType(type)) {
        write.bind(4, value.integer).bindNull(5);
    } else if (value.spill) {
        // A long value goes in from its file a piece at a time.
        std::uint64_t size = value.spill->size();
        // SQLite's incremental writes cannot change the size of a blob, so the row is first
        // inserted with zeros at full length and then filled in place. This keeps the long value
        // out of memory.
        write.bindNull(4).bindZeroBlob(5, size);
        write.run();
        std::int64_t row = sqlite3_last_insert_rowid(db_);
        sqlite3_blob *blob = nullptr;
        if (sqlite3_blob_open(db_, "main", "props", "value", row, 1, &blob) != SQLITE_OK)
            fail(MAPI_E_CALL_FAILED, "writing a long value");
        std::FILE *file = value.spill->file();
        // The file may have been written just before. Flushing and seeking to the start are
        // required between writing and reading the same C stream.
        std::fflush(file);
        std::fseek(file, 0, SEEK_SET);
        // Pieces are 65536 bytes. A value of 150000 bytes goes in as 65536, 65536 and 18928 bytes,
        // at offsets 0, 65536 and 131072.
        std::string piece(64 * 1024, '\0');
        std::uint64_t offset = 0;
        while (offset < size) {
            std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
            if (got == 0)
                break;
            if (sqlite3_blob_write(blob, piece.data(), int(got), int(offset)) != SQLITE_OK) {
                sqlite3_blob_close(blob);
                fail(MAPI_E_CALL_FAILED, "writing a long value");
            }
            offset += got;
        }
        sqlite3_blob_close(blob);
        return;
    } else {
        write.bindNull(4).bindBlob(5, value.bytes);
    }
    write.run();
}

void StoreDatabase::deleteProperty(std::int64_t object, ULONG propertyId) {
    Statement(db_, "DELETE FROM props WHERE object=? AND id=?", path_)
        .bind(1, object)
        .bind(2, std::int64_t(propertyId))
        .run();
}

std::optional<StoreDatabase::BlobPlace> StoreDatabase::blobPlace(std::int64_t object, ULONG propertyId) {
    // Numbers leave the value column NULL, so they have no place to stream from. Values are bound
    // as blobs, for which length counts bytes and not characters.
    Statement query(db_, "SELECT rowid, length(value), type FROM props WHERE object=? AND id=? AND value IS NOT NULL",
                    path_);
    query.bind(1, object).bind(2, std::int64_t(propertyId));
    if (!query.step())
        return std::nullopt;
    return BlobPlace{query.integer(0), std::uint64_t(query.integer(1)), ULONG(query.integer(2))};
}

bool StoreDatabase::readBlob(std::int64_t row, std::uint64_t offset, void *buffer, std::uint32_t count) {
    sqlite3_blob *blob = nullptr;
    // Opened for reading, once per call, so no blob handle outlives the call. It fails when the
    // row is gone, and a read that reaches past the end of the value fails too; both give false.
    if (sqlite3_blob_open(db_, "main", "props", "value", row, 0, &blob) != SQLITE_OK)
        return false;
    bool ok = sqlite3_blob_read(blob, buffer, int(count), int(offset)) == SQLITE_OK;
    sqlite3_blob_close(blob);
    return ok;
}

std::optional<ULONG> StoreDatabase::findName(const NamedProperty &name) {
    // The part a name does not use is stored as 0 or as empty text, not as NULL, because SQLite
    // treats NULLs in a UNIQUE constraint as different from each other. A numeric name 33 is kept
    // as (guid, MNID_ID, 33, ''), and whatever its text field holds is ignored.
    Statement query(db_, "SELECT id FROM names WHERE guid=? AND kind=? AND lid=? AND name=?", path_);
    query.bindBlob(1, guidBytes(name.set))
        .bind(2, std::int64_t(name.kind))
        .bind(3, std::int64_t(name.kind == MNID_ID ? name.id : 0))
        .bindText(4, name.kind == MNID_STRING ? name.name : std::string());
    if (!query.step())
        return std::nullopt;
    return ULONG(query.integer(0));
}

ULONG StoreDatabase::createName(const NamedProperty &name) {
    // Returns the known id instead of making a second one. Looking and inserting are separate
    // steps, so callers need a transaction around them to keep another connection from adding the
    // name in between.
    if (auto known = findName(name))
        return *known;
    // On an empty table max(id) is NULL, so coalesce falls back to the first named-property id.
    // Later ids follow the highest one in use, and gaps below it are not filled. An aggregate
    // query always has one row, so the step needs no test.
    Statement next(db_, "SELECT coalesce(max(id) + 1, ?) FROM names", path_);
    next.bind(1, std::int64_t(kFirstNamedPropertyId));
    next.step();
    std::int64_t id = next.integer(0);
    if (id > std::int64_t(kLastNamedPropertyId))
        throw MapiError(MAPI_E_STORE_FULL, path_ + ": no named-property id left");
    // Has to normalise the unused parts exactly as findName does, or the next lookup would miss
    // the name just made.
    Statement(db_, "INSERT INTO names(id, guid, kind, lid, name) VALUES(?,?,?,?,?)", path_)
        .bind(1, id)
        .bindBlob(2, guidBytes(name.set))
        .bind(3, std::int64_t(name.kind))
        .bind(4, std::int64_t(name.kind == MNID_ID ? name.id : 0))
        .bindText(5, name.kind == MNID_STRING ? name.name : std::string())
        .run();
    return ULONG(id);
}

std::optional<NamedProperty> StoreDatabase::nameOf(ULONG propertyId) {
    Statement query(db_, "SELECT guid, kind, lid, name FROM names WHERE id=?", path_);
    query.bind(1, std::int64_t(propertyId));
    if (!query.step())
        return std::nullopt;
    NamedProperty name;
    name.set = guidFromBytes(query.blob(0));
    name.kind = ULONG(query.integer(1));
    name.id = LONG(query.integer(2));
    name.name = query.blob(3);
    return name;
}

std::vector<std::pair<ULONG, NamedProperty>> StoreDatabase::allNames() {
    Statement query(db_, "SELECT id FROM names ORDER BY id", path_);
    std::vector<ULONG> ids;
    while (query.step())
        ids.push_back(ULONG(query.integer(0)));
    std::vector<std::pair<ULONG, NamedProperty>> names;
    // Each id was read from the table a moment ago and no statement in this class deletes names,
    // which is why the result is dereferenced without a test.
    for (ULONG id : ids)
        names.emplace_back(id, *nameOf(id));
    return names;
}

std::optional<std::string> StoreDatabase::meta(const std::string &key) {
    Statement query(db_, "SELECT value FROM meta WHERE key=?", path_);
    query.bindText(1, key);
    if (!query.step())
        return std::nullopt;
    return query.blob(0);
}

void StoreDatabase::setMeta(const std::string &key, const std::string &value) {
    Statement(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?,?)", path_)
        .bindText(1, key)
        .bindBlob(2, value)
        .run();
}

// IMMEDIATE takes the write lock at the start, so a wait for another writer happens here and not
// halfway through the changes. SQLite refuses a BEGIN inside a transaction, so a nested
// Transaction on the same store throws.
Transaction::Transaction(StoreDatabase &db) : db_(db) {
    if (sqlite3_exec(db.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        db.fail(MAPI_E_CALL_FAILED, "starting a transaction");
}

Transaction::~Transaction() {
    // The result is ignored because a destructor that runs during another exception must not
    // throw.
    if (open_)
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    int result = sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        db_.fail(result == SQLITE_FULL ? MAPI_E_STORE_FULL : MAPI_E_CALL_FAILED, "saving");
    // Reached after a successful commit only, since fail throws. After a failed commit open_ stays
    // true and the destructor rolls the changes back.
    open_ = false;
}

} // namespace qp::mapi
