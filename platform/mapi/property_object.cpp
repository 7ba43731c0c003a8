// PropertyHost: the property calls over saved values, changes and the
// values the store makes; PropertyChanges.
#include "platform/mapi/property_object.h"

#include <algorithm>
#include <cstring>

#include "platform/com/memory_stream.h"
#include "platform/mapi/allocation.h"
#include "platform/mapi/body_from_rtf.h"
#include "platform/mapi/property_stream.h"
#include "platform/mapi/property_tags.h"

namespace qp::mapi {

// An id is in `set` or in `deleted`, not in both, so setting a value takes back a pending
// deletion. The key is the id without its type: a pending 0x3001001E gives way to a new
// 0x3001001F, as both have the id 0x3001.
void PropertyChanges::put(PropValue value) {
    ULONG id = PROP_ID(value.tag);
    deleted.erase(id);
    set[id] = std::move(value);
}

// The id is noted even if no value was pending, because a saved one may exist: findProperty then
// hides it and writeTo deletes it.
void PropertyChanges::remove(ULONG propertyId) {
    set.erase(propertyId);
    deleted.insert(propertyId);
}

// The order of the loops is free, since no id is in both containers. Neither is emptied here, so
// whoever saves must reset them, or findProperty keeps answering from the old changes.
void PropertyChanges::writeTo(StoreDatabase &db, std::int64_t object) const {
    for (ULONG id : deleted)
        db.deleteProperty(object, id);
    for (const auto &[id, value] : set)
        db.writeProperty(object, value);
}

ObjectFacts PropertyHost::facts() {
    if (objectId() != 0)
        return store_->factsOf(objectId());
    ObjectFacts facts;
    facts.kind = kind_;
    return facts;
}

// Asks madeProperty but not madeTime, so a property known to madeTime alone can still be set; its
// saved value then comes before the made time in findProperty.
bool PropertyHost::isMade(ULONG propertyId) {
    ObjectFacts made = facts();
    made.id = made.id ? made.id : 1; // any saved-looking id: only whether the store makes it counts
    return store_->madeProperty(made, propertyId).has_value();
}

std::optional<PropValue> PropertyHost::findProperty(ULONG propertyId) {
    PropertyChanges &pending = changes();
    auto changed = pending.set.find(propertyId);
    if (changed != pending.set.end())
        return changed->second;
    // A pending deletion ends the search. Going on would bring back the saved value, or the RTF's
    // text for a deleted PR_BODY.
    if (pending.deleted.count(propertyId))
        return std::nullopt;
    if (objectId() == 0 && (kind_ == ObjectKind::Attachment || propertyId == PROP_ID(PR_STORE_SUPPORT_MASK))) {
        if (auto made = store_->madeProperty(facts(), propertyId))
            return made; // a new attachment's number, a new message's store mask
    }
    if (objectId() != 0) {
        ObjectFacts known = facts();
        // Made values are asked for before saved ones, so a saved row with the same id cannot hide
        // what the store makes. The made times come last because they only stand in for a value
        // nobody saved.
        if (auto made = store_->madeProperty(known, propertyId))
            return made;
        if (auto saved = store_->db->readProperty(objectId(), propertyId))
            return saved;
        if (auto body = bodyFromRtf(propertyId))
            return body;
        return store_->madeTime(known, propertyId);
    }
    return bodyFromRtf(propertyId);
}

std::optional<PropValue> PropertyHost::bodyFromRtf(ULONG propertyId) {
    // A message with an RTF body and no text body reads as a mail store
    // gives it: with the RTF's text as PR_BODY. The text is made when asked
    // for, never stored, and not among the message's listed properties.
    if (kind_ != ObjectKind::Message || propertyId != PROP_ID(PR_BODY_W))
        return std::nullopt;
    // This goes back into findProperty, so an RTF body still among the pending changes counts too.
    // The recursion ends there: the inner call reaches bodyFromRtf with the RTF's id, which the
    // test above turns away.
    std::optional<PropValue> rtf = findProperty(PROP_ID(PR_RTF_COMPRESSED));
    if (!rtf || rtf->type() != PT_BINARY)
        return std::nullopt;
    return bodyFromCompressedRtf(rtf->contents());
}

// The map is keyed by id, so a property is listed once whatever types its sources give it, and the
// result is in ascending id order. A later source overwrites the tag of an earlier one.
std::vector<ULONG> PropertyHost::allTags() {
    std::map<ULONG, ULONG> tags; // id -> tag
    if (objectId() != 0) {
        ObjectFacts known = facts();
        for (ULONG tag : store_->madeTags(known))
            tags[PROP_ID(tag)] = tag;
        for (ULONG tag : store_->db->propertyTags(objectId()))
            tags[PROP_ID(tag)] = tag;
        // The times are listed even when not saved, as findProperty falls back on madeTime.
        // emplace leaves a tag that is already listed alone.
        if (known.kind != ObjectKind::Store && known.kind != ObjectKind::Recipient) {
            tags.emplace(PROP_ID(PR_CREATION_TIME), PR_CREATION_TIME);
            tags.emplace(PROP_ID(PR_LAST_MODIFICATION_TIME), PR_LAST_MODIFICATION_TIME);
        }
    }
    PropertyChanges &pending = changes();
    // Pending changes are applied last, so that they can drop a made or saved tag or replace its
    // type.
    for (ULONG id : pending.deleted)
        tags.erase(id);
    for (const auto &[id, value] : pending.set)
        tags[id] = value.tag;
    std::vector<ULONG> list;
    for (const auto &[id, tag] : tags)
        list.push_back(tag);
    return list;
}

void PropertyHost::put(PropValue value) {
    // An object that writes at once but has no id yet has nothing to write to, so its values wait
    // in the changes like those of other objects.
    if (writesAtOnce() && objectId() != 0) {
        // The value and the touch share one transaction and are committed together.
        Transaction transaction(*store_->db);
        store_->db->writeProperty(objectId(), value);
        store_->db->touch(objectId());
        transaction.commit();
        return;
    }
    changes().put(std::move(value));
}

// Makes the same choice as put: a saved object that writes at once loses the property now, others
// note the deletion until they are saved.
void PropertyHost::remove(ULONG propertyId) {
    if (writesAtOnce() && objectId() != 0) {
        Transaction transaction(*store_->db);
        store_->db->deleteProperty(objectId(), propertyId);
        transaction.commit();
        return;
    }
    changes().remove(propertyId);
}

// The answer has one entry per wanted tag, in the same order. A tag without a usable value gets an
// error entry instead of failing the call: for three tags with one absent, count is 3 and the
// result is MAPI_W_ERRORS_RETURNED.
HRESULT PropertyHost::getProps(const SPropTagArray *tags, ULONG flags, ULONG *count, SPropValue **values) {
    if (!count || !values)
        return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *values = nullptr;
    std::vector<ULONG> wanted;
    if (tags) {
        wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
        wanted = allTags();
        // Only tags the object listed itself are changed to Unicode; tags named by the caller keep
        // their type. The multi-value flag is masked for the test and put back, so type 0x101E
        // becomes 0x101F and 0x001E becomes 0x001F.
        if (flags & MAPI_UNICODE)
            for (ULONG &tag : wanted)
                if ((PROP_TYPE(tag) & ~MV_FLAG) == PT_STRING8)
                    tag = CHANGE_PROP_TYPE(tag, PT_UNICODE | (PROP_TYPE(tag) & MV_FLAG));
    }
    // There is room for at least one entry, so an object without properties still gives the caller
    // a block to free.
    auto *out =
        static_cast<SPropValue *>(allocateRoot(ULONG(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size()))));
    if (!out)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    bool missing = false;
    try {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            ULONG tag = wanted[i];
            std::optional<PropValue> value = findProperty(PROP_ID(tag));
            PropValue converted;
            // A PT_OBJECT value is reported as not found here; openStream is the way to its bytes.
            // A value that cannot be converted to the wanted type ends the same way.
            if (value && PROP_TYPE(value->tag) != PT_OBJECT && convertPropValue(*value, PROP_TYPE(tag), converted)) {
                fillSProp(converted, out[i], out);
            } else {
                fillSPropError(tag, MAPI_E_NOT_FOUND, out[i]);
                missing = true;
            }
        }
    } catch (...) {
        // The caller's pointer is still null at this point, so nobody else could free the block.
        freeChain(out);
        throw;
    }
    *count = ULONG(wanted.size());
    *values = out;
    return missing ? MAPI_W_ERRORS_RETURNED : com::S_OK;
}

HRESULT PropertyHost::getPropList(ULONG flags, SPropTagArray **tags) {
    if (!tags)
        return MAPI_E_INVALID_PARAMETER;
    std::vector<ULONG> list = allTags();
    auto *out = static_cast<SPropTagArray *>(allocateRoot(CbNewSPropTagArray(ULONG(list.size()))));
    if (!out)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    out->cValues = ULONG(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ULONG tag = list[i];
        // The same change of text types as in getProps without tags, so both calls name the same
        // tags for the same flags.
        if ((flags & MAPI_UNICODE) && (PROP_TYPE(tag) & ~MV_FLAG) == PT_STRING8)
            tag = CHANGE_PROP_TYPE(tag, PT_UNICODE | (PROP_TYPE(tag) & MV_FLAG));
        out->aulPropTag[i] = tag;
    }
    *tags = out;
    return com::S_OK;
}

namespace {

// Null means that nothing was refused, so a failed allocation has to throw: returning null would
// hide the refusals.
SPropProblemArray *problemArray(const std::vector<SPropProblem> &problems) {
    if (problems.empty())
        return nullptr;
    auto *out = static_cast<SPropProblemArray *>(
        allocateRoot(ULONG(sizeof(ULONG) * 2 + sizeof(SPropProblem) * problems.size())));
    if (!out)
        throw std::bad_alloc();
    out->cProblem = ULONG(problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i)
        out->aProblem[i] = problems[i];
    return out;
}

} // namespace

// Values are judged one by one, and a refused one does not stop the rest. If the second of three
// is a PT_OBJECT, the first and third are set, the problem entry has index 1, and the result is
// still S_OK. Without `problems` the caller is not told.
HRESULT PropertyHost::setProps(ULONG count, const SPropValue *values, SPropProblemArray **problems) {
    if (problems)
        *problems = nullptr;
    if (count && !values)
        return MAPI_E_INVALID_PARAMETER;
    std::vector<SPropProblem> refused;
    for (ULONG i = 0; i < count; ++i) {
        ULONG tag = values[i].ulPropTag;
        PropValue value;
        // The conversion stands last because it fills `value`; the tests before it keep it from
        // running on error and object types and on id 0.
        if (PROP_TYPE(tag) == PT_ERROR || PROP_TYPE(tag) == PT_OBJECT || PROP_ID(tag) == 0 ||
            !propValueFromSProp(values[i], value)) {
            refused.push_back({i, tag, MAPI_E_INVALID_TYPE});
            continue;
        }
        if (isMade(PROP_ID(tag))) {
            refused.push_back({i, tag, MAPI_E_NO_ACCESS});
            continue;
        }
        put(std::move(value));
    }
    if (problems)
        *problems = problemArray(refused);
    return com::S_OK;
}

// Only the id of a tag counts, so its type need not match the saved one. Deleting a property that
// is not there is no problem entry.
HRESULT PropertyHost::deleteProps(const SPropTagArray *tags, SPropProblemArray **problems) {
    if (problems)
        *problems = nullptr;
    if (!tags)
        return MAPI_E_INVALID_PARAMETER;
    std::vector<SPropProblem> refused;
    for (ULONG i = 0; i < tags->cValues; ++i) {
        ULONG id = PROP_ID(tags->aulPropTag[i]);
        if (isMade(id)) {
            refused.push_back({i, tags->aulPropTag[i], MAPI_E_NO_ACCESS});
            continue;
        }
        remove(id);
    }
    if (problems)
        *problems = problemArray(refused);
    return com::S_OK;
}

HRESULT PropertyHost::openStream(ULONG tag, ULONG flags, IUnknown *self, IUnknown **object) {
    ULONG type = PROP_TYPE(tag);
    if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE && type != PT_OBJECT)
        return com::E_NOINTERFACE;
    ULONG id = PROP_ID(tag);
    // From here on the type is read from `tag`, not from `type`, so that an object property is
    // compared, converted and written back as binary.
    if (type == PT_OBJECT)
        tag = CHANGE_PROP_TYPE(tag, PT_BINARY); // an OLE attachment's bytes
    bool writing = flags & (MAPI_MODIFY | MAPI_CREATE);
    if (writing) {
        if (isMade(id))
            return MAPI_E_NO_ACCESS;
        std::function<void(std::FILE *)> fill;
        // With MAPI_CREATE `fill` stays empty and the stream starts with no bytes, even if a value
        // exists. With MAPI_MODIFY alone the old value must be there and is copied in first.
        if (!(flags & MAPI_CREATE)) {
            // The saved bytes may be used directly only while no pending change or deletion covers
            // the id; otherwise the stream would start from an outdated value.
            auto place = !changes().set.count(id) && !changes().deleted.count(id) && objectId() != 0
                             ? store_->db->blobPlace(objectId(), id)
                             : std::nullopt;
            // Bytes saved under another type cannot be copied as they are, so this case goes
            // through findProperty and a conversion, in memory.
            if (place && place->type != PROP_TYPE(tag))
                place.reset();
            std::optional<PropValue> existing;
            PropValue converted;
            if (!place) {
                existing = findProperty(id);
                if (existing && !convertPropValue(*existing, PROP_TYPE(tag), converted))
                    existing.reset();
            }
            if (place || existing) {
                // newPropertyWriteStream runs this once its file exists. A saved value is copied
                // in pieces of 64 KB to avoid holding it whole in memory: 150000 bytes go as
                // 65536, 65536 and 18928.
                fill = [this, place, converted](std::FILE *file) {
                    if (place) {
                        std::string piece(64 * 1024, '\0');
                        for (std::uint64_t at = 0; at < place->size;) {
                            auto take = std::uint32_t(std::min<std::uint64_t>(piece.size(), place->size - at));
                            if (!store_->db->readBlob(place->row, at, piece.data(), take))
                                break;
                            std::fwrite(piece.data(), 1, take, file);
                            at += take;
                        }
                    } else {
                        std::string bytes = converted.contents();
                        std::fwrite(bytes.data(), 1, bytes.size(), file);
                    }
                };
            } else {
                return MAPI_E_NOT_FOUND;
            }
        }
        // The finished value comes back through put, so it lands in the changes or in the database
        // by the same rule as SetProps. The callback uses this host, which is why the stream gets
        // `self` to hold.
        com::IStream *stream = newPropertyWriteStream(
            tag, fill, [this](PropValue value) { put(std::move(value)); }, self);
        if (!stream)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        *object = stream;
        return com::S_OK;
    }
    // Reading: a saved value of the same type streams from the file; a
    // changed or converted one from memory.
    PropertyChanges &pending = changes();
    if (objectId() != 0 && !pending.set.count(id) && !pending.deleted.count(id)) {
        auto place = store_->db->blobPlace(objectId(), id);
        if (place && place->type == PROP_TYPE(tag)) {
            *object = newStoredValueStream(store_->db, place->row, place->size);
            return com::S_OK;
        }
    }
    std::optional<PropValue> value = findProperty(id);
    PropValue converted;
    if (!value || !convertPropValue(*value, PROP_TYPE(tag), converted))
        return MAPI_E_NOT_FOUND;
    std::string bytes = converted.contents();
    com::IStream *stream = com::newMemoryStream({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
    if (!stream)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    *object = stream;
    return com::S_OK;
}

namespace {

// The units are laid out low byte first, whatever the machine's own order, so 0x0041 becomes 41
// 00. A null pointer gives an empty text.
std::string nameText(const char16_t *name) {
    std::string bytes;
    for (const char16_t *unit = name; unit && *unit; ++unit) {
        bytes.push_back(char(*unit & 0xFF));
        bytes.push_back(char(*unit >> 8));
    }
    return utf16BytesToUtf8(bytes);
}

} // namespace

// The tags come back in the order of the names. An invalid or unknown name keeps its place as a
// PT_ERROR tag with id 0, so the caller can still match by index. No names at all asks for every
// name the store knows.
HRESULT PropertyHost::getIDsFromNames(ULONG count, MAPINAMEID **names, ULONG flags, SPropTagArray **tags) {
    if (!tags)
        return MAPI_E_INVALID_PARAMETER;
    *tags = nullptr;
    StoreDatabase &db = *store_->db;
    std::vector<ULONG> ids;
    bool missing = false;
    if (!names || count == 0) {
        for (const auto &[id, name] : db.allNames())
            ids.push_back(PROP_TAG(PT_UNSPECIFIED, id));
    } else {
        // Begun at the first name that has to be created, so plain lookups open no transaction and
        // all new names of a call are committed together.
        std::optional<Transaction> transaction;
        for (ULONG i = 0; i < count; ++i) {
            const MAPINAMEID *entry = names[i];
            // The kind and the pointers are checked before any of them is read. A string name
            // needs a text; a numeric one does not.
            if (!entry || !entry->lpguid || (entry->ulKind == MNID_STRING && !entry->Kind.lpwstrName) ||
                (entry->ulKind != MNID_ID && entry->ulKind != MNID_STRING)) {
                ids.push_back(PROP_TAG(PT_ERROR, 0));
                missing = true;
                continue;
            }
            NamedProperty name;
            name.set = *entry->lpguid;
            name.kind = entry->ulKind;
            if (name.kind == MNID_ID)
                name.id = entry->Kind.lID;
            else
                name.name = nameText(entry->Kind.lpwstrName);
            std::optional<ULONG> id = db.findName(name);
            if (!id && (flags & MAPI_CREATE)) {
                if (!transaction)
                    transaction.emplace(db);
                id = db.createName(name);
            }
            if (!id) {
                ids.push_back(PROP_TAG(PT_ERROR, 0));
                missing = true;
                continue;
            }
            ids.push_back(PROP_TAG(PT_UNSPECIFIED, *id));
        }
        if (transaction)
            transaction->commit();
    }
    auto *out = static_cast<SPropTagArray *>(allocateRoot(CbNewSPropTagArray(ULONG(ids.size()))));
    if (!out)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    out->cValues = ULONG(ids.size());
    std::copy(ids.begin(), ids.end(), out->aulPropTag);
    *tags = out;
    return missing ? MAPI_W_ERRORS_RETURNED : com::S_OK;
}

HRESULT PropertyHost::getNamesFromIDs(SPropTagArray **tags, const GUID *propertySet, ULONG, ULONG *count,
                                      MAPINAMEID ***names) {
    if (!tags || !count || !names)
        return MAPI_E_INVALID_PARAMETER;
    StoreDatabase &db = *store_->db;
    std::vector<std::pair<ULONG, std::optional<NamedProperty>>> found;
    bool made = false;
    // Without a tag list the caller asks for all names, or those of one property set, and receives
    // a new list through `tags`. A list that is given is only read.
    if (!*tags) {
        for (auto &[id, name] : db.allNames())
            if (!propertySet || name.set == *propertySet)
                found.emplace_back(PROP_TAG(PT_UNSPECIFIED, id), name);
        made = true;
    } else {
        for (ULONG i = 0; i < (*tags)->cValues; ++i) {
            ULONG tag = (*tags)->aulPropTag[i];
            std::optional<NamedProperty> name;
            // Ids below the named range have no name to look up. They stay in `found` without one,
            // as do names of another set, so that the answers keep the positions of the tags.
            if (PROP_ID(tag) >= kFirstNamedPropertyId)
                name = db.nameOf(PROP_ID(tag));
            if (name && propertySet && !(name->set == *propertySet))
                name.reset();
            found.emplace_back(tag, name);
        }
    }
    ULONG total = ULONG(found.size());
    auto **out = static_cast<MAPINAMEID **>(allocateRoot(ULONG(sizeof(MAPINAMEID *) * (total ? total : 1))));
    if (!out)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    bool missing = false;
    for (ULONG i = 0; i < total; ++i) {
        const auto &name = found[i].second;
        if (!name) {
            out[i] = nullptr;
            missing = true;
            continue;
        }
        // The entry, its GUID and its text are all allocated under `out`, so they belong to the
        // block that the caller receives.
        auto *entry = static_cast<MAPINAMEID *>(allocateMore(sizeof(MAPINAMEID), out));
        entry->lpguid = static_cast<GUID *>(copyInto(out, &name->set, sizeof(GUID)));
        entry->ulKind = name->kind;
        if (name->kind == MNID_ID) {
            entry->Kind.lID = name->id;
        } else {
            std::string wide = utf8ToUtf16Bytes(name->name);
            entry->Kind.lpwstrName = static_cast<char16_t *>(copyInto(out, wide.data(), wide.size(), 2));
        }
        out[i] = entry;
    }
    if (made) {
        auto *list = static_cast<SPropTagArray *>(allocateRoot(CbNewSPropTagArray(total)));
        list->cValues = total;
        for (ULONG i = 0; i < total; ++i)
            list->aulPropTag[i] = found[i].first;
        *tags = list;
    }
    *count = total;
    *names = out;
    return missing ? MAPI_W_ERRORS_RETURNED : com::S_OK;
}

} // namespace qp::mapi
