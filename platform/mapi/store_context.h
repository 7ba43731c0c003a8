// What every object of one open store shares: the database, the ids of its
// fixed folders, entry ids, and the properties the store makes itself
// (entry ids, keys, object types, counts, times) rather than keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/mapi/property_value.h"
#include "platform/mapi/store_database.h"

namespace qp::mapi {

// What the store knows of one saved object without reading its properties.
struct ObjectFacts {
    std::int64_t id = 0;
    ObjectKind kind = ObjectKind::Folder;
    std::int64_t parent = 0;
    std::int64_t number = 0;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::int64_t contentCount = 0; // folders
    bool hasSubfolders = false;    // folders
    bool hasAttachments = false;   // messages
};

struct StoreContext {
    std::shared_ptr<StoreDatabase> db;
    std::int64_t root = 0;
    std::int64_t subtree = 0;
    std::int64_t inbox = 0;
    // 0 when the store has no such standard folder (a new personal store).
    std::int64_t contacts = 0;
    std::int64_t calendar = 0;
    std::int64_t tasks = 0;
    // PR_STORE_SUPPORT_MASK: STORE_RTF_OK unless the store was made without it.
    ULONG supportMask = 0;
    // A server mailbox's server and mailbox names (empty for other stores).
    std::string server;
    std::string mailbox;

    static std::shared_ptr<StoreContext> make(std::shared_ptr<StoreDatabase> db);

    // 28 bytes: 4 flag bytes (0), the store's 16-byte id, the object's row
    // as 8 bytes little-endian.
    std::string entryIdOf(std::int64_t object) const;
    // The object an entry id names in this store, if it exists.
    std::optional<std::int64_t> objectOf(const void *entryId, std::size_t size) const;
    // The facts of a saved object (counts included for a folder).
    ObjectFacts factsOf(std::int64_t object) const;
    // The value of a property the store makes for the object (entry ids,
    // keys, object type, counts, attachment number, row id); nothing for a
    // property the object keeps itself.
    std::optional<PropValue> madeProperty(const ObjectFacts &facts, ULONG propertyId) const;
    // The creation and modification times when the object keeps none.
    std::optional<PropValue> madeTime(const ObjectFacts &facts, ULONG propertyId) const;
    // The tags madeProperty answers for objects of that kind.
    std::vector<ULONG> madeTags(const ObjectFacts &facts) const;
};

} // namespace qp::mapi
