// mapisim load.
#include "tools/mapisim/store_load.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "connectors/kit/json_reading.h"
#include "platform/com/com_object.h"
#include "platform/com/guid.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"
#include "tools/mapisim/property_json.h"

namespace qp::mapisim {
namespace {

using com::ComPtr;

// Lets a ComPtr take the result of a MAPI call: receive() hands out the place for the pointer,
// recast here to the type the call expects.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    return reinterpret_cast<Interface **>(held.receive());
}

struct FreeBuffer {
    void operator()(void *buffer) const { MAPIFreeBuffer(buffer); }
};

// A fault in the description, with where it is ("folders[0].messages[1]").
struct DescriptionError {
    std::string where;
    std::string why;
};

// One property known by GUID and either number or name. `kind` tells which of `id` and `name`
// counts; writeProps hands only that one to the store.
struct NamedValue {
    GUID set{};
    ULONG kind = MNID_ID;
    LONG id = 0;
    std::u16string name;
    SPropValue value{}; // tag PROP_TAG(type, 0) until the id is known
};

// The values point into memory that hangs on `chain`, so they may be used only while this object
// lives. Moving it into a vector keeps them valid, because the allocation itself stays where it
// is.
struct ObjectDescription {
    std::unique_ptr<void, FreeBuffer> chain; // every value's memory
    std::vector<SPropValue> props;
    std::vector<NamedValue> named;
};

struct MessageDescription;

struct AttachmentDescription : ObjectDescription {
    bool hasData = false;
    std::string data;
    // Held by pointer because the type is still incomplete here and contains attachments itself.
    // Null means that the attachment has no embedded message.
    std::unique_ptr<MessageDescription> message;
};

struct MessageDescription : ObjectDescription {
    std::vector<ObjectDescription> recipients;
    std::vector<AttachmentDescription> attachments;
};

struct FolderDescription {
    std::vector<std::string> path;
    std::string containerClass;
    std::vector<MessageDescription> messages;
};

[[noreturn]] void fault(const std::string &where, const std::string &why) { throw DescriptionError{where, why}; }

// Fills the part that messages, recipients and attachments share. `where` grows with each step
// down, so a fault names the exact spot, such as "folders[0].messages[1].props.0x0037001F".
// Nothing is sent to the store here.
void readObject(const cJSON *json, const std::string &where, ObjectDescription &object) {
    if (!cJSON_IsObject(json))
        fault(where, "not an object");
    void *chain = nullptr;
    // One byte is enough: the block serves only as the root that the values' own allocations are
    // tied to, and freeing it frees them all.
    if (MAPIAllocateBuffer(1, &chain) != 0)
        throw std::bad_alloc();
    // Owned before the first value is read, so a fault thrown further down still frees what was
    // allocated. The raw pointer stays in use for valueOfJson.
    object.chain.reset(chain);
    const cJSON *props = cJSON_GetObjectItemCaseSensitive(json, "props");
    if (props && !cJSON_IsObject(props))
        fault(where + ".props", "not an object");
    for (const cJSON *item = props ? props->child : nullptr; item; item = item->next) {
        auto tag = parseTag(item->string);
        // The key carries id and type together: "0x0037001F" is id 0x0037 with type 0x001F. An id
        // of 0 is refused, which also catches a bare type given as key.
        if (!tag || PROP_ID(*tag) == 0)
            fault(where + ".props", std::string("\"") + item->string + "\" is not a tag \"0xIIIITTTT\"");
        // Ids from here up are assigned by each store to its own names, so a number taken from
        // another store could hit a different property.
        if (PROP_ID(*tag) >= kFirstNamedPropertyId)
            fault(where + ".props." + item->string, "a named property's id: give it in \"named\"");
        SPropValue value{};
        std::string why;
        if (!valueOfJson(item, *tag, value, chain, why))
            fault(where + ".props." + item->string, why);
        object.props.push_back(value);
    }
    const cJSON *named = cJSON_GetObjectItemCaseSensitive(json, "named");
    if (named && !cJSON_IsArray(named))
        fault(where + ".named", "not an array");
    int index = 0;
    for (const cJSON *item = named ? named->child : nullptr; item; item = item->next, ++index) {
        std::string at = where + ".named[" + std::to_string(index) + "]";
        NamedValue entry;
        const std::optional<std::string> set = connector::memberString(item, "set");
        auto guid = set ? com::parseGuid(*set) : std::nullopt;
        if (!guid)
            fault(at + ".set", "not a GUID \"{8-4-4-4-12}\"");
        entry.set = *guid;
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(item, "id");
        const cJSON *name = cJSON_GetObjectItemCaseSensitive(item, "name");
        // Exactly one of the two must be there. Both, neither, one of the wrong type or an empty
        // name all end in the last branch.
        if (cJSON_IsString(id) && !name) {
            auto number = parseTag(id->valuestring);
            if (!number)
                fault(at + ".id", "not a number \"0x8530\"");
            entry.kind = MNID_ID;
            // parseTag serves here as a plain hexadecimal reader: "0x8530" becomes 34096, the
            // number within the GUID's set and not a property id of the store.
            entry.id = LONG(*number);
        } else if (cJSON_IsString(name) && !id && *name->valuestring) {
            entry.kind = MNID_STRING;
            entry.name = com::Utf8ToWide(name->valuestring);
        } else {
            fault(at, "needs either \"id\" or \"name\"");
        }
        const std::optional<std::string> tag = connector::memberString(item, "tag");
        auto type = tag ? parseTag(*tag) : std::nullopt;
        // A type fills only the low 16 bits, so "0x001F" passes while a whole tag such as
        // "0x0037001F" is refused.
        if (!type || *type > 0xFFFF)
            fault(at + ".tag", "not a property type \"0x001F\"");
        const cJSON *value = cJSON_GetObjectItemCaseSensitive(item, "value");
        std::string why;
        // The id half stays 0, as only the store can supply it: type 0x001F gives the tag
        // 0x0000001F until writeProps completes it.
        if (!value || !valueOfJson(value, PROP_TAG(*type, 0), entry.value, chain, why))
            fault(at + ".value", value ? why : "missing");
        object.named.push_back(std::move(entry));
    }
}

void readMessage(const cJSON *json, const std::string &where, MessageDescription &message, int depth) {
    if (!cJSON_IsObject(json))
        fault(where, "not an object");
    // The outermost message has depth 0, so 32 levels of embedding pass and the 33rd is refused.
    // This bounds the recursion here and in writeMessage, which follows the same tree.
    if (depth > 32)
        fault(where, "embedded messages nested deeper than 32");
    readObject(json, where, message);
    const cJSON *recipients = cJSON_GetObjectItemCaseSensitive(json, "recipients");
    int index = 0;
    for (const cJSON *item = recipients ? recipients->child : nullptr; item; item = item->next, ++index) {
        ObjectDescription recipient;
        readObject(item, where + ".recipients[" + std::to_string(index) + "]", recipient);
        message.recipients.push_back(std::move(recipient));
    }
    const cJSON *attachments = cJSON_GetObjectItemCaseSensitive(json, "attachments");
    index = 0;
    for (const cJSON *item = attachments ? attachments->child : nullptr; item; item = item->next, ++index) {
        std::string at = where + ".attachments[" + std::to_string(index) + "]";
        AttachmentDescription attachment;
        readObject(item, at, attachment);
        const cJSON *data = cJSON_GetObjectItemCaseSensitive(item, "data");
        if (data) {
            // Data that is not a text and text that does not decode both end up as nullopt and
            // share one fault.
            auto bytes = cJSON_IsString(data) ? base64Decode(data->valuestring) : std::nullopt;
            if (!bytes)
                fault(at + ".data", "not Base64");
            // Kept apart from `data`, so that an attachment of zero bytes still gets its stream
            // while one without "data" gets none.
            attachment.hasData = true;
            attachment.data = std::move(*bytes);
        }
        const cJSON *embedded = cJSON_GetObjectItemCaseSensitive(item, "message");
        if (embedded) {
            attachment.message = std::make_unique<MessageDescription>();
            readMessage(embedded, at + ".message", *attachment.message, depth + 1);
        }
        message.attachments.push_back(std::move(attachment));
    }
}

// Turns the whole JSON tree into plain structures and throws DescriptionError at the first fault.
// Folders keep the order of the file, which is also the order they are created in.
std::vector<FolderDescription> readDescription(const cJSON *root) {
    if (!cJSON_IsObject(root))
        fault("", "the description is not an object");
    const cJSON *folders = cJSON_GetObjectItemCaseSensitive(root, "folders");
    if (!cJSON_IsArray(folders))
        fault("folders", "missing or not an array");
    std::vector<FolderDescription> list;
    int index = 0;
    for (const cJSON *item = folders->child; item; item = item->next, ++index) {
        std::string where = "folders[" + std::to_string(index) + "]";
        FolderDescription folder;
        const cJSON *path = cJSON_GetObjectItemCaseSensitive(item, "path");
        if (!cJSON_IsString(path))
            fault(where + ".path", "missing or not a text");
        std::string text = path->valuestring;
        // "" is the IPM subtree itself (a PST's messages may be kept there).
        for (std::size_t start = 0; !text.empty();) {
            // "Inbox^Work" gives "Inbox" with the caret at 5, then "Work" from 6, and the missing
            // further caret ends the loop. A leading, doubled or trailing "^" yields an empty part
            // and is a fault.
            std::size_t caret = text.find('^', start);
            std::string part = text.substr(start, caret == std::string::npos ? std::string::npos : caret - start);
            if (part.empty())
                fault(where + ".path", "an empty folder name in \"" + text + "\"");
            folder.path.push_back(part);
            if (caret == std::string::npos)
                break;
            start = caret + 1;
        }
        const cJSON *containerClass = cJSON_GetObjectItemCaseSensitive(item, "class");
        if (containerClass && !cJSON_IsString(containerClass))
            fault(where + ".class", "not a text");
        if (containerClass)
            folder.containerClass = containerClass->valuestring;
        const cJSON *messages = cJSON_GetObjectItemCaseSensitive(item, "messages");
        if (messages && !cJSON_IsArray(messages))
            fault(where + ".messages", "not an array");
        int number = 0;
        for (const cJSON *message = messages ? messages->child : nullptr; message; message = message->next, ++number) {
            MessageDescription described;
            readMessage(message, where + ".messages[" + std::to_string(number) + "]", described, 0);
            folder.messages.push_back(std::move(described));
        }
        list.push_back(std::move(folder));
    }
    return list;
}

// A failed call, named.
struct CallError {
    std::string what;
    HRESULT result;
};

// Only failure codes throw; warnings count as success. The store's code travels in the exception
// and loadDescription turns it into text.
void check(HRESULT result, const std::string &what) {
    if (com::FAILED(result))
        throw CallError{what, result};
}

// Sets plain and named properties in one SetProps call, after asking the store for the ids of the
// names. The caller must still save the object. `described` has to stay alive and unchanged
// meanwhile, as the name structures and values point into it.
void writeProps(IMAPIProp *object, ObjectDescription &described) {
    // A copy, because the named values are appended with ids that belong to this store. Only the
    // structures are copied; texts and binaries stay in the memory of `described`.
    std::vector<SPropValue> values = described.props;
    if (!described.named.empty()) {
        // Sized at once and never grown: `pointers` takes the addresses of its elements, which a
        // reallocation would leave dangling.
        std::vector<MAPINAMEID> names(described.named.size());
        std::vector<MAPINAMEID *> pointers;
        for (std::size_t i = 0; i < described.named.size(); ++i) {
            NamedValue &entry = described.named[i];
            names[i].lpguid = &entry.set;
            names[i].ulKind = entry.kind;
            if (entry.kind == MNID_ID)
                names[i].Kind.lID = entry.id;
            else
                names[i].Kind.lpwstrName = entry.name.data();
            pointers.push_back(&names[i]);
        }
        SPropTagArray *ids = nullptr;
        // With MAPI_CREATE the store gives an id to a name it has not met before. The ids come
        // back in the order of the names, which the loop below depends on.
        check(object->GetIDsFromNames(ULONG(pointers.size()), pointers.data(), MAPI_CREATE, &ids), "GetIDsFromNames");
        std::unique_ptr<SPropTagArray, FreeBuffer> held(ids);
        for (std::size_t i = 0; i < described.named.size(); ++i) {
            SPropValue value = described.named[i].value;
            // Joins the type from the description to the id from the store: type 0x001F and id
            // 0x8005 make the tag 0x8005001F.
            value.ulPropTag = PROP_TAG(PROP_TYPE(value.ulPropTag), PROP_ID(ids->aulPropTag[i]));
            values.push_back(value);
        }
    }
    if (!values.empty())
        check(object->SetProps(ULONG(values.size()), values.data(), nullptr), "SetProps");
}

// Writes everything below one message but leaves saving it to the caller. Inner objects are saved
// from the inside out, embedded message, then attachment, then message, since each save only hands
// the changes up to the object that contains it.
void writeMessage(IMessage *message, MessageDescription &described) {
    writeProps(message, described);
    if (!described.recipients.empty()) {
        // An ADRLIST ends in an array of variable length, so its room is computed for the number
        // of recipients and taken as raw bytes. The vector frees it, whatever happens in the call.
        std::vector<std::uint8_t> space(CbNewADRLIST(ULONG(described.recipients.size())));
        auto *list = reinterpret_cast<ADRLIST *>(space.data());
        list->cRows = ULONG(described.recipients.size());
        for (std::size_t i = 0; i < described.recipients.size(); ++i) {
            list->aRow[i].cValues = ULONG(described.recipients[i].props.size());
            // Lent, not copied: the rows point at the property arrays of `described`, which
            // remains their owner. So the list must not be freed with the MAPI functions.
            list->aRow[i].lpProps = described.recipients[i].props.data();
        }
        check(message->ModifyRecipients(0, list), "ModifyRecipients");
    }
    for (AttachmentDescription &attachment : described.attachments) {
        ComPtr<IAttach> made;
        ULONG number = 0;
        check(message->CreateAttach(nullptr, 0, &number, out(made)), "CreateAttach");
        writeProps(made.get(), attachment);
        if (attachment.hasData) {
            ComPtr<IUnknown> stream;
            // The two flags together make the stream if it is missing and open it for writing.
            check(made->OpenProperty(PR_ATTACH_DATA_BIN, &com::IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, out(stream)),
                  "OpenProperty");
            auto *bytes = static_cast<com::IStream *>(stream.get());
            // Writes in pieces of at most 16384 bytes: 40000 bytes go out as 16384, 16384 and
            // 7232. Empty data skips the loop, yet the stream has been created and is committed.
            for (std::size_t at = 0; at < attachment.data.size(); at += 16384) {
                ULONG piece = ULONG(std::min<std::size_t>(16384, attachment.data.size() - at));
                check(bytes->Write(attachment.data.data() + at, piece, nullptr), "IStream::Write");
            }
            check(bytes->Commit(0), "IStream::Commit");
        }
        if (attachment.message) {
            ComPtr<IUnknown> embedded;
            check(made->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, out(embedded)),
                  "OpenProperty");
            auto *inner = static_cast<IMessage *>(embedded.get());
            writeMessage(inner, *attachment.message);
            // Without this save the embedded message would be dropped when `inner` is released,
            // and saving the attachment afterwards would not bring it back.
            check(inner->SaveChanges(0), "SaveChanges");
        }
        check(made->SaveChanges(0), "SaveChanges");
    }
}

} // namespace

// Starts at the IPM subtree and goes down one name at a time, creating what is missing. An empty
// path returns the subtree itself. A failed call throws CallError.
ComPtr<IMAPIFolder> openFolder(IMsgStore *store, const std::vector<std::string> &path) {
    SPropValue *subtree = nullptr;
    check(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree), "HrGetOneProp");
    std::unique_ptr<SPropValue, FreeBuffer> held(subtree);
    ComPtr<IUnknown> top;
    ULONG type = 0;
    check(store->OpenEntry(subtree->Value.bin.cb, reinterpret_cast<ENTRYID *>(subtree->Value.bin.lpb), &IID_IMAPIFolder,
                           MAPI_BEST_ACCESS, &type, out(top)),
          "OpenEntry");
    auto folder = ComPtr<IMAPIFolder>::adopt(static_cast<IMAPIFolder *>(top.detach()));
    for (const std::string &name : path) {
        std::u16string wide = com::Utf8ToWide(name);
        ComPtr<IMAPIFolder> child;
        // OPEN_IF_EXISTS makes an existing folder count as success, so several entries can share a
        // parent and a description can be loaded into a store that already has the folders.
        check(folder->CreateFolder(FOLDER_GENERIC, wide.c_str(), nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS,
                                   out(child)),
              "CreateFolder \"" + name + "\"");
        folder = child;
    }
    return folder;
}

namespace {

// Gives the line number as text, counted from 1: a position after two line breaks is on line "3".
// A null pointer or one outside `json` gives an empty text, as its line cannot be told.
std::string lineOf(const std::string &json, const char *at) {
    if (!at || at < json.data() || at > json.data() + json.size())
        return "";
    return std::to_string(1 + std::count(json.data(), at, '\n'));
}

} // namespace

// Works in two passes: the description is read and checked completely, then written. A fault in
// the file therefore leaves the store untouched, while a failed call midway leaves the folders and
// messages saved before it. Returns an empty text on success and otherwise one line with file,
// place and reason.
std::string loadDescription(IMsgStore *store, const std::string &file, const std::string &json) {
    const char *end = nullptr;
    // The whole text must be the one value: no bytes may follow it.
    const connector::JsonPointer root(cJSON_ParseWithOpts(json.c_str(), &end, true));
    if (!root) {
        // The parser's own error position is preferred, with the end of parsing as the fallback.
        // Both point into `json`, which lineOf needs to count the lines.
        const char *at = cJSON_GetErrorPtr();
        return file + ": line " + lineOf(json, at ? at : end) + ": not JSON";
    }
    std::vector<FolderDescription> folders;
    try {
        folders = readDescription(root.get());
    } catch (const DescriptionError &error) {
        return file + ": " + (error.where.empty() ? "" : error.where + ": ") + error.why;
    }
    // Declared outside the try block so that the handler can still name the folder or message that
    // was being written when the call failed.
    std::string where;
    try {
        for (std::size_t f = 0; f < folders.size(); ++f) {
            where = "folders[" + std::to_string(f) + "]";
            FolderDescription &folder = folders[f];
            ComPtr<IMAPIFolder> target = openFolder(store, folder.path);
            // Set only when the description gives a class, so a folder that already exists
            // otherwise keeps its own.
            if (!folder.containerClass.empty()) {
                std::u16string wide = com::Utf8ToWide(folder.containerClass);
                SPropValue value{};
                value.ulPropTag = PR_CONTAINER_CLASS_W;
                value.Value.lpszW = wide.data();
                check(target->SetProps(1, &value, nullptr), "SetProps");
            }
            for (std::size_t m = 0; m < folder.messages.size(); ++m) {
                where = "folders[" + std::to_string(f) + "].messages[" + std::to_string(m) + "]";
                ComPtr<IMessage> message;
                check(target->CreateMessage(nullptr, 0, out(message)), "CreateMessage");
                writeMessage(message.get(), folder.messages[m]);
                // The message becomes part of the folder only with this save, which is why it
                // comes after its recipients and attachments. If writeMessage throws, the
                // unfinished message is released unsaved.
                check(message->SaveChanges(0), "SaveChanges");
            }
        }
    } catch (const CallError &error) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", std::uint32_t(error.result));
        std::string detail = MapiSimLastError();
        return file + ": " + where + ": " + error.what + " failed with " + code +
               (detail.empty() ? "" : " (" + detail + ")");
    }
    return "";
}

} // namespace qp::mapisim
