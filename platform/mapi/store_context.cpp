// StoreContext: entry ids and the properties the store makes itself.
#include "platform/mapi/store_context.h"

#include <cstring>

#include "platform/mapi/mapi_error.h"
#include "platform/mapi/property_tags.h"
#include "platform/mapi/session_interfaces.h"

namespace qp::mapi {

// Builds a context from the store's own meta table. The folder ids are read once here and kept as
// plain numbers, which madeProperty and madeTags later compare with an object's id. A missing
// root, ipm_subtree or inbox entry throws MAPI_E_CORRUPT_DATA, so a context that is returned has
// all three.
std::shared_ptr<StoreContext> StoreContext::make(std::shared_ptr<StoreDatabase> db) {
    auto context = std::make_shared<StoreContext>();
    auto idOf = [&](const char *key) {
        auto text = db->meta(key);
        if (!text)
            throw MapiError(MAPI_E_CORRUPT_DATA, db->path() + ": not a store file (no " + key + " folder)");
        return std::int64_t(std::stoll(*text));
    };
    context->root = idOf("root");
    context->subtree = idOf("ipm_subtree");
    context->inbox = idOf("inbox");
    // A new personal store has none of these until the client makes them.
    auto optionalIdOf = [&](const char *key) {
        // An absent key becomes 0, which stands for "no such folder". madeProperty and madeTags
        // test for it before they offer the folder's entry id.
        auto text = db->meta(key);
        return text ? std::int64_t(std::stoll(*text)) : std::int64_t(0);
    };
    context->contacts = optionalIdOf("contacts");
    context->calendar = optionalIdOf("calendar");
    context->tasks = optionalIdOf("tasks");
    context->supportMask = STORE_ENTRYID_UNIQUE | STORE_MODIFY_OK | STORE_CREATE_OK | STORE_ATTACH_OK | STORE_OLE_OK |
                           STORE_MV_PROPS_OK | STORE_RESTRICTION_OK | STORE_SORT_OK | STORE_HTML_OK | STORE_UNICODE_OK;
    // RTF support is on unless the store says otherwise: a missing rtf_ok entry counts as "1", and
    // only the exact text "0" leaves the bit out.
    if (db->meta("rtf_ok").value_or("1") != "0")
        context->supportMask |= STORE_RTF_OK;
    // The move has to come after the last meta read, because both lambdas hold db by reference and
    // would find it empty afterwards.
    context->db = std::move(db);
    return context;
}

// Lays out an entry id as 4 zero flag bytes, the store's 16-byte uid and the object's id in 8
// bytes, lowest first, 28 bytes in all. Object 258 (0x0102) ends in 02 01 00 00 00 00 00 00.
// objectOf reads the same layout back, so the two must change together.
std::string StoreContext::entryIdOf(std::int64_t object) const {
    std::string id(4, '\0');
    auto uid = com::storedBytes(db->uid());
    id.append(reinterpret_cast<const char *>(uid.data()), uid.size());
    for (int i = 0; i < 8; ++i)
        id.push_back(char((std::uint64_t(object) >> (8 * i)) & 0xFF));
    return id;
}

// The reverse of entryIdOf. Ids that are null, of another length, from another store or of an
// object no longer in the database give nullopt instead of an exception.
std::optional<std::int64_t> StoreContext::objectOf(const void *entryId, std::size_t size) const {
    if (!entryId || size != 28)
        return std::nullopt;
    const auto *bytes = static_cast<const std::uint8_t *>(entryId);
    auto uid = com::storedBytes(db->uid());
    // Comparing the uid keeps an id made by another store from matching an object here that
    // happens to have the same number.
    if (bytes[0] || bytes[1] || bytes[2] || bytes[3] || std::memcmp(bytes + 4, uid.data(), 16) != 0)
        return std::nullopt;
    std::uint64_t object = 0;
    for (int i = 0; i < 8; ++i)
        object |= std::uint64_t(bytes[20 + i]) << (8 * i);
    // The range test comes before the cast, so an id with its top bit set can't turn into a
    // negative object number. The kindOf lookup runs last, only for numbers that could be valid.
    if (object == 0 || object > std::uint64_t(INT64_MAX) || !db->kindOf(std::int64_t(object)))
        return std::nullopt;
    return std::int64_t(object);
}

// Collects in one query what madeProperty, madeTime and madeTags need about an object. The kind
// numbers in the SQL are ObjectKind values: 2 counts child messages, 1 looks for subfolders and 4
// for attachments. An object without a parent gets parent 0, and a missing row throws
// MAPI_E_OBJECT_DELETED.
ObjectFacts StoreContext::factsOf(std::int64_t object) const {
    Statement query(db->handle(),
                    "SELECT kind, coalesce(parent, 0), number, created, modified, "
                    "(SELECT count(*) FROM objects c WHERE c.parent=o.id AND c.kind=2), "
                    "EXISTS(SELECT 1 FROM objects c WHERE c.parent=o.id AND c.kind=1), "
                    "EXISTS(SELECT 1 FROM objects c WHERE c.parent=o.id AND c.kind=4) FROM objects o WHERE id=?",
                    db->path());
    query.bind(1, object);
    if (!query.step())
        throw MapiError(MAPI_E_OBJECT_DELETED, db->path() + ": object " + std::to_string(object) + " is gone");
    ObjectFacts facts;
    facts.id = object;
    facts.kind = ObjectKind(query.integer(0));
    facts.parent = query.integer(1);
    facts.number = query.integer(2);
    facts.created = query.integer(3);
    facts.modified = query.integer(4);
    facts.contentCount = query.integer(5);
    facts.hasSubfolders = query.integer(6) != 0;
    facts.hasAttachments = query.integer(7) != 0;
    return facts;
}

namespace {

PropValue binaryValue(ULONG tag, std::string bytes) {
    PropValue value;
    value.tag = tag;
    value.bytes = std::move(bytes);
    return value;
}

PropValue numberValue(ULONG tag, std::int64_t number) {
    PropValue value;
    value.tag = tag;
    value.integer = number;
    return value;
}

} // namespace

// Answers the properties that are computed from the facts and the context, or nullopt when the
// object has no such computed property. Only the property id is compared, so the value comes back
// with the tag listed here, whatever type the caller had in mind.
std::optional<PropValue> StoreContext::madeProperty(const ObjectFacts &facts, ULONG propertyId) const {
    ULONG tag = 0;
    // Remembers the candidate it compared last. Since || and && stop at the first decisive test,
    // tag holds the matching candidate when a branch is taken.
    auto is = [&](ULONG candidate) {
        tag = candidate;
        return propertyId == PROP_ID(candidate);
    };
    bool entryObject =
        facts.kind == ObjectKind::Folder || facts.kind == ObjectKind::Message || facts.kind == ObjectKind::Store;
    if (entryObject && (is(PR_ENTRYID) || is(PR_RECORD_KEY)))
        return binaryValue(tag, entryIdOf(facts.id));
    // The bare object id in 8 bytes, lowest first, without the store's uid, so it tells objects
    // apart only within one store.
    if (is(PR_INSTANCE_KEY)) {
        std::string key(8, '\0');
        for (int i = 0; i < 8; ++i)
            key[i] = char((std::uint64_t(facts.id) >> (8 * i)) & 0xFF);
        return binaryValue(tag, key);
    }
    if (is(PR_OBJECT_TYPE)) {
        // Indexed by the numeric value of ObjectKind, so the order must follow that enum, and a
        // new kind needs an entry here.
        static const ULONG types[] = {MAPI_STORE, MAPI_FOLDER, MAPI_MESSAGE, MAPI_MAILUSER, MAPI_ATTACH};
        return numberValue(tag, types[int(facts.kind)]);
    }
    if (is(PR_STORE_ENTRYID))
        return binaryValue(tag, entryIdOf(kStoreObjectId));
    // This is the bare 16-byte uid, unlike PR_RECORD_KEY of the store object, which is the full
    // 28-byte entry id.
    if (is(PR_STORE_RECORD_KEY)) {
        auto uid = com::storedBytes(db->uid());
        return binaryValue(tag, std::string(reinterpret_cast<const char *>(uid.data()), uid.size()));
    }
    // A parent is told only when it is a folder, so a top folder under the store object, or a
    // message held by something else, has none. The tag is tested before kindOf, which spares
    // other requests the lookup.
    if ((facts.kind == ObjectKind::Folder || facts.kind == ObjectKind::Message) && is(PR_PARENT_ENTRYID) &&
        facts.parent != kStoreObjectId && facts.parent != 0 && db->kindOf(facts.parent) == ObjectKind::Folder)
        return binaryValue(tag, entryIdOf(facts.parent));
    if (facts.kind == ObjectKind::Folder) {
        if (is(PR_CONTENT_COUNT))
            return numberValue(tag, facts.contentCount);
        if (is(PR_SUBFOLDERS))
            return numberValue(tag, facts.hasSubfolders ? 1 : 0);
        if (is(PR_FOLDER_TYPE))
            return numberValue(tag, facts.id == root ? FOLDER_ROOT : FOLDER_GENERIC);
        // Both the root folder and the inbox point to the contacts, calendar and task folders. An
        // id of 0 falls through to nullopt.
        if (facts.id == root || facts.id == inbox) {
            if (is(PR_IPM_CONTACT_ENTRYID) && contacts)
                return binaryValue(tag, entryIdOf(contacts));
            if (is(PR_IPM_APPOINTMENT_ENTRYID) && calendar)
                return binaryValue(tag, entryIdOf(calendar));
            if (is(PR_IPM_TASK_ENTRYID) && tasks)
                return binaryValue(tag, entryIdOf(tasks));
        }
    }
    if (facts.kind == ObjectKind::Store) {
        if (is(PR_IPM_SUBTREE_ENTRYID))
            return binaryValue(tag, entryIdOf(subtree));
        if (is(PR_STORE_SUPPORT_MASK))
            return numberValue(tag, supportMask);
    }
    // A message tells its store's support mask, as the writers ask it
    // whether the store keeps RTF in sync itself.
    if (facts.kind == ObjectKind::Message && is(PR_STORE_SUPPORT_MASK))
        return numberValue(tag, supportMask);
    if (facts.kind == ObjectKind::Message && is(PR_HASATTACH))
        return numberValue(tag, facts.hasAttachments ? 1 : 0);
    // The number field serves two kinds: it is the attachment number here and the row id for
    // recipients below.
    if (facts.kind == ObjectKind::Attachment && is(PR_ATTACH_NUM))
        return numberValue(tag, facts.number);
    if (facts.kind == ObjectKind::Recipient && is(PR_ROWID))
        return numberValue(tag, facts.number);
    return std::nullopt;
}

// Creation and modification times are answered here and not by madeProperty, and madeTags doesn't
// list them. Stores and recipients have neither.
std::optional<PropValue> StoreContext::madeTime(const ObjectFacts &facts, ULONG propertyId) const {
    if (facts.kind != ObjectKind::Folder && facts.kind != ObjectKind::Message && facts.kind != ObjectKind::Attachment)
        return std::nullopt;
    if (propertyId == PROP_ID(PR_CREATION_TIME))
        return numberValue(PR_CREATION_TIME, facts.created);
    if (propertyId == PROP_ID(PR_LAST_MODIFICATION_TIME))
        return numberValue(PR_LAST_MODIFICATION_TIME, facts.modified);
    return std::nullopt;
}

// Lists the computed tags for an object, each of which madeProperty answers for the same facts.
// The list is narrower than what madeProperty knows: the support mask and the store's
// PR_INSTANCE_KEY are answered on request but not listed.
std::vector<ULONG> StoreContext::madeTags(const ObjectFacts &facts) const {
    std::vector<ULONG> tags;
    switch (facts.kind) {
    case ObjectKind::Store:
        tags = {PR_ENTRYID,       PR_RECORD_KEY,       PR_OBJECT_TYPE,
                PR_STORE_ENTRYID, PR_STORE_RECORD_KEY, PR_IPM_SUBTREE_ENTRYID};
        break;
    case ObjectKind::Folder:
        tags = {PR_ENTRYID,          PR_RECORD_KEY,    PR_INSTANCE_KEY, PR_OBJECT_TYPE, PR_STORE_ENTRYID,
                PR_STORE_RECORD_KEY, PR_CONTENT_COUNT, PR_SUBFOLDERS,   PR_FOLDER_TYPE};
        // The same condition as in madeProperty. Folders with id 0 are skipped, so no tag is
        // listed that would then have no value.
        if (facts.id == root || facts.id == inbox)
            for (auto [tag, folder] :
                 {std::pair{PR_IPM_CONTACT_ENTRYID, contacts}, std::pair{PR_IPM_APPOINTMENT_ENTRYID, calendar},
                  std::pair{PR_IPM_TASK_ENTRYID, tasks}})
                if (folder)
                    tags.push_back(tag);
        break;
    case ObjectKind::Message:
        tags = {PR_ENTRYID,       PR_RECORD_KEY,       PR_INSTANCE_KEY, PR_OBJECT_TYPE,
                PR_STORE_ENTRYID, PR_STORE_RECORD_KEY, PR_HASATTACH};
        break;
    case ObjectKind::Attachment: tags = {PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_OBJECT_TYPE}; break;
    case ObjectKind::Recipient: tags = {PR_ROWID, PR_INSTANCE_KEY, PR_OBJECT_TYPE}; break;
    }
    if (facts.kind == ObjectKind::Folder || facts.kind == ObjectKind::Message) {
        // Must stay in step with the PR_PARENT_ENTRYID test in madeProperty, or the tag would be
        // listed without a value.
        if (facts.parent != 0 && facts.parent != kStoreObjectId && db->kindOf(facts.parent) == ObjectKind::Folder)
            tags.push_back(PR_PARENT_ENTRYID);
    }
    return tags;
}

} // namespace qp::mapi
