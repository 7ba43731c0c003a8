// The .msg reader: streams are read through IStream::Read until it gives
// nothing more, and every size, count and index taken from the file is
// checked against what was read before it is used.
#include "platform/mapi/msg_file_reader.h"

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/task_memory.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/control.h"
#include "platform/mapi/mapi_error.h"
#include "platform/mapi/ole_object_storage.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"

namespace qp::mapi {
namespace {

using com::ComPtr;

// Streams larger than this are refused (a .msg file cannot hold more).
constexpr std::uint64_t kLargestStream = std::uint64_t(1) << 32;
// Bounds the recursion of readMessage. The top-level message has depth 0 and the test comes before
// each descent, so depths 1 to 32 are read and a message at depth 33 makes the file corrupt.
constexpr int kDeepestEmbedding = 32;

// Copied with memcpy because the offset need not be aligned for an integer. The bytes are taken in
// the host's order.
std::uint32_t readUint32(const std::string &bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4); // the caller checked the size
    return value;
}

// Needs 8 bytes from the offset on; like readUint32, it makes no check of its own.
std::uint64_t readUint64(const std::string &bytes, std::size_t at) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

// Widens byte by byte, which gives the right name only for ASCII.
std::u16string wideName(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Eight upper-case digits with leading zeros, the form substream names use: PR_ATTACH_DATA_OBJ
// gives 3701000D.
std::string hexTag(ULONG tag) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", tag);
    return text;
}

// Reads one file into the store. readNames has to run before readMessage, since the property ids
// from 0x8000 up are translated through the map it fills; embedded messages use the same map.
// Damage throws through corrupt, while a property the store cannot hold is reported by leftOut and
// the import goes on.
class Reader {
public:
    Reader(StoreDatabase &db, std::string label) : db_(db), label_(std::move(label)) {}

    [[noreturn]] void corrupt(const std::string &what) const {
        throw MapiError(MAPI_E_CORRUPT_DATA, label_ + ": " + what);
    }

    // The whole of a stream of `storage`, or nothing when it is missing.
    std::optional<std::string> stream(com::IStorage &storage, const std::string &name) {
        ComPtr<com::IStream> held;
        std::u16string wide = wideName(name);
        HRESULT result = storage.OpenStream(wide.c_str(), nullptr, com::STGM_READ | com::STGM_SHARE_EXCLUSIVE, 0,
                                            reinterpret_cast<com::IStream **>(held.receive()));
        // Only a missing stream gives an empty result, so that each caller can decide whether it
        // was required. Other failures throw here.
        if (result == com::STG_E_FILENOTFOUND)
            return std::nullopt;
        if (com::FAILED(result))
            corrupt("stream " + name + " cannot be opened (" + com::compoundFileError() + ")");
        std::string bytes;
        char piece[65536];
        for (;;) {
            ULONG got = 0;
            if (com::FAILED(held->Read(piece, sizeof piece, &got)))
                corrupt("stream " + name + " cannot be read (" + com::compoundFileError() + ")");
            // A short read is not the end; the loop stops when a read succeeds with no bytes.
            if (got == 0)
                break;
            bytes.append(piece, got);
            // Checked after each piece, so an oversized stream is refused at most 64 KB past the
            // limit and not read to its end.
            if (bytes.size() > kLargestStream)
                corrupt("stream " + name + " is larger than a message file can hold");
        }
        return bytes;
    }

    // Nothing when the storage is missing, and an exception for other failures, as in stream().
    std::optional<ComPtr<com::IStorage>> openStorage(com::IStorage &parent, const std::string &name) {
        ComPtr<com::IStorage> held;
        std::u16string wide = wideName(name);
        HRESULT result = parent.OpenStorage(wide.c_str(), nullptr, com::STGM_READ | com::STGM_SHARE_EXCLUSIVE, nullptr,
                                            0, reinterpret_cast<com::IStorage **>(held.receive()));
        if (result == com::STG_E_FILENOTFOUND)
            return std::nullopt;
        if (com::FAILED(result))
            corrupt("storage " + name + " cannot be opened (" + com::compoundFileError() + ")");
        return held;
    }

    // The names of the storages directly in `storage` that begin `prefix`.
    std::vector<std::string> storagesNamed(com::IStorage &storage, const std::string &prefix) {
        ComPtr<com::IEnumSTATSTG> elements;
        if (com::FAILED(
                storage.EnumElements(0, nullptr, 0, reinterpret_cast<com::IEnumSTATSTG **>(elements.receive()))))
            corrupt("its elements cannot be listed (" + com::compoundFileError() + ")");
        std::vector<std::string> names;
        for (;;) {
            com::STATSTG element{};
            ULONG fetched = 0;
            if (elements->Next(1, &element, &fetched) != com::S_OK || fetched != 1)
                break;
            std::string name = com::elementNameUtf8(element);
            // The element's name is allocated for the caller, so it is freed on each pass, after
            // the copy in `name` was made.
            com::CoTaskMemFree(element.pwcsName);
            // rfind with position 0 tests only the start of the name, so the prefix elsewhere in
            // it does not match. Streams with such a name are passed over.
            if (element.type == com::STGTY_STORAGE && name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        return names;
    }

    // The named-property map of the top-level storage.
    void readNames(com::IStorage &top) {
        auto names = openStorage(top, "__nameid_version1.0");
        // Without the map, nameIds_ stays empty and readProperties leaves out each property with
        // an id from 0x8000 up.
        if (!names)
            return;
        com::IStorage &map = *names->get();
        // A missing stream counts as an empty one: without entries the loop does nothing, and an
        // entry that needs a missing GUID or string fails its own check below.
        std::string guids = stream(map, "__substg1.0_00020102").value_or("");
        std::string entries = stream(map, "__substg1.0_00030102").value_or("");
        std::string strings = stream(map, "__substg1.0_00040102").value_or("");
        for (std::size_t at = 0; at + 8 <= entries.size(); at += 8) {
            std::uint32_t idOrOffset = readUint32(entries, at);
            std::uint32_t indexAndKind = readUint32(entries, at + 4);
            NamedProperty name;
            // The second word packs three fields. For 0x00050007, bit 0 is 1 (a string name), the
            // next 15 bits give GUID index 3, and the upper half gives property index 5, hence
            // file id 0x8005.
            std::uint32_t guidIndex = (indexAndKind >> 1) & 0x7FFF;
            ULONG propertyIndex = indexAndKind >> 16;
            if (guidIndex == 1)
                name.set = PS_MAPI;
            else if (guidIndex == 2)
                name.set = PS_PUBLIC_STRINGS;
            else if (guidIndex >= 3 && std::size_t(guidIndex - 3) * 16 + 16 <= guids.size())
                std::memcpy(&name.set, guids.data() + std::size_t(guidIndex - 3) * 16, 16);
            else
                corrupt("named property " + std::to_string(at / 8) + " names GUID " + std::to_string(guidIndex) +
                        ", which the GUID stream does not hold");
            if (indexAndKind & 1) {
                name.kind = MNID_STRING;
                // The offset is widened before 4 is added, and the length field must lie wholly
                // inside the stream before it is read.
                if (std::size_t(idOrOffset) + 4 > strings.size())
                    corrupt("named property " + std::to_string(at / 8) + " has its name past the string stream");
                std::uint32_t length = readUint32(strings, idOrOffset);
                // Compared by subtraction, which cannot go below zero after the check above. With
                // 20 bytes of strings and offset 8, at most 8 bytes of name can follow the length.
                // An odd length cannot be UTF-16.
                if (length % 2 || length > strings.size() - idOrOffset - 4)
                    corrupt("named property " + std::to_string(at / 8) + " has a name longer than the string stream");
                name.name = utf16BytesToUtf8(strings.substr(std::size_t(idOrOffset) + 4, length));
            } else {
                name.kind = MNID_ID;
                name.id = LONG(idOrOffset);
            }
            // Property index 0x7FFE gives 0xFFFE, the last id accepted; an entry above that is
            // skipped, not treated as damage.
            ULONG fileId = 0x8000 + propertyIndex;
            if (fileId > 0xFFFE)
                continue;
            // An existing name keeps its store id; one is created only when the lookup gives none,
            // so names shared with the store map to the same property.
            ULONG storeId = db_.findName(name).value_or(0);
            if (!storeId)
                storeId = db_.createName(name);
            nameIds_[fileId] = storeId;
        }
    }

    // Names a property of the file the store is given without.
    void leftOut(const std::string &where, ULONG tag, const std::string &why) {
        warningLine(label_ + ": " + where + ": property " + hexTag(tag) + " not imported: " + why);
    }

    // Copies the object kept in `storage` (property stream with a header of
    // `headerSize` bytes) into the saved object `object`.
    void readProperties(com::IStorage &storage, std::size_t headerSize, std::int64_t object, const std::string &where) {
        auto properties = stream(storage, "__properties_version1.0");
        if (!properties)
            corrupt("the property stream __properties_version1.0 is missing");
        const std::string &bytes = *properties;
        // The header is skipped without being read, but it must be there, as the entries start
        // right after it.
        if (bytes.size() < headerSize)
            corrupt("the property stream is shorter than its header");
        // Handling of the data object waits until the loop is done, because the attachment method
        // that decides about it may come later in the stream.
        bool dataObject = false;
        // Each entry takes 16 bytes: the tag at 0 and the value, or what stands for it, at 8. An
        // incomplete entry at the end is ignored.
        for (std::size_t at = headerSize; at + 16 <= bytes.size(); at += 16) {
            ULONG tag = readUint32(bytes, at);
            ULONG type = PROP_TYPE(tag);
            ULONG id = PROP_ID(tag);
            if (id >= 0x8000) {
                auto mapped = nameIds_.find(id);
                if (mapped == nameIds_.end()) {
                    leftOut(where, tag, "its id has no entry in the named-property map");
                    continue;
                }
                // Only the id changes, to the one the store gave the name; the type stays that of
                // the file.
                tag = PROP_TAG(type, mapped->second);
            }
            PropValue value;
            value.tag = tag;
            // Passes the tag as the file has it, not the translated one, because the names of the
            // value substreams are built from the file's ids.
            if (!readValue(storage, readUint32(bytes, at), bytes, at + 8, value)) {
                if (tag == PR_ATTACH_DATA_OBJ)
                    dataObject = true; // a storage of its own, read below
                else
                    leftOut(where, readUint32(bytes, at),
                            type == PT_ERROR    ? "an error code stands in for its value"
                            : type == PT_OBJECT ? "the store keeps no object of this kind"
                                                : "the store has no form for its type");
                continue;
            }
            db_.writeProperty(object, value);
        }
        if (!dataObject)
            return;
        // Read back from the store, where the loop above has just written it.
        LONG method = attachMethod(object);
        if (method == ATTACH_OLE)
            readObjectStorage(storage, object, where);
        else if (method != ATTACH_EMBEDDED_MSG) // an embedded message's storage is read as the message
            leftOut(where, PR_ATTACH_DATA_OBJ, "the store keeps an object only for an OLE or message attachment");
    }

    // Gives 0 when the attachment has no method, which is neither OLE nor embedded, so its data
    // object is left out with a warning.
    LONG attachMethod(std::int64_t attachment) {
        auto method = db_.readProperty(attachment, PROP_ID(PR_ATTACH_METHOD));
        return method ? LONG(method->integer) : 0;
    }

    // An OLE attachment's object storage, kept in the store as the bytes
    // of a compound file that holds it (what the attachment's data stream
    // gives, as Outlook's own stores do).
    void readObjectStorage(com::IStorage &attachment, std::int64_t object, const std::string &where) {
        const std::string name = "__substg1.0_" + hexTag(PR_ATTACH_DATA_OBJ);
        auto inner = openStorage(attachment, name);
        // The property entry promised an object, so a missing storage is damage and not an empty
        // attachment.
        if (!inner)
            corrupt(where + " is an OLE attachment without its object storage " + name);
        PropValue value;
        // Same property id with a binary type, so the object is stored as plain bytes.
        value.tag = CHANGE_PROP_TYPE(PR_ATTACH_DATA_OBJ, PT_BINARY);
        value.bytes = docfileOfStorage(*inner->get(), label_ + ": " + where);
        db_.writeProperty(object, value);
    }

    // One value: fixed-size in the entry, the rest in substreams. False for
    // a type the store does not keep (objects, errors).
    bool readValue(com::IStorage &storage, ULONG fileTag, const std::string &entry, std::size_t at, PropValue &value) {
        // Reads all 8 bytes of the value field whatever the type; the caller's loop made sure that
        // they exist.
        std::uint64_t raw = readUint64(entry, at);
        ULONG type = PROP_TYPE(fileTag);
        switch (type) {
        // The casts to signed types keep negative numbers: 0xFFFF becomes -1, not 65535.
        case PT_SHORT: value.integer = std::int16_t(raw & 0xFFFF); return true;
        case PT_LONG: value.integer = std::int32_t(raw & 0xFFFFFFFF); return true;
        // Any nonzero value in the low 16 bits becomes 1.
        case PT_BOOLEAN: value.integer = (raw & 0xFFFF) ? 1 : 0; return true;
        case PT_FLOAT: {
            float real = 0;
            std::memcpy(&real, entry.data() + at, 4);
            value.real = real;
            return true;
        }
        case PT_DOUBLE:
        case PT_APPTIME: std::memcpy(&value.real, entry.data() + at, 8); return true;
        case PT_CURRENCY:
        case PT_I8:
        case PT_SYSTIME: value.integer = std::int64_t(raw); return true;
        default: break;
        }
        std::string name = "__substg1.0_" + hexTag(fileTag);
        if (type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY || type == PT_CLSID) {
            auto data = stream(storage, name);
            // The entry says the value exists, so a missing stream is damage. Returning false is
            // kept for types the store has no form for.
            if (!data)
                corrupt("the stream " + name + " of property " + hexTag(fileTag) + " is missing");
            value.bytes = std::move(*data);
            if (type == PT_CLSID && value.bytes.size() != 16)
                corrupt("the GUID in " + name + " is not 16 bytes");
            // Changes only the two text types; binary values and GUIDs keep their zero bytes.
            trimText(type, value.bytes);
            return true;
        }
        // Single-valued types not handled above, such as objects and errors, end here;
        // readProperties picks the reason to report.
        if (!(type & MV_FLAG))
            return false;
        ULONG single = type & ~MV_FLAG;
        auto data = stream(storage, name);
        if (!data)
            corrupt("the stream " + name + " of property " + hexTag(fileTag) + " is missing");
        const std::string &list = *data;
        std::size_t width = 0;
        // Width of one element in the list stream. For texts and binaries the element is not the
        // value, which has a stream of its own. A type without a case here, such as a list of
        // floats, is left out.
        switch (single) {
        case PT_SHORT: width = 2; break;
        case PT_LONG: width = 4; break;
        case PT_DOUBLE:
        case PT_CURRENCY:
        case PT_I8:
        case PT_SYSTIME: width = 8; break;
        case PT_CLSID: width = 16; break;
        case PT_STRING8:
        case PT_UNICODE: width = 4; break;
        case PT_BINARY: width = 8; break;
        default: return false;
        }
        // For a list of PT_LONG, 12 bytes are three values, and 10 bytes are refused.
        if (list.size() % width)
            corrupt("the list " + name + " is not a whole number of values");
        std::size_t count = list.size() / width;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t offset = i * width;
            // For these types the list serves only to count the values. A PT_UNICODE list of 12
            // bytes means three, read from the streams ending in -00000000, -00000001 and
            // -00000002.
            if (single == PT_STRING8 || single == PT_UNICODE || single == PT_BINARY) {
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "-%08X", unsigned(i));
                auto item = stream(storage, name + suffix);
                if (!item)
                    corrupt("the value stream " + name + suffix + " is missing");
                trimText(single, *item);
                value.items.push_back(std::move(*item));
            } else if (single == PT_CLSID) {
                value.items.push_back(list.substr(offset, 16));
            } else if (single == PT_DOUBLE) {
                double real = 0;
                std::memcpy(&real, list.data() + offset, 8);
                value.reals.push_back(real);
            } else if (single == PT_SHORT) {
                std::int16_t number = 0;
                std::memcpy(&number, list.data() + offset, 2);
                value.integers.push_back(number);
            } else if (single == PT_LONG) {
                // Goes through a signed 32-bit type so that negative numbers keep their sign.
                value.integers.push_back(std::int32_t(readUint32(list, offset)));
            } else {
                value.integers.push_back(std::int64_t(readUint64(list, offset)));
            }
        }
        return true;
    }

    // Texts are kept without their terminator.
    static void trimText(ULONG type, std::string &bytes) {
        if (type == PT_UNICODE) {
            // An odd last byte is dropped first, so that the loop below looks at whole code units.
            if (bytes.size() % 2)
                bytes.pop_back();
            // Both bytes must be zero: 41 00 00 00 is cut to 41 00, and the letter's own zero byte
            // stays. Repeated terminators are all removed.
            while (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0)
                bytes.resize(bytes.size() - 2);
        } else if (type == PT_STRING8) {
            while (!bytes.empty() && bytes.back() == 0)
                bytes.pop_back();
        }
    }

    // A message: top-level (32-byte header) or embedded (24).
    std::int64_t readMessage(com::IStorage &storage, std::int64_t parent, bool topLevel, int depth) {
        // The row is inserted before anything is read, since properties, recipients and
        // attachments are written under its id.
        std::int64_t message = db_.insertObject(ObjectKind::Message, parent, 0);
        readProperties(storage, topLevel ? 32 : 24, message, topLevel ? "the message" : "an embedded message");
        for (const std::string &name : storagesNamed(storage, "__recip_version1.0_#")) {
            auto recipient = openStorage(storage, name);
            // The number in the storage's name becomes the object's number, which Message later
            // uses as the recipient's row id.
            std::int64_t row = db_.insertObject(ObjectKind::Recipient, message, numberIn(name));
            readProperties(*recipient->get(), 8, row, name);
        }
        for (const std::string &name : storagesNamed(storage, "__attach_version1.0_#")) {
            auto held = openStorage(storage, name);
            com::IStorage &attachStorage = *held->get();
            std::int64_t attachment = db_.insertObject(ObjectKind::Attachment, message, numberIn(name));
            // Must come before the method is looked up below, as it writes that property to the
            // store.
            readProperties(attachStorage, 8, attachment, name);
            auto method = db_.readProperty(attachment, PROP_ID(PR_ATTACH_METHOD));
            if (method && method->integer == ATTACH_EMBEDDED_MSG) {
                auto inner = openStorage(attachStorage, "__substg1.0_" + hexTag(PR_ATTACH_DATA_OBJ));
                if (!inner)
                    corrupt(name + " is an embedded message without its storage");
                if (depth >= kDeepestEmbedding)
                    corrupt("embedded messages nest deeper than " + std::to_string(kDeepestEmbedding));
                // The embedded message is stored as a child of the attachment, which is where
                // Attachment::OpenProperty looks for it.
                readMessage(*inner->get(), attachment, false, depth + 1);
            }
        }
        return message;
    }

    // Turns the part after '#' into a number: __recip_version1.0_#0000000A gives 10.
    std::int64_t numberIn(const std::string &name) {
        std::size_t hash = name.find('#');
        std::string digits = name.substr(hash + 1);
        // Exactly eight hex digits are required, because stoul by itself would accept leading
        // blanks, a sign or a 0x prefix. Eight digits also fit a 32-bit unsigned long.
        if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            corrupt("the storage " + name + " has no number");
        return std::int64_t(std::stoul(digits, nullptr, 16));
    }

private:
    // Not owned; the database has to outlive the reader.
    StoreDatabase &db_;
    std::string label_;
    std::map<ULONG, ULONG> nameIds_; // the file's id -> the store's
};

} // namespace

// Returns the id of the top-level message. Rows are written as the file is read and no transaction
// is opened here, so a caller that wants all or nothing wraps the call in one and commits only
// after it returns, as OpenIMsgOnIStg does.
std::int64_t readMsgStorage(com::IStorage &storage, StoreDatabase &db, std::int64_t parent, const std::string &label) {
    Reader reader(db, label);
    reader.readNames(storage);
    return reader.readMessage(storage, parent, true, 0);
}

} // namespace qp::mapi
