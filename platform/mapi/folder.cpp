// The message store object and its folders.
#include <cstring>

#include "platform/mapi/control.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/objects.h"
#include "platform/mapi/property_object.h"
#include "platform/mapi/property_tags.h"
#include "platform/mapi/service_stores.h"
#include "platform/mapi/table.h"

namespace qp::mapi {
namespace {

// Brings a MAPI string argument to UTF-8, whichever form the caller's flags announce. Null gives
// an empty string, so callers cannot tell a missing argument from an empty one.
std::string textArgument(const void *text, ULONG flags) {
    if (!text)
        return {};
    if (flags & MAPI_UNICODE) {
        std::string bytes;
        // The low byte goes first, whatever the machine's own order: U+20AC becomes AC 20. The
        // text ends at the first zero unit.
        for (const char16_t *unit = static_cast<const char16_t *>(text); *unit; ++unit) {
            bytes.push_back(char(*unit & 0xFF));
            bytes.push_back(char(*unit >> 8));
        }
        return utf16BytesToUtf8(bytes);
    }
    // 8-bit text takes the way through UTF-16, so both forms end in the same conversion.
    return utf16BytesToUtf8(ansiToUtf16Bytes(static_cast<const char *>(text)));
}

// The bytes are stored as UTF-16 to match the PT_UNICODE tags this is called with.
PropValue unicodeValue(ULONG tag, const std::string &utf8) {
    PropValue value;
    value.tag = tag;
    value.bytes = utf8ToUtf16Bytes(utf8);
    return value;
}

class Folder final : public PropertyObject<IMAPIFolder> {
public:
    // Holds just the store and the row id. Contents and subfolders are looked up in the database
    // at the time of each call.
    Folder(std::shared_ptr<StoreContext> store, std::int64_t id)
        : PropertyObject(std::move(store), ObjectKind::Folder), id_(id) {}

    HRESULT SaveChanges(ULONG) override {
        return runMethod("SaveChanges", [] { return com::S_OK; }); // a folder's changes last at once
    }
    // A folder's properties open as streams and nothing else. A null iid is taken as a request for
    // a stream; any other interface is refused.
    HRESULT OpenProperty(ULONG tag, const IID *iid, ULONG, ULONG flags, IUnknown **object) override {
        return runMethod("OpenProperty", [&]() -> HRESULT {
            if (!object)
                return MAPI_E_INVALID_PARAMETER;
            *object = nullptr;
            if (iid && !(*iid == com::IID_IStream))
                return com::E_NOINTERFACE;
            return openStream(tag, flags, static_cast<IMAPIFolder *>(this), object);
        });
    }
    // The table lists this folder's messages; GetHierarchyTable differs from it in the object kind
    // alone.
    HRESULT GetContentsTable(ULONG, IMAPITable **table) override {
        return runMethod("GetContentsTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            *table = newStoreTable(store_, id_, ObjectKind::Message);
            return com::S_OK;
        });
    }
    HRESULT GetHierarchyTable(ULONG, IMAPITable **table) override {
        return runMethod("GetHierarchyTable", [&]() -> HRESULT {
            if (!table)
                return MAPI_E_INVALID_PARAMETER;
            *table = newStoreTable(store_, id_, ObjectKind::Folder);
            return com::S_OK;
        });
    }
    HRESULT OpenEntry(ULONG entryIdSize, const ENTRYID *entryId, const IID *iid, ULONG, ULONG *objectType,
                      IUnknown **object) override {
        // The search covers the whole store, so the entry id need not name something inside this
        // folder.
        return runMethod("OpenEntry", [&] { return openEntry(store_, entryIdSize, entryId, iid, objectType, object); });
    }
    // Passes this folder as the parent and 0 where openEntry passes the id of a stored message. A
    // null iid stands for IID_IMessage.
    HRESULT CreateMessage(const IID *iid, ULONG, IMessage **message) override {
        return runMethod("CreateMessage", [&]() -> HRESULT {
            if (!message)
                return MAPI_E_INVALID_PARAMETER;
            *message = nullptr;
            return handOut(newMessage(store_, id_, 0), iid ? iid : &IID_IMessage, reinterpret_cast<void **>(message));
        });
    }
    // Works through the list in one transaction, so an exception part of the way leaves the commit
    // unreached. Ids that are not messages directly in this folder are passed over, and the call
    // still succeeds.
    HRESULT DeleteMessages(const SBinaryArray *entryIds, ULONG, void *, ULONG) override {
        return runMethod("DeleteMessages", [&]() -> HRESULT {
            if (!entryIds)
                return MAPI_E_INVALID_PARAMETER;
            StoreDatabase &db = *store_->db;
            Transaction transaction(db);
            for (ULONG i = 0; i < entryIds->cValues; ++i) {
                auto object = store_->objectOf(entryIds->lpbin[i].lpb, entryIds->lpbin[i].cb);
                if (!object || db.kindOf(*object) != ObjectKind::Message || db.parentOf(*object) != id_)
                    continue; // not a message of this folder: nothing to delete
                db.deleteTree(*object);
            }
            transaction.commit();
            return com::S_OK;
        });
    }
    // Finds or makes a subfolder by name and hands it out. An empty or null name is refused. An
    // existing folder is opened with OPEN_IF_EXISTS and is a collision otherwise; when it is
    // opened, the comment argument is ignored.
    HRESULT CreateFolder(ULONG, const void *name, const void *comment, const IID *iid, ULONG flags,
                         IMAPIFolder **folder) override {
        CallContext context;
        // Tells runMethod which form the name came in; the context is passed as its last argument.
        context.unicodeName = flags & MAPI_UNICODE;
        return runMethod(
            "CreateFolder",
            [&]() -> HRESULT {
                if (!folder)
                    return MAPI_E_INVALID_PARAMETER;
                *folder = nullptr;
                std::string text = textArgument(name, flags);
                if (text.empty())
                    return MAPI_E_INVALID_PARAMETER;
                StoreDatabase &db = *store_->db;
                std::int64_t made = 0;
                if (auto existing = db.childFolderNamed(id_, text)) {
                    if (!(flags & OPEN_IF_EXISTS))
                        throw MapiError(MAPI_E_COLLISION, db.path() + ": a folder \"" + text + "\" exists");
                    made = *existing;
                } else {
                    // The row and its name are committed together, so no folder without a name is
                    // left if a write throws. The commit comes before handOut, so the folder stays
                    // even when the requested interface is refused.
                    Transaction transaction(db);
                    made = db.insertObject(ObjectKind::Folder, id_, 0);
                    db.writeProperty(made, unicodeValue(PR_DISPLAY_NAME_W, text));
                    std::string note = textArgument(comment, flags);
                    if (!note.empty())
                        db.writeProperty(made, unicodeValue(PR_COMMENT_W, note));
                    transaction.commit();
                }
                return handOut(newFolder(store_, made), iid ? iid : &IID_IMAPIFolder,
                               reinterpret_cast<void **>(folder));
            },
            context);
    }
    // Unlike DeleteMessages, which skips what does not fit, this fails when the entry id is not a
    // direct subfolder of this one. That also keeps a folder from deleting itself or something
    // deeper down.
    HRESULT DeleteFolder(ULONG entryIdSize, const ENTRYID *entryId, ULONG, void *, ULONG) override {
        return runMethod("DeleteFolder", [&]() -> HRESULT {
            StoreDatabase &db = *store_->db;
            auto object = store_->objectOf(entryId, entryIdSize);
            if (!object || db.kindOf(*object) != ObjectKind::Folder || db.parentOf(*object) != id_)
                return MAPI_E_INVALID_ENTRYID;
            Transaction transaction(db);
            db.deleteTree(*object);
            transaction.commit();
            return com::S_OK;
        });
    }
    // Removes the messages and then the subfolders with all they hold, in one transaction. The
    // folder itself and its own properties stay.
    HRESULT EmptyFolder(ULONG, void *, ULONG) override {
        return runMethod("EmptyFolder", [&]() -> HRESULT {
            StoreDatabase &db = *store_->db;
            Transaction transaction(db);
            for (ObjectKind kind : {ObjectKind::Message, ObjectKind::Folder})
                for (std::int64_t child : db.children(id_, kind))
                    db.deleteTree(child);
            transaction.commit();
            return com::S_OK;
        });
    }

protected:
    // These three overrides are what PropertyObject asks of its derived class: which row the
    // properties belong to, where changes are kept, and whether writes go straight to the
    // database. The true below is what lets SaveChanges do nothing.
    std::int64_t objectId() const override { return id_; }
    PropertyChanges &changes() override { return changes_; }
    bool writesAtOnce() const override { return true; }

private:
    // Private, so the object cannot be deleted or put on the stack from outside; its life ends
    // through Release.
    ~Folder() override = default;
    std::int64_t id_;
    PropertyChanges changes_;
};

// A server mailbox's store also answers IExchangeManageStore.
class MsgStore final : public PropertyObject<IMsgStore>, public IExchangeManageStore {
public:
    // The store's kind is fixed, and so is its row: objectId gives kStoreObjectId instead of an id
    // passed in.
    explicit MsgStore(std::shared_ptr<StoreContext> store) : PropertyObject(std::move(store), ObjectKind::Store) {}

    // Answers IExchangeManageStore here, because PropertyObject knows only the IMsgStore side, and
    // leaves every other interface to the base.
    HRESULT QueryInterface(com::REFIID riid, void **object) override {
        if (object && riid == IID_IExchangeManageStore) {
            // Counted (and open to injected failures) as "QueryInterface".
            *object = nullptr;
            // Comes before the server test, so an injected failure reaches the caller even on a
            // store without a server.
            const HRESULT injected = noteCall("QueryInterface", CallContext{});
            if (injected != com::S_OK)
                return injected;
            if (store_->server.empty())
                return com::E_NOINTERFACE;
            *object = static_cast<IExchangeManageStore *>(this);
            // The pointer handed out is a new reference and must be counted before the caller gets
            // it.
            AddRef();
            return com::S_OK;
        }
        return PropertyObject<IMsgStore>::QueryInterface(riid, object);
    }
    // Both bases bring their own AddRef and Release. Routing them to PropertyObject gives the
    // object one count, whichever interface pointer is used.
    ULONG AddRef() override { return PropertyObject<IMsgStore>::AddRef(); }
    ULONG Release() override { return PropertyObject<IMsgStore>::Release(); }

    // Works out the store path from the two names and this store's server, then wraps it as an
    // entry id. A null storeDN counts as empty; mailboxDN is required. The caller frees the result
    // with MAPIFreeBuffer.
    HRESULT CreateStoreEntryID(const char *storeDN, const char *mailboxDN, ULONG, ULONG *entryIdSize,
                               ENTRYID **entryId) override {
        return runMethod("CreateStoreEntryID", [&]() -> HRESULT {
            if (!mailboxDN || !entryIdSize || !entryId)
                return MAPI_E_INVALID_PARAMETER;
            std::string path = serverStorePath(storeDN ? storeDN : "", mailboxDN, store_->server);
            std::string id = storeEntryIdOf(path);
            void *buffer = nullptr;
            // The id is copied into a MAPI buffer because the std::string dies with this call. The
            // out parameters are set once nothing more can fail.
            if (MAPIAllocateBuffer(ULONG(id.size()), &buffer) != com::S_OK)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            std::memcpy(buffer, id.data(), id.size());
            *entryIdSize = ULONG(id.size());
            *entryId = static_cast<ENTRYID *>(buffer);
            return com::S_OK;
        });
    }

    HRESULT SaveChanges(ULONG) override {
        return runMethod("SaveChanges", [] { return com::S_OK; });
    }
    // Follows the same rules as Folder's OpenProperty: streams alone, with a null iid accepted.
    HRESULT OpenProperty(ULONG tag, const IID *iid, ULONG, ULONG flags, IUnknown **object) override {
        return runMethod("OpenProperty", [&]() -> HRESULT {
            if (!object)
                return MAPI_E_INVALID_PARAMETER;
            *object = nullptr;
            if (iid && !(*iid == com::IID_IStream))
                return com::E_NOINTERFACE;
            return openStream(tag, flags, static_cast<IMsgStore *>(this), object);
        });
    }
    HRESULT OpenEntry(ULONG entryIdSize, const ENTRYID *entryId, const IID *iid, ULONG, ULONG *objectType,
                      IUnknown **object) override {
        return runMethod("OpenEntry", [&] { return openEntry(store_, entryIdSize, entryId, iid, objectType, object); });
    }
    // The message class argument is ignored: every class is received in the inbox.
    HRESULT GetReceiveFolder(const void *, ULONG flags, ULONG *entryIdSize, ENTRYID **entryId,
                             void **explicitClass) override {
        return runMethod("GetReceiveFolder", [&]() -> HRESULT {
            if (!entryIdSize || !entryId)
                return MAPI_E_INVALID_PARAMETER;
            std::string id = store_->entryIdOf(store_->inbox);
            void *buffer = nullptr;
            if (MAPIAllocateBuffer(ULONG(id.size()), &buffer) != com::S_OK)
                return MAPI_E_NOT_ENOUGH_MEMORY;
            std::memcpy(buffer, id.data(), id.size());
            *entryIdSize = ULONG(id.size());
            *entryId = static_cast<ENTRYID *>(buffer);
            if (explicitClass) {
                void *empty = nullptr;
                // Room for a terminator and no text, in the width the caller asked for: two bytes
                // for UTF-16, one for 8-bit.
                if (MAPIAllocateBuffer((flags & MAPI_UNICODE) ? 2 : 1, &empty) != com::S_OK)
                    return MAPI_E_NOT_ENOUGH_MEMORY;
                *explicitClass = empty;
            }
            return com::S_OK;
        });
    }

protected:
    std::int64_t objectId() const override { return kStoreObjectId; }
    PropertyChanges &changes() override { return changes_; }
    bool writesAtOnce() const override { return true; }

private:
    ~MsgStore() override = default;
    PropertyChanges changes_;
};

} // namespace

// The new object starts with one reference, which belongs to the caller.
IMsgStore *newMsgStore(std::shared_ptr<StoreContext> store) { return new MsgStore(std::move(store)); }

IMAPIFolder *newFolder(std::shared_ptr<StoreContext> store, std::int64_t folder) {
    return new Folder(std::move(store), folder);
}

// Trades the creation reference for the interface asked for. QueryInterface adds the caller's own
// reference and Release drops the first one, so after a failed query the object goes away instead
// of leaking. `made` must not be used after this call.
HRESULT handOut(IUnknown *made, const IID *iid, void **object) {
    HRESULT result = made->QueryInterface(iid ? *iid : com::IID_IUnknown, object);
    made->Release();
    return result;
}

// Opens a folder or message by entry id for both Folder and MsgStore. Bad ids leave as a MapiError
// whose text names the store, so it has to be called inside runMethod, as both callers do.
HRESULT openEntry(const std::shared_ptr<StoreContext> &store, ULONG entryIdSize, const ENTRYID *entryId, const IID *iid,
                  ULONG *objectType, IUnknown **object) {
    if (!object)
        return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    // No entry id, meaning null with size 0, opens the root folder.
    std::int64_t id = store->root;
    if (entryId || entryIdSize) {
        auto named = store->objectOf(entryId, entryIdSize);
        if (!named)
            throw MapiError(MAPI_E_INVALID_ENTRYID, store->db->path() + ": the entry id names nothing in this store");
        id = *named;
    }
    ObjectKind kind = *store->db->kindOf(id);
    IUnknown *made = nullptr;
    ULONG type = 0;
    if (kind == ObjectKind::Folder) {
        made = newFolder(store, id);
        type = MAPI_FOLDER;
    } else if (kind == ObjectKind::Message) {
        // The parent is given as 0, since the message is already stored and is found by its own
        // id.
        made = newMessage(store, 0, id);
        type = MAPI_MESSAGE;
    } else {
        // An id may belong to some other kind of object, which cannot be opened by entry id here.
        throw MapiError(MAPI_E_INVALID_ENTRYID, store->db->path() + ": the entry id names no folder or message");
    }
    HRESULT result = handOut(made, iid, reinterpret_cast<void **>(object));
    // The type is reported on success alone, so a refused interface leaves the caller's variable
    // untouched.
    if (com::SUCCEEDED(result) && objectType)
        *objectType = type;
    return result;
}

} // namespace qp::mapi
