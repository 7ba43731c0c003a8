// A store file: one SQLite database holding the objects of one message
// store (the store itself, folders, messages, recipients, attachments,
// embedded messages) as rows of one tree, their properties, and the
// store's named-property map. docs/formats/mapisim-store.md describes the
// tables.
//
// Every change runs in a transaction (Transaction); a process killed in
// the middle of one leaves the file as it was before it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/mapi/property_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qp::mapi {

enum class ObjectKind : int { Store = 0, Folder = 1, Message = 2, Recipient = 3, Attachment = 4 };

// The folders a new store is made with. Full: the root, the IPM subtree,
// Inbox, Contacts, Calendar and Tasks (what a mailbox has, and what
// `mapisim create` makes). PersonalStore: what the PST provider makes for a
// PST file that is not there yet: the root, the IPM subtree and the Inbox
// only; Contacts, Calendar and Tasks are the client's to make.
enum class StoreLayout { Full, PersonalStore };

// The store object's fixed row.
inline constexpr std::int64_t kStoreObjectId = 1;

// A prepared statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3 *db, const std::string &sql, const std::string &path);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, double value);
    Statement &bindText(int index, const std::string &value);
    Statement &bindBlob(int index, const std::string &value);
    Statement &bindZeroBlob(int index, std::uint64_t size);
    Statement &bindNull(int index);
    // The next row: true while there is one.
    bool step();
    // Steps to the end (for statements without rows).
    void run();
    void reset();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string blob(int column) const;
    sqlite3_stmt *handle() const { return statement_; }

private:
    sqlite3 *db_;
    sqlite3_stmt *statement_ = nullptr;
    std::string path_;
};

struct NamedProperty {
    com::GUID set;
    ULONG kind = MNID_ID; // MNID_ID or MNID_STRING
    LONG id = 0;
    std::string name; // UTF-8, MNID_STRING
};

class StoreDatabase {
public:
    // Opens an existing store file. MapiError (MAPI_E_NOT_FOUND,
    // MAPI_E_CORRUPT_DATA) naming the path and the reason.
    static std::shared_ptr<StoreDatabase> open(const std::string &path);
    // Makes a new store file (MAPI_E_COLLISION when the path exists) with
    // the fixed folders of its layout.
    static std::shared_ptr<StoreDatabase> create(const std::string &path, StoreLayout layout = StoreLayout::Full);
    ~StoreDatabase();

    const std::string &path() const { return path_; }
    const com::GUID &uid() const { return uid_; }
    sqlite3 *handle() const { return db_; }

    // A MapiError(result) "<path>: <what>: <sqlite's reason>".
    [[noreturn]] void fail(HRESULT result, const std::string &what) const;

    // Objects.
    std::int64_t insertObject(ObjectKind kind, std::optional<std::int64_t> parent, std::int64_t number);
    std::optional<ObjectKind> kindOf(std::int64_t object);
    std::optional<std::int64_t> parentOf(std::int64_t object);
    std::int64_t numberOf(std::int64_t object);
    std::vector<std::int64_t> children(std::int64_t parent, ObjectKind kind);
    // The first child of that kind, if any (an attachment's embedded message).
    std::optional<std::int64_t> firstChild(std::int64_t parent, ObjectKind kind);
    // The subfolder named `name` (UTF-8, compared without ASCII case).
    std::optional<std::int64_t> childFolderNamed(std::int64_t parent, const std::string &name);
    void deleteTree(std::int64_t object);
    void touch(std::int64_t object); // sets its modification time to now
    std::int64_t createdTicks(std::int64_t object);
    std::int64_t modifiedTicks(std::int64_t object);

    // Properties, by property id (one value per id).
    std::optional<PropValue> readProperty(std::int64_t object, ULONG propertyId);
    std::vector<PropValue> readProperties(std::int64_t object);
    std::vector<ULONG> propertyTags(std::int64_t object);
    void writeProperty(std::int64_t object, const PropValue &value);
    void deleteProperty(std::int64_t object, ULONG propertyId);
    // The row and size of a stored text or binary value, for streaming it.
    struct BlobPlace {
        std::int64_t row;
        std::uint64_t size;
        ULONG type;
    };
    std::optional<BlobPlace> blobPlace(std::int64_t object, ULONG propertyId);
    // Reads `count` bytes at `offset` of a blob; false when it is gone.
    bool readBlob(std::int64_t row, std::uint64_t offset, void *buffer, std::uint32_t count);

    // Named properties.
    std::optional<ULONG> findName(const NamedProperty &name);
    ULONG createName(const NamedProperty &name);
    std::optional<NamedProperty> nameOf(ULONG propertyId);
    std::vector<std::pair<ULONG, NamedProperty>> allNames();

    // Store-wide settings (meta table).
    std::optional<std::string> meta(const std::string &key);
    void setMeta(const std::string &key, const std::string &value);

private:
    StoreDatabase(sqlite3 *db, std::string path) : db_(db), path_(std::move(path)) {}
    void makeSchema();
    void makeFixedFolders(StoreLayout layout);
    void readUid();

    sqlite3 *db_;
    std::string path_;
    com::GUID uid_{};
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when it goes uncommitted.
class Transaction {
public:
    explicit Transaction(StoreDatabase &db);
    ~Transaction();
    void commit();

private:
    StoreDatabase &db_;
    bool open_ = true;
};

} // namespace qp::mapi
