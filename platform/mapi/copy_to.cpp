// CopyTo: one object's properties, and a message's recipients and
// attachments (embedded messages within), onto another object through the
// interfaces alone, so the destination may be any IMAPIProp of the same
// kind. Long values go through streams a piece at a time.
#include <algorithm>
#include <set>

#include "platform/com/com_object.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_object.h"
#include "platform/mapi/property_tags.h"

namespace qp::mapi {
namespace {

using com::ComPtr;

// Embedded messages nested deeper than this are left out.
constexpr int kDeepestCopy = 32;

// Values that may be long: copied through streams.
bool isLongValue(ULONG tag) {
    // The id is compared apart from the type, so a body listed as PT_STRING8 counts just as one
    // listed as PT_UNICODE. The type test comes first because PR_ATTACH_DATA_OBJ shares its id
    // with PR_ATTACH_DATA_BIN: as a PT_OBJECT it must not be taken for a stream of bytes.
    ULONG id = PROP_ID(tag);
    ULONG type = PROP_TYPE(tag);
    if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE)
        return false;
    return id == PROP_ID(PR_BODY_W) || id == PROP_ID(PR_HTML) || id == PROP_ID(PR_RTF_COMPRESSED) ||
           id == PROP_ID(PR_ATTACH_DATA_BIN);
}

// Values the store makes; never copied.
bool isStoreMade(ULONG tag) {
    // Ids without types, so a tag matches whatever type the property list gives it.
    static const std::set<ULONG> made = {PROP_ID(PR_ENTRYID),
                                         PROP_ID(PR_RECORD_KEY),
                                         PROP_ID(PR_INSTANCE_KEY),
                                         PROP_ID(PR_OBJECT_TYPE),
                                         PROP_ID(PR_STORE_ENTRYID),
                                         PROP_ID(PR_STORE_RECORD_KEY),
                                         PROP_ID(PR_PARENT_ENTRYID),
                                         PROP_ID(PR_CONTENT_COUNT),
                                         PROP_ID(PR_SUBFOLDERS),
                                         PROP_ID(PR_FOLDER_TYPE),
                                         PROP_ID(PR_ATTACH_NUM),
                                         PROP_ID(PR_ROWID),
                                         PROP_ID(PR_IPM_SUBTREE_ENTRYID),
                                         PROP_ID(PR_HASATTACH),
                                         PROP_ID(PR_STORE_SUPPORT_MASK)};
    return made.count(PROP_ID(tag)) != 0;
}

// Where a call puts the reference it hands out.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    // The ComPtr takes over the reference the callee writes, so an early return after the call
    // releases it.
    return reinterpret_cast<Interface **>(held.receive());
}

// A null result means the object does not offer the interface. copyAt uses that to tell messages
// and attachments from other objects, which is why the HRESULT is dropped.
template <typename Interface>
ComPtr<Interface> as(IUnknown *object) {
    ComPtr<Interface> result;
    if (object)
        object->QueryInterface(Interface::iid, result.receive());
    return result;
}

// Lets unique_ptr release memory that MAPI allocated, which must go back through MAPIFreeBuffer
// and not through delete.
struct FreeBuffer {
    void operator()(void *buffer) const { MAPIFreeBuffer(buffer); }
};
template <typename T>
using Buffer = std::unique_ptr<T, FreeBuffer>;

// Opens the same value as a stream on both sides and lets the source stream push its bytes across,
// so the value is never held here as a whole. The two tags differ for a named property, whose id
// belongs to its own object.
HRESULT copyStream(IMAPIProp *source, IMAPIProp *destination, ULONG tag, ULONG targetTag) {
    ComPtr<IUnknown> from;
    HRESULT result = source->OpenProperty(tag, &com::IID_IStream, 0, 0, out(from));
    if (com::FAILED(result))
        return result;
    ComPtr<IUnknown> to;
    // MAPI_CREATE is needed because the destination may not have the property yet.
    result = destination->OpenProperty(targetTag, &com::IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, out(to));
    if (com::FAILED(result))
        return result;
    // These casts are valid because OpenProperty was asked for IID_IStream. From the next line on,
    // the local `out` hides the helper of that name, so any further OpenProperty call has to come
    // before it.
    auto *in = static_cast<IStream *>(from.get());
    auto *out = static_cast<IStream *>(to.get());
    std::uint64_t read = 0, written = 0;
    // The count is 2^63 - 1, the largest that still fits a signed 64-bit value. It stands for "to
    // the end", as CopyTo stops when the source runs out.
    result = in->CopyTo(out, ~std::uint64_t(0) >> 1, &read, &written);
    if (com::FAILED(result))
        return result;
    return out->Commit(0);
}

// Declared ahead because the functions call each other in a ring: copyAt, copyAttachments, copyAt
// for the attachment, copyEmbedded, then copyAt for the message inside.
HRESULT copyAt(IMAPIProp *source, IMAPIProp *destination, const SPropTagArray *excluded, ULONG flags, int depth);

// Reads the whole recipient table into one row set and hands that set to the destination in a
// single call.
HRESULT copyRecipients(IMessage *source, IMessage *destination) {
    ComPtr<IMAPITable> table;
    HRESULT result = source->GetRecipientTable(0, out(table));
    if (com::FAILED(result))
        return result;
    SPropTagArray *columns = nullptr;
    // TBL_ALL_COLUMNS asks for the columns the table can supply, not just its current set, so
    // recipient properties outside the default view are copied too.
    result = table->QueryColumns(TBL_ALL_COLUMNS, &columns);
    if (com::FAILED(result))
        return result;
    Buffer<SPropTagArray> heldColumns(columns);
    SRowSet *rows = nullptr;
    result = HrQueryAllRows(table.get(), columns, nullptr, nullptr, 0, &rows);
    if (com::FAILED(result))
        return result;
    // With flags of 0, ModifyRecipients replaces the destination's recipient list instead of
    // adding to it. The rows stay ours, so they are freed whether or not the call succeeded.
    result = destination->ModifyRecipients(0, rows);
    FreeProws(rows);
    return result;
}

// Makes a new attachment on the destination for each number in the source's table. Attachments
// already on the destination stay, unlike recipients, which are replaced.
HRESULT copyAttachments(IMessage *source, IMessage *destination, int depth) {
    ComPtr<IMAPITable> table;
    HRESULT result = source->GetAttachmentTable(0, out(table));
    if (com::FAILED(result))
        return result;
    // Laid out like an SPropTagArray with one tag, which saves an allocation. The cast below
    // depends on these two fields keeping their order and types.
    struct {
        ULONG cValues = 1;
        ULONG aulPropTag[1] = {PR_ATTACH_NUM};
    } numberColumn;
    SRowSet *rows = nullptr;
    result = HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray *>(&numberColumn), nullptr, nullptr, 0, &rows);
    if (com::FAILED(result))
        return result;
    // The numbers are taken out and the rows freed before anything is opened, so the early returns
    // in the loop below have no row set to release.
    std::vector<ULONG> numbers;
    for (ULONG i = 0; i < rows->cRows; ++i)
        if (rows->aRow[i].cValues && rows->aRow[i].lpProps[0].ulPropTag == PR_ATTACH_NUM)
            numbers.push_back(rows->aRow[i].lpProps[0].Value.ul);
    FreeProws(rows);
    for (ULONG number : numbers) {
        ComPtr<IAttach> from;
        result = source->OpenAttach(number, nullptr, 0, out(from));
        if (com::FAILED(result))
            return result;
        ComPtr<IAttach> to;
        ULONG made = 0;
        // The destination chooses its own number, which lands in `made` and is not used further.
        // Source numbers 0, 2 and 5 need not stay the same.
        result = destination->CreateAttach(nullptr, 0, &made, out(to));
        if (com::FAILED(result))
            return result;
        // The depth is passed on unchanged: an attachment is not a level of nesting, the message
        // inside it is.
        result = copyAt(from.get(), to.get(), nullptr, 0, depth);
        if (com::FAILED(result))
            return result;
        // A new attachment becomes part of its message when it is saved, so this must follow the
        // copying of its properties and of any message within.
        result = to->SaveChanges(KEEP_OPEN_READWRITE);
        if (com::FAILED(result))
            return result;
    }
    return com::S_OK;
}

// Copies the message held in an attachment by opening it on both sides and running copyAt one
// level deeper, then saves it. The attachment around it is saved afterwards by copyAttachments, so
// saving runs from the inside out.
HRESULT copyEmbedded(IAttach *source, IAttach *destination, int depth) {
    // The outermost message has depth 0 and the one in its attachment depth 1. A message at depth
    // 31 still has its embedded message copied, to depth 32; at depth 32 this returns success, and
    // the attachment is kept without the message inside.
    if (depth >= kDeepestCopy)
        return com::S_OK;
    ComPtr<IUnknown> from;
    HRESULT result = source->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, out(from));
    // The attachment's method promised a message but there is none to open; that is no reason to
    // fail the whole copy.
    if (result == MAPI_E_NOT_FOUND)
        return com::S_OK;
    if (com::FAILED(result))
        return result;
    ComPtr<IUnknown> to;
    result = destination->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, out(to));
    if (com::FAILED(result))
        return result;
    auto *target = static_cast<IMessage *>(to.get());
    result = copyAt(static_cast<IMessage *>(from.get()), target, nullptr, 0, depth + 1);
    if (com::FAILED(result))
        return result;
    return target->SaveChanges(KEEP_OPEN_READWRITE);
}

// Copies in a fixed order: long values by stream, the remaining values in one batch, then
// recipients and attachments, then an embedded message. The first error ends the copy, and what
// was already written to the destination stays. Exclusions and flags hold for the outermost
// object, since the nested calls pass nullptr and 0.
HRESULT copyAt(IMAPIProp *source, IMAPIProp *destination, const SPropTagArray *excluded, ULONG flags, int depth) {
    // Exclusion goes by id, so naming a property under one type leaves it out under any other.
    std::set<ULONG> left;
    if (excluded)
        for (ULONG i = 0; i < excluded->cValues; ++i)
            left.insert(PROP_ID(excluded->aulPropTag[i]));

    SPropTagArray *list = nullptr;
    HRESULT result = source->GetPropList(0, &list);
    if (com::FAILED(result))
        return result;
    Buffer<SPropTagArray> heldList(list);
    std::vector<ULONG> tags;
    for (ULONG i = 0; i < list->cValues; ++i) {
        ULONG tag = list->aulPropTag[i];
        // PT_OBJECT entries have no value that GetProps could return. Recipients, attachments and
        // embedded messages are copied through their own interfaces further down.
        if (left.count(PROP_ID(tag)) || isStoreMade(tag) || PROP_TYPE(tag) == PT_OBJECT || PROP_TYPE(tag) == PT_ERROR)
            continue;
        tags.push_back(tag);
    }

    // Named properties go by name: the destination's ids for the source's.
    std::map<ULONG, ULONG> targetTag;
    std::vector<ULONG> named;
    for (ULONG tag : tags)
        if (PROP_ID(tag) >= kFirstNamedPropertyId)
            named.push_back(tag);
    if (!named.empty()) {
        Buffer<SPropTagArray> namedTags(static_cast<SPropTagArray *>(nullptr));
        void *raw = nullptr;
        MAPIAllocateBuffer(CbNewSPropTagArray(ULONG(named.size())), &raw);
        auto *request = static_cast<SPropTagArray *>(raw);
        namedTags.reset(request);
        request->cValues = ULONG(named.size());
        std::copy(named.begin(), named.end(), request->aulPropTag);
        ULONG count = 0;
        MAPINAMEID **names = nullptr;
        // Names come back in the order of the ids asked for, so names[i] belongs to named[i].
        result = source->GetNamesFromIDs(&request, nullptr, 0, &count, &names);
        if (com::FAILED(result))
            return result;
        Buffer<MAPINAMEID *> heldNames(names);
        SPropTagArray *ids = nullptr;
        // Names the source cannot name are left out.
        std::vector<MAPINAMEID *> known;
        // Runs parallel to `known`; the two must grow together, because the ids returned for the
        // names are matched to these tags by position.
        std::vector<ULONG> knownTags;
        for (ULONG i = 0; i < count; ++i)
            if (names[i]) {
                known.push_back(names[i]);
                knownTags.push_back(named[i]);
            }
        if (!known.empty()) {
            // MAPI_CREATE makes the destination assign an id to a name it has not met before.
            result = destination->GetIDsFromNames(ULONG(known.size()), known.data(), MAPI_CREATE, &ids);
            if (com::FAILED(result))
                return result;
            Buffer<SPropTagArray> heldIds(ids);
            // GetIDsFromNames gives ids without a useful type, so the type is taken from the
            // source tag. If 0x8005001F has a name the destination knows as 0x8012, the entry is
            // 0x8012001F. A name that got no id stays out of the map, and its property is then
            // skipped.
            for (std::size_t i = 0; i < knownTags.size(); ++i)
                if (PROP_TYPE(ids->aulPropTag[i]) != PT_ERROR)
                    targetTag[knownTags[i]] = PROP_TAG(PROP_TYPE(knownTags[i]), PROP_ID(ids->aulPropTag[i]));
        }
    }
    // Gives the tag to use on the destination. Ids below the named range mean the same on every
    // object and pass unchanged; a named tag without an entry gives nullopt, and the caller must
    // drop it.
    auto mapped = [&](ULONG tag) -> std::optional<ULONG> {
        if (PROP_ID(tag) < kFirstNamedPropertyId)
            return tag;
        auto found = targetTag.find(tag);
        if (found == targetTag.end())
            return std::nullopt;
        return found->second;
    };

    if (flags & MAPI_NOREPLACE) {
        SPropTagArray *have = nullptr;
        if (com::SUCCEEDED(destination->GetPropList(0, &have)) && have) {
            std::set<ULONG> present;
            for (ULONG i = 0; i < have->cValues; ++i)
                present.insert(PROP_ID(have->aulPropTag[i]));
            MAPIFreeBuffer(have);
            // The comparison uses the destination's id, since a source id in the named range may
            // mean something else there. Tags with no mapping stay in the list here and fall out
            // in the next loop.
            std::erase_if(tags, [&](ULONG tag) {
                auto target = mapped(tag);
                return target && present.count(PROP_ID(*target));
            });
        }
    }

    // Long values are streamed as they are met, while the others are gathered so that one GetProps
    // and one SetProps serve them all.
    std::vector<ULONG> shortTags;
    for (ULONG tag : tags) {
        auto target = mapped(tag);
        if (!target)
            continue;
        if (isLongValue(tag)) {
            result = copyStream(source, destination, tag, *target);
            if (com::FAILED(result))
                return result;
        } else {
            shortTags.push_back(tag);
        }
    }
    if (!shortTags.empty()) {
        void *raw = nullptr;
        if (MAPIAllocateBuffer(CbNewSPropTagArray(ULONG(shortTags.size())), &raw) != com::S_OK)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        Buffer<SPropTagArray> request(static_cast<SPropTagArray *>(raw));
        request->cValues = ULONG(shortTags.size());
        std::copy(shortTags.begin(), shortTags.end(), request->aulPropTag);
        ULONG count = 0;
        SPropValue *values = nullptr;
        result = source->GetProps(request.get(), 0, &count, &values);
        if (com::FAILED(result))
            return result;
        Buffer<SPropValue> heldValues(values);
        std::vector<SPropValue> present;
        for (ULONG i = 0; i < count; ++i) {
            // GetProps can succeed as a whole and still put PT_ERROR in the place of a value it
            // could not give. Such entries carry an error code, not data, and must not be set.
            if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR)
                continue;
            SPropValue value = values[i];
            // The dereference holds because shortTags took in mapped tags alone. The map is keyed
            // by the full tag, so a named value has to come back with the type it was asked for.
            value.ulPropTag = *mapped(values[i].ulPropTag);
            // A shallow copy: strings and binaries still point into the block owned by heldValues,
            // which must live until SetProps returns.
            present.push_back(value);
        }
        result = destination->SetProps(ULONG(present.size()), present.data(), nullptr);
        if (com::FAILED(result))
            return result;
    }

    // For a folder, a store or an attachment these are null and the step is skipped. Both sides
    // must be messages.
    ComPtr<IMessage> sourceMessage = as<IMessage>(source);
    ComPtr<IMessage> targetMessage = as<IMessage>(destination);
    if (sourceMessage && targetMessage) {
        // Callers leave out recipients or attachments by naming these object properties in the
        // exclusion list, although neither is copied as a property.
        if (!left.count(PROP_ID(PR_MESSAGE_RECIPIENTS))) {
            result = copyRecipients(sourceMessage.get(), targetMessage.get());
            if (com::FAILED(result))
                return result;
        }
        if (!left.count(PROP_ID(PR_MESSAGE_ATTACHMENTS))) {
            result = copyAttachments(sourceMessage.get(), targetMessage.get(), depth);
            if (com::FAILED(result))
                return result;
        }
    }
    ComPtr<IAttach> sourceAttachment = as<IAttach>(source);
    ComPtr<IAttach> targetAttachment = as<IAttach>(destination);
    if (sourceAttachment && targetAttachment && !left.count(PROP_ID(PR_ATTACH_DATA_OBJ))) {
        SPropValue *method = nullptr;
        if (HrGetOneProp(source, PR_ATTACH_METHOD, &method) == com::S_OK) {
            // Read out before the buffer is freed, as `method` points into it.
            LONG kind = method->Value.l;
            MAPIFreeBuffer(method);
            if (kind == ATTACH_EMBEDDED_MSG) {
                result = copyEmbedded(sourceAttachment.get(), targetAttachment.get(), depth);
                if (com::FAILED(result))
                    return result;
            }
        }
    }
    return com::S_OK;
}

} // namespace

// Starts the recursion at depth 0. The destination itself is not saved here, so a caller whose
// object needs SaveChanges must call it afterwards.
HRESULT copyObject(IMAPIProp *source, IMAPIProp *destination, const SPropTagArray *excluded, ULONG flags) {
    return copyAt(source, destination, excluded, flags, 0);
}

} // namespace qp::mapi
