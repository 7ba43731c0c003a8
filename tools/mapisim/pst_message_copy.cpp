// Copying one message of a PST or OST file into the stand-in. Values are
// built in one MAPIAllocateBuffer chain per object and set in one SetProps
// call; the store refuses the values it makes itself (entry ids, keys,
// counts), which is what the copy wants. Attachment data goes through a
// stream in 16 KiB pieces.
#include "tools/mapisim/pst_message_copy.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "connectors/pst/pstfile/attachment.h"
#include "connectors/pst/pstfile/recipient.h"
#include "platform/com/com_object.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"

namespace qp::mapisim {
namespace {

using namespace qp::mapi;
using com::ComPtr;

// Largest piece for one stream write, and the size of the buffer an OLE object is read through.
constexpr std::size_t kPieceSize = 16384;
// The table's own columns in a PST (row id and version): not message data.
constexpr fairport::prop_id kLtpRowId = 0x67F2;
constexpr fairport::prop_id kLtpRowVersion = 0x67F3;

template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    return reinterpret_cast<Interface **>(held.receive());
}

// Turns a failed call into an exception. MapiSimLastError is asked right here, before another call
// could change its text.
void check(HRESULT result, const std::string &what) {
    if (com::FAILED(result))
        throw std::runtime_error(what + " failed: " + MapiSimLastError());
}

// Values built on one allocation chain, freed together.
class ValueList {
public:
    // The capacity is fixed, and next() does not test it. Callers pass the number of properties
    // and keep at most one value for each. Zero is raised to one so that there is always a real
    // root block for more() to chain on.
    explicit ValueList(std::size_t capacity) {
        if (MAPIAllocateBuffer(ULONG(sizeof(SPropValue) * (capacity ? capacity : 1)), &root_) != com::S_OK)
            throw std::bad_alloc();
    }
    // Two lists with the same root would free the chain twice.
    ValueList(const ValueList &) = delete;
    ValueList &operator=(const ValueList &) = delete;
    ~ValueList() { MAPIFreeBuffer(root_); }

    SPropValue *values() const { return static_cast<SPropValue *>(root_); }
    ULONG count() const { return count_; }
    // Gives the same slot until keep() is called, so a value that was rejected is overwritten by
    // the next property and leaves no gap in the array.
    SPropValue &next() { return values()[count_]; }
    void keep() { ++count_; }

    // Memory linked to the root: it is not freed on its own but goes with the list. A size of zero
    // still yields a valid pointer.
    void *more(std::size_t size) {
        void *buffer = nullptr;
        if (MAPIAllocateMore(ULONG(size ? size : 1), root_, &buffer) != com::S_OK)
            throw std::bad_alloc();
        return buffer;
    }
    template <typename T>
    T *array(std::size_t count) {
        return static_cast<T *>(more(sizeof(T) * count));
    }
    // The bytes with `terminator` zero bytes after them.
    void *bytes(const std::vector<std::uint8_t> &from, std::size_t terminator) {
        // This relies on the chain's memory being writable for from.size() + terminator bytes; an
        // empty value without terminator gets one byte from more() and nothing is copied.
        auto *copy = static_cast<std::uint8_t *>(more(from.size() + terminator));
        if (!from.empty())
            std::memcpy(copy, from.data(), from.size());
        return copy;
    }
    // Takes its bytes by value because it shortens them. The four bytes 41 00 00 00 are cut to 41
    // 00 and then get two zero bytes again, giving "A".
    char16_t *wide(std::vector<std::uint8_t> from) {
        // Trailing terminators kept in the file are dropped; the copy ends
        // with one of its own.
        while (from.size() >= 2 && from[from.size() - 1] == 0 && from[from.size() - 2] == 0)
            from.resize(from.size() - 2);
        // Half a UTF-16 unit at the end is dropped: a length of 5 becomes 4.
        from.resize(from.size() & ~std::size_t(1));
        return static_cast<char16_t *>(bytes(from, 2));
    }
    // The 8-bit counterpart of wide(): trailing zeros go, one is put back, and an empty value
    // becomes an empty string, not a null pointer.
    char *ansi(std::vector<std::uint8_t> from) {
        while (!from.empty() && from.back() == 0)
            from.pop_back();
        return static_cast<char *>(bytes(from, 1));
    }

private:
    void *root_ = nullptr;
    ULONG count_ = 0;
};

template <typename T>
std::vector<T> fixedItems(const std::vector<std::uint8_t> &bytes) {
    // Whole items only: 10 bytes read as 4-byte items give 2, and the last 2 bytes are ignored.
    // memcpy is used since the bytes need not be aligned for T.
    std::vector<T> items(bytes.size() / sizeof(T));
    if (!items.empty())
        std::memcpy(items.data(), bytes.data(), items.size() * sizeof(T));
    return items;
}

// A subject as the file keeps it may begin with a marker (U+0001 and the
// length of its prefix) that is no part of the text.
void dropSubjectMarker(SPropValue &value) {
    // The stored text 0001 0005 "RE: Hello" becomes "RE: Hello" by moving the pointer two
    // characters on. The test of the second character keeps the step from passing the terminator
    // of a text that is just U+0001. Moving the pointer is harmless to the memory, which is freed
    // through the chain's root.
    if (PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW[0] == 1 && value.Value.lpszW[1] != 0)
        value.Value.lpszW += 2;
    else if (PROP_TYPE(value.ulPropTag) == PT_STRING8 && value.Value.lpszA[0] == 1 && value.Value.lpszA[1] != 0)
        value.Value.lpszA += 2;
}

// Fills `value` from the file's property `id` of type `type`; false for a
// type the store does not keep (objects, errors and the rarer multi-valued
// forms).
bool readValue(const fairport::const_property_object &from, fairport::prop_id id, ULONG type, SPropValue &value,
               ValueList &list) {
    // The type picks both the union member and the width read from the file. Single numbers go
    // into the value itself; texts, binaries and arrays live on the chain of `list` and are valid
    // as long as it is. Exceptions from the file reader pass through to the caller.
    switch (type) {
    case PT_SHORT: value.Value.i = std::int16_t(from.value_2(id)); return true;
    case PT_LONG: value.Value.l = LONG(from.value_4(id)); return true;
    case PT_BOOLEAN: value.Value.b = from.value_1(id) ? 1 : 0; return true;
    case PT_FLOAT: {
        // The file gives the raw bits; copying them keeps the float exact, where an assignment
        // would convert the integer to a number.
        const std::uint32_t bits = from.value_4(id);
        std::memcpy(&value.Value.flt, &bits, 4);
        return true;
    }
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_I8: {
        // These four types are all eight bytes wide and share the start of the union, so one bit
        // copy serves them: a double 1.0 arrives as 0x3FF0000000000000 and is stored unchanged.
        const std::uint64_t bits = from.value_8(id);
        std::memcpy(&value.Value.li, &bits, 8);
        return true;
    }
    case PT_SYSTIME: {
        // FILETIME holds two 32-bit halves: 0x01D9000000000005 is split into low 0x00000005 and
        // high 0x01D90000.
        const std::uint64_t ticks = from.value_8(id);
        value.Value.ft.dwLowDateTime = DWORD(ticks);
        value.Value.ft.dwHighDateTime = DWORD(ticks >> 32);
        return true;
    }
    case PT_STRING8: value.Value.lpszA = list.ansi(from.value_bytes(id)); return true;
    case PT_UNICODE: value.Value.lpszW = list.wide(from.value_bytes(id)); return true;
    case PT_BINARY: {
        const std::vector<std::uint8_t> bytes = from.value_bytes(id);
        // A binary carries its length, so no terminator is added; an empty one has cb 0 and still
        // a valid pointer.
        value.Value.bin.cb = ULONG(bytes.size());
        value.Value.bin.lpb = static_cast<BYTE *>(list.bytes(bytes, 0));
        return true;
    }
    case PT_CLSID: {
        const std::vector<std::uint8_t> bytes = from.value_bytes(id);
        // A GUID is exactly 16 bytes, and readers of lpguid will read that many; another length
        // drops the property.
        if (bytes.size() != 16)
            return false;
        value.Value.lpguid = static_cast<GUID *>(list.bytes(bytes, 0));
        return true;
    }
    case PT_MV_SHORT: {
        // Fixed-size items lie packed one after another in the file, so the count follows from the
        // length: 6 bytes are 3 shorts. The multi-valued number types below work the same way.
        const auto items = fixedItems<std::int16_t>(from.value_bytes(id));
        value.Value.MVi.cValues = ULONG(items.size());
        value.Value.MVi.lpi = list.array<std::int16_t>(items.size());
        std::copy(items.begin(), items.end(), value.Value.MVi.lpi);
        return true;
    }
    case PT_MV_LONG: {
        const auto items = fixedItems<std::int32_t>(from.value_bytes(id));
        value.Value.MVl.cValues = ULONG(items.size());
        value.Value.MVl.lpl = list.array<LONG>(items.size());
        std::copy(items.begin(), items.end(), value.Value.MVl.lpl);
        return true;
    }
    case PT_MV_DOUBLE: {
        const auto items = fixedItems<double>(from.value_bytes(id));
        value.Value.MVdbl.cValues = ULONG(items.size());
        value.Value.MVdbl.lpdbl = list.array<double>(items.size());
        std::copy(items.begin(), items.end(), value.Value.MVdbl.lpdbl);
        return true;
    }
    case PT_MV_I8: {
        const auto items = fixedItems<std::int64_t>(from.value_bytes(id));
        value.Value.MVli.cValues = ULONG(items.size());
        value.Value.MVli.lpli = list.array<std::int64_t>(items.size());
        std::copy(items.begin(), items.end(), value.Value.MVli.lpli);
        return true;
    }
    case PT_MV_SYSTIME: {
        const auto items = fixedItems<std::uint64_t>(from.value_bytes(id));
        value.Value.MVft.cValues = ULONG(items.size());
        value.Value.MVft.lpft = list.array<FILETIME>(items.size());
        // Split item by item, as for a single time, so that the result does not depend on how
        // FILETIME is laid out.
        for (std::size_t i = 0; i < items.size(); ++i) {
            value.Value.MVft.lpft[i].dwLowDateTime = DWORD(items[i]);
            value.Value.MVft.lpft[i].dwHighDateTime = DWORD(items[i] >> 32);
        }
        return true;
    }
    case PT_MV_CLSID: {
        const std::vector<std::uint8_t> bytes = from.value_bytes(id);
        // The count is rounded down: 40 bytes give 2 GUIDs, and the 8 left over are copied but not
        // counted.
        value.Value.MVguid.cValues = ULONG(bytes.size() / 16);
        value.Value.MVguid.lpguid = static_cast<GUID *>(list.bytes(bytes, 0));
        return true;
    }
    case PT_MV_STRING8:
    case PT_MV_UNICODE:
    case PT_MV_BINARY: {
        // Items of varying length come as one byte vector each. The pointer array and every item
        // are separate blocks on the same chain, so freeing the list frees them all.
        const auto items = from.read_multi(id);
        if (type == PT_MV_BINARY) {
            value.Value.MVbin.cValues = ULONG(items.size());
            value.Value.MVbin.lpbin = list.array<SBinary>(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                value.Value.MVbin.lpbin[i].cb = ULONG(items[i].size());
                value.Value.MVbin.lpbin[i].lpb = static_cast<BYTE *>(list.bytes(items[i], 0));
            }
        } else if (type == PT_MV_UNICODE) {
            value.Value.MVszW.cValues = ULONG(items.size());
            value.Value.MVszW.lppszW = list.array<char16_t *>(items.size());
            for (std::size_t i = 0; i < items.size(); ++i)
                value.Value.MVszW.lppszW[i] = list.wide(items[i]);
        } else {
            value.Value.MVszA.cValues = ULONG(items.size());
            value.Value.MVszA.lppszA = list.array<char *>(items.size());
            for (std::size_t i = 0; i < items.size(); ++i)
                value.Value.MVszA.lppszA[i] = list.ansi(items[i]);
        }
        return true;
    }
    default: return false;
    }
}

// Writes `bytes` through a new stream on the attachment's data.
class DataStream {
public:
    // Opening throws on failure, so an existing DataStream always has a stream. MAPI_CREATE is
    // needed because the new attachment has no data property yet.
    explicit DataStream(IAttach *attachment) {
        check(attachment->OpenProperty(PR_ATTACH_DATA_BIN, &com::IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, out(held_)),
              "OpenProperty(PR_ATTACH_DATA_BIN)");
    }
    void write(const std::uint8_t *bytes, std::size_t size) {
        auto *stream = static_cast<com::IStream *>(held_.get());
        // 40000 bytes go out as 16384, 16384 and 7232. With size 0 nothing is written, yet the
        // stream exists and can be committed, which leaves an attachment with empty data.
        for (std::size_t at = 0; at < size; at += kPieceSize) {
            const ULONG piece = ULONG(std::min(kPieceSize, size - at));
            check(stream->Write(bytes + at, piece, nullptr), "IStream::Write");
        }
    }
    // Has to be called by hand before the attachment is saved; the destructor does not commit, so
    // an exception on the way leaves the data uncommitted.
    void commit() { check(static_cast<com::IStream *>(held_.get())->Commit(0), "IStream::Commit"); }

private:
    ComPtr<com::IUnknown> held_;
};

} // namespace

PstMessageCopy::PstMessageCopy(const std::shared_ptr<fairport::db_context> &db, std::string pstPath)
    : pstPath_(std::move(pstPath)) {
    // A file without a readable name map can still be imported: names_ stays null, and the code
    // that meets a named property tests it and skips the property.
    try {
        names_ = std::make_unique<fairport::name_id_map>(db);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "mapisim: %s: the named-property map cannot be read (%s); named properties left out\n",
                     pstPath_.c_str(), error.what());
    }
}

// Starts at depth 0 and does not save `into`; that is left to the caller, once everything has been
// set.
void PstMessageCopy::copy(const fairport::message &from, IMessage *into, const std::string &where) {
    copyMessage(from, into, where, 0);
}

// Named properties have ids that hold only within one file, so the id is translated by name: the
// file's map gives the set and the name or number, and the store gives its own id for them.
// Returns 0 when there is none, which callers take as "leave the property out".
ULONG PstMessageCopy::storeId(fairport::prop_id fileId, IMAPIProp *into) {
    // Results are kept for all messages this object copies, failures as 0 included, so each name
    // is looked up, and complained about, just once.
    auto known = storeIds_.find(fileId);
    if (known != storeIds_.end())
        return known->second;
    ULONG id = 0;
    try {
        if (names_) {
            // Named ids are numbered from first_named_prop_id on, so the id three above it is
            // entry 3 of the map.
            const fairport::named_prop name = names_->entry_at(std::uint32_t(fileId - fairport::first_named_prop_id));
            GUID set{};
            std::memcpy(&set, name.set.bytes.data(), sizeof set);
            // `wanted` merely points to this text and to `set`; both must live until
            // GetIDsFromNames returns. The copy also gives the non-const pointer that lpwstrName
            // takes.
            std::u16string text = name.name;
            MAPINAMEID wanted{};
            wanted.lpguid = &set;
            wanted.ulKind = name.is_string ? MNID_STRING : MNID_ID;
            if (name.is_string)
                wanted.Kind.lpwstrName = text.data();
            else
                wanted.Kind.lID = LONG(name.number);
            MAPINAMEID *list[1] = {&wanted};
            SPropTagArray *tags = nullptr;
            // A name the store cannot map comes back as a tag of type PT_ERROR even if the call
            // succeeds, so the type is tested as well as the result.
            if (com::SUCCEEDED(into->GetIDsFromNames(1, list, MAPI_CREATE, &tags)) && tags && tags->cValues == 1 &&
                PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR)
                id = PROP_ID(tags->aulPropTag[0]);
            MAPIFreeBuffer(tags);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "mapisim: %s: named property 0x%04X left out: %s\n", pstPath_.c_str(), unsigned(fileId),
                     error.what());
    }
    if (!id && names_)
        std::fprintf(stderr, "mapisim: %s: named property 0x%04X has no name in the file; left out\n", pstPath_.c_str(),
                     unsigned(fileId));
    storeIds_[fileId] = id;
    return id;
}

// Collects all properties into one list and sets them with a single call. It serves messages and
// attachments alike; `attachment` makes it pass over the data, which copyAttachment writes itself.
void PstMessageCopy::copyProperties(const fairport::const_property_object &from, IMAPIProp *into, bool attachment) {
    const std::vector<fairport::prop_id> ids = from.list_props();
    ValueList list(ids.size());
    for (const fairport::prop_id fileId : ids) {
        if (fileId == kLtpRowId || fileId == kLtpRowVersion)
            continue;
        // An attachment's data is written through a stream of its own.
        if (attachment && fileId == fairport::prop_attach_data)
            continue;
        ULONG id = fileId;
        // Ids below this limit mean the same in every store and are used as they are.
        if (fileId >= fairport::first_named_prop_id) {
            if (!names_)
                continue;
            id = storeId(fileId, into);
            if (!id)
                continue;
        }
        const ULONG type = from.type_of(fileId);
        SPropValue &value = list.next();
        // The slot is raw memory or holds the remains of a rejected value, so it is cleared before
        // use.
        value = SPropValue{};
        // The type goes into the low word and the id into the high one: type 0x001F and id 0x0037
        // make 0x0037001F. The type comes from the file, while the id may be the store's
        // translated one.
        value.ulPropTag = PROP_TAG(type, id);
        if (!readValue(from, fileId, type, value, list))
            continue;
        // Compares the id without the type, because the subject may be kept as Unicode or as 8-bit
        // text.
        if (id == PROP_ID(PR_SUBJECT_W))
            dropSubjectMarker(value);
        list.keep();
    }
    // SetProps is not called with an empty array when nothing was kept.
    if (list.count())
        check(into->SetProps(list.count(), list.values(), nullptr), "SetProps");
}

// Copies properties, then recipients, then attachments, and calls itself through copyAttachment
// for embedded messages. `depth` is 0 for a message of a folder and grows by one with each
// embedding.
void PstMessageCopy::copyMessage(const fairport::message &from, IMessage *into, const std::string &where, int depth) {
    copyProperties(from.get_property_bag(), into, false);
    // Gathered first because the ADRLIST is allocated in one block, whose size needs the number of
    // recipients.
    std::vector<fairport::recipient> recipients;
    for (const fairport::recipient &recipient : from.recipients())
        recipients.push_back(recipient);
    if (!recipients.empty()) {
        // One chain per row, all kept until ModifyRecipients has copied them.
        std::vector<std::unique_ptr<ValueList>> rows;
        std::vector<std::uint8_t> space(CbNewADRLIST(ULONG(recipients.size())));
        auto *adrList = reinterpret_cast<ADRLIST *>(space.data());
        // Rises as entries are completed, so the count never includes a row that has not been
        // filled.
        adrList->cRows = 0;
        for (const fairport::recipient &recipient : recipients) {
            const fairport::const_table_row &row = recipient.get_property_row();
            const std::vector<fairport::prop_id> ids = row.list_props();
            // Held by pointer since ValueList cannot be copied or moved; when `rows` grows, the
            // lists stay where they are and so do the arrays that lpProps points to.
            rows.push_back(std::make_unique<ValueList>(ids.size()));
            ValueList &list = *rows.back();
            for (const fairport::prop_id fileId : ids) {
                // The row number is left out as well, as it belongs to the file's own table.
                if (fileId == kLtpRowId || fileId == kLtpRowVersion || fileId == PROP_ID(PR_ROWID))
                    continue;
                ULONG id = fileId;
                // An ordinary id passes at once. For a named one, the assignment inside the
                // condition fetches the store's id, and a missing map or a result of 0 drops the
                // column.
                if (fileId >= fairport::first_named_prop_id && !(names_ && (id = storeId(fileId, into))))
                    continue;
                SPropValue &value = list.next();
                value = SPropValue{};
                value.ulPropTag = PROP_TAG(row.type_of(fileId), id);
                if (readValue(row, fileId, row.type_of(fileId), value, list))
                    list.keep();
            }
            ADRENTRY &entry = adrList->aRow[adrList->cRows++];
            // The entry borrows the values; they remain the property of the list in `rows`.
            entry.cValues = list.count();
            entry.lpProps = list.values();
        }
        // Flags of 0 make this list the message's whole recipient table rather than an addition to
        // it.
        check(into->ModifyRecipients(0, adrList), "ModifyRecipients");
    }
    const auto attachments = from.attachments();
    std::size_t number = 0;
    // Nothing is caught here: an attachment that fails ends the copy of the whole message, and the
    // number, counted from 1, tells which one it was.
    for (auto it = attachments.begin(); it != attachments.end(); ++it) {
        ++number;
        copyAttachment(*it, into, where + ", attachment " + std::to_string(number), depth);
    }
}

void PstMessageCopy::copyAttachment(const fairport::attachment &from, IMessage *into, const std::string &where,
                                    int depth) {
    const fairport::property_bag &bag = from.get_property_bag();
    // A missing method counts as 0, so the data then takes the path of its own type instead of
    // that for embedded messages.
    const std::uint32_t method = bag.has_prop(fairport::prop_attach_method) ? from.get_method() : 0;
    const bool hasData = bag.has_prop(fairport::prop_attach_data);
    // Bounds the recursion. Checked before CreateAttach, so no empty attachment is left behind.
    // The surrounding message is still copied, because this returns instead of throwing.
    if (method == ATTACH_EMBEDDED_MSG && hasData && depth + 1 > kDeepestEmbedding) {
        std::fprintf(stderr, "mapisim: %s: %s: an embedded message nested deeper than %d; left out\n", pstPath_.c_str(),
                     where.c_str(), kDeepestEmbedding);
        return;
    }
    ComPtr<IAttach> made;
    ULONG attachNumber = 0;
    check(into->CreateAttach(nullptr, 0, &attachNumber, out(made)), "CreateAttach");
    // Sets everything but the data, which follows below by one of three ways: an embedded message,
    // an object read in pieces, or plain bytes. Without data the attachment is saved with its
    // properties alone.
    copyProperties(bag, made.get(), true);
    if (hasData && bag.type_of(fairport::prop_attach_data) == PT_OBJECT) {
        if (method == ATTACH_EMBEDDED_MSG) {
            const fairport::message inner = from.open_as_message();
            ComPtr<com::IUnknown> embedded;
            // The new message is opened inside the attachment, so what is set on it belongs to the
            // attachment and not to a folder. The cast below rests on IID_IMessage having been
            // asked for.
            check(made->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, out(embedded)),
                  "OpenProperty(PR_ATTACH_DATA_OBJ)");
            auto *message = static_cast<IMessage *>(embedded.get());
            copyMessage(inner, message, where + ", embedded", depth + 1);
            // Saving goes from the inside out: the embedded message, then its attachment at the
            // end of this method, and last the outer message by whoever began the copy.
            check(message->SaveChanges(0), "SaveChanges of the embedded message");
        } else {
            // An OLE object: the bytes of its storage, read a piece at a time.
            const fairport::node object = from.open_object();
            DataStream data(made.get());
            std::vector<std::uint8_t> piece(kPieceSize);
            for (std::uint64_t at = 0; at < object.size();) {
                const std::size_t got = object.read(piece, at);
                // Ends the loop when the object yields fewer bytes than its size promises; `at`
                // would otherwise stand still and the loop would not end.
                if (got == 0)
                    break;
                // A read may fill just part of the buffer, so `got` bytes are written, not the
                // buffer's full size.
                data.write(piece.data(), got);
                at += got;
            }
            data.commit();
        }
    } else if (hasData) {
        // Plain data is read whole into memory; only the writing is done in pieces.
        const std::vector<std::uint8_t> bytes = from.get_bytes();
        DataStream data(made.get());
        data.write(bytes.data(), bytes.size());
        data.commit();
    }
    // Comes last, when the properties and the committed data are both in place.
    check(made->SaveChanges(0), "SaveChanges of the attachment");
}

} // namespace qp::mapisim
