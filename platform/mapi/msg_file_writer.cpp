// The .msg writer.
#include "platform/mapi/msg_file_writer.h"

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/task_memory.h"
#include "platform/mapi/control.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/ole_object_storage.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"

namespace qp::mapi {
namespace {

using com::ComPtr;

// The flags word that follows the tag in each 16-byte property entry this writer makes. The entry
// ends with an 8-byte value, or with a size and a zero word.
constexpr std::uint32_t kReadableWritable = 6;
// Bounds the recursion of writeMessage. The top message has depth 0, so a message at depth 32 is
// still written, but one embedded inside it makes the whole write throw.
constexpr int kDeepestEmbedding = 32;

// Appends the value's bytes as they lie in memory, so the little-endian layout of the file relies
// on a little-endian host. putUint64 does the same.
void putUint32(std::string &out, std::uint32_t value) { out.append(reinterpret_cast<const char *>(&value), 4); }
void putUint64(std::string &out, std::uint64_t value) { out.append(reinterpret_cast<const char *>(&value), 8); }

// The CRC-32 (reflected 0xEDB88320 polynomial, started at 0 and not
// inverted at the end, as Outlook's files have it) of a string name's
// UTF-16LE bytes, for the id-to-name streams.
std::uint32_t nameCrc(const std::string &bytes) {
    std::uint32_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch. Because the sum starts at 0 and is not
        // inverted, an empty name gives 0, and a stock CRC-32 routine can't be put in its place.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// Eight upper-case digits with leading zeros kept, as the substream names need them: 0x0037001F
// gives 0037001F.
std::string hexTag(ULONG tag) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", tag);
    return text;
}

// Holds the state of one save. writeMessage walks the message, its recipients and its attachments,
// and writeProperties turns each object's properties into 16-byte entries plus substreams. Along
// the way fileIdOf collects the named properties met, at any depth of embedding, into one map for
// the whole file. writeNames therefore has to run after the last writeProperties call, and a
// Writer must not be reused for a second file, as its ids would carry over.
class Writer {
public:
    Writer(StoreDatabase &db, std::string label) : db_(db), label_(std::move(label)) {}

    // The exception's own result is MAPI_E_CALL_FAILED whatever the storage call returned; the
    // storage call's code appears only in the text.
    [[noreturn]] void refused(const std::string &what, HRESULT result) const {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", std::uint32_t(result));
        throw MapiError(MAPI_E_CALL_FAILED,
                        label_ + ": " + what + " failed with " + code + " (" + com::compoundFileError() + ")");
    }

    void stream(com::IStorage &storage, const std::string &name, const std::string &bytes) {
        // Widening char by char is right only for ASCII, which holds for the names this writer
        // builds.
        std::u16string wide(name.begin(), name.end());
        ComPtr<com::IStream> held;
        HRESULT result =
            storage.CreateStream(wide.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE | com::STGM_CREATE, 0, 0,
                                 reinterpret_cast<com::IStream **>(held.receive()));
        if (com::FAILED(result))
            refused("making stream " + name, result);
        // Writes at most 1 MiB per call and advances by what was really written, so a short write
        // is continued from where it stopped. Empty contents skip the loop and leave an empty
        // stream. A call that succeeds but writes nothing counts as a failure, since the loop
        // would otherwise never end.
        for (std::size_t at = 0; at < bytes.size();) {
            ULONG piece = ULONG(std::min<std::size_t>(bytes.size() - at, 1 << 20)), written = 0;
            result = held->Write(bytes.data() + at, piece, &written);
            if (com::FAILED(result) || written == 0)
                refused("writing stream " + name, result);
            at += written;
        }
    }

    ComPtr<com::IStorage> storage(com::IStorage &parent, const std::string &name) {
        std::u16string wide(name.begin(), name.end());
        ComPtr<com::IStorage> held;
        HRESULT result =
            parent.CreateStorage(wide.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE | com::STGM_CREATE, 0, 0,
                                 reinterpret_cast<com::IStorage **>(held.receive()));
        if (com::FAILED(result))
            refused("making storage " + name, result);
        return held;
    }

    // The property id a named property has in the file (0x8000 + its
    // index in the map), given one when first met.
    ULONG fileIdOf(ULONG storeId) {
        // The first named property met gets 0x8000, the second 0x8001, and a later meeting in any
        // object of the file returns the same id. The result 0 means there is no id to use, either
        // because the store has no name for it or because the map is full; neither case is
        // remembered in fileIds_.
        auto found = fileIds_.find(storeId);
        if (found != fileIds_.end())
            return found->second;
        auto name = db_.nameOf(storeId);
        if (!name)
            return 0;
        ULONG fileId = 0x8000 + ULONG(names_.size());
        // Property ids are 16 bits wide. The range 0x8000 to 0xFFFE leaves room for 32767 names.
        if (fileId > 0xFFFE)
            return 0;
        // The position in names_ is the id minus 0x8000, and writeNames relies on it, so entries
        // may only be appended, never sorted or removed.
        names_.push_back(*name);
        fileIds_[storeId] = fileId;
        return fileId;
    }

    // Names a property the file is written without, on a warning line.
    void leftOut(const std::string &where, ULONG tag, const std::string &why) {
        warningLine(label_ + ": " + where + ": property " + hexTag(tag) + " left out of the message file: " + why);
    }

    // Removes what an earlier save wrote into `storage` (every element of
    // the layout's "__" names), so that a message saved again keeps only
    // its current recipients, attachments and properties.
    void clearEarlierSave(com::IStorage &storage) {
        ComPtr<com::IEnumSTATSTG> elements;
        HRESULT result =
            storage.EnumElements(0, nullptr, 0, reinterpret_cast<com::IEnumSTATSTG **>(elements.receive()));
        if (com::FAILED(result))
            refused("listing the elements of the storage", result);
        // Names are gathered first and destroyed afterwards, so the storage isn't changed while
        // its enumerator is in use.
        std::vector<std::string> earlier;
        for (;;) {
            com::STATSTG element{};
            ULONG fetched = 0;
            if (elements->Next(1, &element, &fetched) != com::S_OK || fetched != 1)
                break;
            std::string name = com::elementNameUtf8(element);
            // The enumerator hands over ownership of the name's memory, so it is freed once the
            // UTF-8 copy has been made.
            com::CoTaskMemFree(element.pwcsName);
            if (name.rfind("__", 0) == 0)
                earlier.push_back(name);
        }
        for (const std::string &name : earlier) {
            std::u16string wide(name.begin(), name.end());
            result = storage.DestroyElement(wide.c_str());
            if (com::FAILED(result))
                refused("removing " + name + " of an earlier save", result);
        }
    }

    // The property stream (after `header`) and substreams of one object.
    // `number` is a recipient's PR_ROWID or an attachment's PR_ATTACH_NUM
    // (its storage's number), written in place of any kept value;
    // `apartId` a property written as a storage beside the stream.
    void writeProperties(std::int64_t object, com::IStorage &storage, std::string header, const std::string &where,
                         std::optional<ULONG> numberTag = std::nullopt, ULONG number = 0, ULONG apartId = 0) {
        // Entries are collected in memory behind the header and written as one stream at the end,
        // while long values go to their substreams at once. An entry is added only after its value
        // has been handled, so a property that is left out leaves no partial entry behind.
        std::string entries = std::move(header);
        if (numberTag) {
            putUint32(entries, *numberTag);
            putUint32(entries, kReadableWritable);
            putUint64(entries, number);
        }
        for (const PropValue &value : db_.readProperties(object)) {
            ULONG type = value.type();
            ULONG id = PROP_ID(value.tag);
            // A kept number would give a second entry for the tag written above, and the apart
            // property already has its entry in the header, put there by putObjectEntry.
            if ((numberTag && id == PROP_ID(*numberTag)) || (apartId && id == apartId))
                continue;
            // Replaces the store's id with the file's; ids below 0x8000 are the same in both.
            // value.tag still carries the store's id, which is why the warning can look the name
            // up again to tell the two reasons apart.
            if (id >= 0x8000 && !(id = fileIdOf(id))) {
                leftOut(where, value.tag,
                        db_.nameOf(PROP_ID(value.tag)) ? "the file's named-property map is full"
                                                       : "a named-property id the store holds no name for");
                continue;
            }
            ULONG tag = PROP_TAG(type, id);
            std::string entry;
            putUint32(entry, tag);
            putUint32(entry, kReadableWritable);
            switch (type) {
            case PT_SHORT:
            case PT_LONG:
            case PT_ERROR:
            // The cast to 32 bits keeps a negative number from spreading its sign into the upper
            // half of the value field: -1 is stored as FFFFFFFF followed by four zero bytes.
            case PT_BOOLEAN: putUint64(entry, std::uint32_t(value.integer)); break;
            case PT_CURRENCY:
            case PT_I8:
            case PT_SYSTIME: putUint64(entry, std::uint64_t(value.integer)); break;
            case PT_FLOAT: {
                // Narrowed to float first, so that the field holds the 4-byte pattern and not half
                // of a double's.
                float real = float(value.real);
                std::uint32_t bits = 0;
                std::memcpy(&bits, &real, 4);
                putUint64(entry, bits);
                break;
            }
            case PT_DOUBLE:
            case PT_APPTIME: {
                std::uint64_t bits = 0;
                std::memcpy(&bits, &value.real, 8);
                putUint64(entry, bits);
                break;
            }
            case PT_STRING8:
            case PT_UNICODE:
            case PT_BINARY:
            case PT_CLSID: {
                std::string bytes = value.contents();
                if (type == PT_UNICODE)
                    bytes.append(2, '\0');
                else if (type == PT_STRING8)
                    bytes.push_back('\0');
                // The size field in the entry is 32 bits wide, so a longer value could not be
                // described by it.
                if (bytes.size() > 0xFFFFFFF0u)
                    throw MapiError(MAPI_E_CALL_FAILED, label_ + ": property " + hexTag(tag) + " is too long");
                putUint32(entry, std::uint32_t(bytes.size()));
                putUint32(entry, 0);
                stream(storage, "__substg1.0_" + hexTag(tag), bytes);
                break;
            }
            default:
                // writeList rejects an unsupported element type before it makes any stream, so
                // leaving the property out here leaves nothing stray in the storage.
                if (!(type & MV_FLAG) || !writeList(storage, tag, value, entry)) {
                    leftOut(where, value.tag, "the file has no form for its type");
                    continue;
                }
            }
            entries += entry;
        }
        stream(storage, "__properties_version1.0", entries);
    }

    bool writeList(com::IStorage &storage, ULONG tag, const PropValue &value, std::string &entry) {
        // Fixed-size elements are packed into one stream under the property's name. For strings
        // and binaries that stream holds only the lengths, and each item gets a stream of its own
        // with an index suffix, such as -00000000 for the first.
        ULONG single = PROP_TYPE(tag) & ~MV_FLAG;
        std::string list;
        std::string name = "__substg1.0_" + hexTag(tag);
        switch (single) {
        case PT_SHORT:
            // Takes the low two bytes of each 64-bit number, which come first on a little-endian
            // host.
            for (std::int64_t number : value.integers)
                list.append(reinterpret_cast<const char *>(&number), 2);
            break;
        case PT_LONG:
            for (std::int64_t number : value.integers)
                putUint32(list, std::uint32_t(number));
            break;
        case PT_CURRENCY:
        case PT_I8:
        case PT_SYSTIME:
            for (std::int64_t number : value.integers)
                putUint64(list, std::uint64_t(number));
            break;
        case PT_DOUBLE:
            for (double real : value.reals)
                list.append(reinterpret_cast<const char *>(&real), 8);
            break;
        case PT_CLSID:
            for (const std::string &item : value.items)
                list += item;
            break;
        case PT_STRING8:
        case PT_UNICODE:
        case PT_BINARY:
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                std::string item = value.items[i];
                if (single == PT_UNICODE)
                    item.append(2, '\0');
                else if (single == PT_STRING8)
                    item.push_back('\0');
                // The length counts the terminator: a 4-byte item of a PT_UNICODE list is recorded
                // as 6. A binary item's length is followed by a zero word, so two binaries give a
                // 16-byte length stream where two strings give 8 bytes.
                putUint32(list, std::uint32_t(item.size()));
                if (single == PT_BINARY)
                    putUint32(list, 0);
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "-%08X", unsigned(i));
                stream(storage, name + suffix, item);
            }
            break;
        default: return false;
        }
        // The entry carries the size of the packed or length stream, not the total size of the
        // items.
        putUint32(entry, std::uint32_t(list.size()));
        putUint32(entry, 0);
        stream(storage, name, list);
        return true;
    }

    // The property-stream entry of PR_ATTACH_DATA_OBJ kept as a storage.
    static void putObjectEntry(std::string &entries) {
        putUint32(entries, PR_ATTACH_DATA_OBJ);
        putUint32(entries, kReadableWritable);
        // The content is a storage, which has no byte count, so the size field holds this marker
        // instead of a length.
        putUint32(entries, 0xFFFFFFFF);
        putUint32(entries, 0);
    }

    // An OLE attachment's object, kept in the store as a compound file's
    // bytes, written whole as the attachment's object storage. False (the
    // bytes then go as a stream like any binary value) for an attachment of
    // another kind, or bytes that are no compound file or a damaged one.
    bool writeObjectStorage(std::int64_t attachment, com::IStorage &attachStorage, const std::string &where) {
        // Each false return up to the creation of the storage leaves the attachment untouched, so
        // the caller can go on to write the bytes as a plain property.
        auto method = db_.readProperty(attachment, PROP_ID(PR_ATTACH_METHOD));
        if (!method || method->integer != ATTACH_OLE)
            return false;
        auto data = db_.readProperty(attachment, PROP_ID(PR_ATTACH_DATA_OBJ));
        if (!data || data->type() != PT_BINARY)
            return false;
        std::string bytes = data->contents();
        if (!looksLikeDocfile(bytes))
            return false;
        const std::string name = "__substg1.0_" + hexTag(PR_ATTACH_DATA_OBJ);
        ComPtr<com::IStorage> object = storage(attachStorage, name);
        try {
            storageFromDocfile(bytes, *object.get(), label_ + ": " + where);
        } catch (const MapiError &error) {
            // Only damaged bytes lead to the fallback; other failures, such as one in writing the
            // target, end the save.
            if (error.result() != MAPI_E_CORRUPT_DATA)
                throw;
            // Our hold on the half-filled storage is released before the element is destroyed. It
            // has to go, because the fallback stream gets a name with the PT_BINARY type and would
            // not replace it.
            object.reset();
            std::u16string wide(name.begin(), name.end());
            HRESULT result = attachStorage.DestroyElement(wide.c_str());
            if (com::FAILED(result))
                refused("removing " + name, result);
            warningLine(std::string(error.what()) + "; its bytes are written as a stream");
            return false;
        }
        return true;
    }

    // Writes children before the message's own property stream. Recipients and attachments are
    // numbered from 0 in the order the store returns them, and that index serves both in the
    // storage name and as PR_ROWID or PR_ATTACH_NUM, so the two always agree.
    void writeMessage(std::int64_t message, com::IStorage &storage, bool topLevel, int depth) {
        std::vector<std::int64_t> recipients = db_.children(message, ObjectKind::Recipient);
        std::vector<std::int64_t> attachments = db_.children(message, ObjectKind::Attachment);
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", unsigned(i));
            ComPtr<com::IStorage> held = this->storage(storage, name);
            writeProperties(recipients[i], *held.get(), std::string(8, '\0'), name, PR_ROWID, ULONG(i));
        }
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "__attach_version1.0_#%08X", unsigned(i));
            ComPtr<com::IStorage> held = this->storage(storage, name);
            std::string header(8, '\0');
            ULONG apart = 0; // the property id written as a storage
            // An embedded message takes precedence over an OLE object. It goes into a storage
            // inside the attachment's, by a recursive call that shares this Writer and hence its
            // named-property ids.
            if (auto embedded = db_.firstChild(attachments[i], ObjectKind::Message)) {
                if (depth >= kDeepestEmbedding)
                    throw MapiError(MAPI_E_CALL_FAILED, label_ + ": embedded messages nest deeper than " +
                                                            std::to_string(kDeepestEmbedding));
                ComPtr<com::IStorage> inner = this->storage(*held.get(), "__substg1.0_" + hexTag(PR_ATTACH_DATA_OBJ));
                writeMessage(*embedded, *inner.get(), false, depth + 1);
                // The entry is appended to the 8-byte header, so writeProperties puts it ahead of
                // the attachment's other entries.
                putObjectEntry(header);
            } else if (writeObjectStorage(attachments[i], *held.get(), name)) {
                putObjectEntry(header);
                apart = PROP_ID(PR_ATTACH_DATA_OBJ);
            }
            writeProperties(attachments[i], *held.get(), header, name, PR_ATTACH_NUM, ULONG(i), apart);
        }
        std::string header(8, '\0');
        if (topLevel || depth > 0) {
            // The first pair holds the next free recipient and attachment numbers, the second pair
            // the counts. They are equal because numbering starts at 0 without gaps. With the 8
            // zero bytes in front this makes 24 bytes for an embedded message, and 8 more make the
            // 32 of the top one.
            putUint32(header, std::uint32_t(recipients.size()));
            putUint32(header, std::uint32_t(attachments.size()));
            putUint32(header, std::uint32_t(recipients.size()));
            putUint32(header, std::uint32_t(attachments.size()));
            if (topLevel)
                header.append(8, '\0');
        }
        writeProperties(message, storage, header, topLevel ? "the message" : "an embedded message");
    }

    // The map of every named property met, written once at the end.
    void writeNames(com::IStorage &top) {
        // Made even when no named property was met; the three fixed streams are then empty and
        // there are no bucket streams.
        ComPtr<com::IStorage> map = storage(top, "__nameid_version1.0");
        std::string guids, entries, strings;
        std::vector<com::GUID> extra;
        std::map<std::uint32_t, std::string> buckets; // id-to-name streams by number
        for (std::size_t i = 0; i < names_.size(); ++i) {
            const NamedProperty &name = names_[i];
            std::uint32_t guidIndex = 0;
            // Indexes 1 and 2 stand for these two sets and put nothing in the GUID stream. Other
            // sets are numbered from 3 in the order first met, so index 3 is the first GUID of
            // that stream.
            if (name.set == PS_MAPI) {
                guidIndex = 1;
            } else if (name.set == PS_PUBLIC_STRINGS) {
                guidIndex = 2;
            } else {
                std::size_t at = 0;
                while (at < extra.size() && !(extra[at] == name.set))
                    ++at;
                if (at == extra.size()) {
                    extra.push_back(name.set);
                    guids.append(reinterpret_cast<const char *>(&name.set), 16);
                }
                guidIndex = std::uint32_t(3 + at);
            }
            bool isString = name.kind == MNID_STRING;
            // The name's position goes in the upper half, the set index above the kind bit in the
            // lower. The third name, a string in the first extra set, gives 0x00020007 and belongs
            // to property id 0x8002.
            std::uint32_t indexAndKind = std::uint32_t(i << 16) | (guidIndex << 1) | (isString ? 1u : 0u);
            std::uint32_t key = 0;
            if (isString) {
                // The entry stream refers to a string by its offset in the string stream, taken
                // before the string is added, while the bucket stream below uses its CRC.
                putUint32(entries, std::uint32_t(strings.size()));
                std::string text = utf8ToUtf16Bytes(name.name);
                key = nameCrc(text);
                putUint32(strings, std::uint32_t(text.size()));
                strings += text;
                // Padding keeps each length word on a 4-byte boundary and isn't counted in the
                // length. A three-character name takes 4 + 6 + 2 = 12 bytes with a recorded length
                // of 6.
                while (strings.size() % 4)
                    strings.push_back('\0');
            } else {
                key = std::uint32_t(name.id);
                putUint32(entries, key);
            }
            putUint32(entries, indexAndKind);
            // Spreads the names over 31 streams, 0x1000 to 0x101E. For the numeric id 0x8233 in
            // set index 3, 0x8233 ^ 6 is 0x8235, whose remainder by 31 is 8, so it goes to 0x1008
            // and the stream __substg1.0_10080102. Names that fall in the same bucket follow one
            // another in it.
            std::uint32_t bucket = 0x1000 + ((key ^ ((guidIndex << 1) | (isString ? 1u : 0u))) % 0x1F);
            putUint32(buckets[bucket], key);
            putUint32(buckets[bucket], indexAndKind);
        }
        stream(*map.get(), "__substg1.0_00020102", guids);
        stream(*map.get(), "__substg1.0_00030102", entries);
        stream(*map.get(), "__substg1.0_00040102", strings);
        for (const auto &[bucket, bucketEntries] : buckets)
            stream(*map.get(), "__substg1.0_" + hexTag(bucket << 16 | PT_BINARY), bucketEntries);
    }

private:
    StoreDatabase &db_;
    std::string label_;
    std::map<ULONG, ULONG> fileIds_; // the store's id -> the file's
    // In order of first use; the index plus 0x8000 is the property id in the file.
    std::vector<NamedProperty> names_;
};

} // namespace

// The order matters: clearing removes every element whose name starts with two underscores, so it
// must come before anything is written, and the name map is complete only once the whole message
// tree has been written.
void writeMsgStorage(StoreDatabase &db, std::int64_t message, com::IStorage &storage, const std::string &label) {
    Writer writer(db, label);
    writer.clearEarlierSave(storage);
    writer.writeMessage(message, storage, true, 0);
    writer.writeNames(storage);
}

} // namespace qp::mapi
