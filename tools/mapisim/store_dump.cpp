// mapisim dump.
#include "tools/mapisim/store_dump.h"

#include <cjson/cJSON.h>
#include <nettle/sha1.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "connectors/kit/json_reading.h"
#include "platform/com/com_object.h"
#include "platform/com/guid.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"
#include "tools/mapisim/property_json.h"

namespace qp::mapisim {
namespace {

using com::ComPtr;

// Lets a ComPtr take the result of a MAPI call: the pointer that receive() hands out is recast to
// the typed Interface ** that the call's last parameter wants.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    return reinterpret_cast<Interface **>(held.receive());
}

struct FreeBuffer {
    void operator()(void *buffer) const { MAPIFreeBuffer(buffer); }
};
// Row sets need their own deleter: FreeProws frees the property array of each row as well as the
// set, where MAPIFreeBuffer would free only the outer block.
struct FreeRows {
    void operator()(SRowSet *rows) const { FreeProws(rows); }
};
using connector::JsonPointer;
using connector::jsonText;

void check(HRESULT result, const std::string &what) {
    if (com::FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", std::uint32_t(result));
        std::string detail = MapiSimLastError();
        throw std::runtime_error(what + " failed with " + code + (detail.empty() ? "" : " (" + detail + ")"));
    }
}

// Values the store makes, left out of the JSON form.
bool isStoreMade(ULONG tag) {
    // Holds property ids without their types, so a tag matches whatever type it carries;
    // isStoreMade strips the type from its argument in the same way.
    static const std::set<ULONG> made = {PROP_ID(PR_ENTRYID),
                                         PROP_ID(PR_RECORD_KEY),
                                         PROP_ID(PR_INSTANCE_KEY),
                                         PROP_ID(PR_OBJECT_TYPE),
                                         PROP_ID(PR_STORE_ENTRYID),
                                         PROP_ID(PR_STORE_RECORD_KEY),
                                         PROP_ID(PR_PARENT_ENTRYID),
                                         PROP_ID(PR_CREATION_TIME),
                                         PROP_ID(PR_LAST_MODIFICATION_TIME),
                                         PROP_ID(PR_ATTACH_NUM),
                                         PROP_ID(PR_ROWID),
                                         PROP_ID(PR_CONTENT_COUNT),
                                         PROP_ID(PR_SUBFOLDERS),
                                         PROP_ID(PR_FOLDER_TYPE),
                                         PROP_ID(PR_IPM_CONTACT_ENTRYID),
                                         PROP_ID(PR_IPM_APPOINTMENT_ENTRYID),
                                         PROP_ID(PR_IPM_TASK_ENTRYID),
                                         PROP_ID(PR_HASATTACH)};
    return made.count(PROP_ID(tag)) != 0;
}

// Walks the store once and builds both forms side by side: line() appends to text_ while the cJSON
// tree grows, and run() returns one of them at the end. Each level hands its finished node to its
// parent, from attachment to message to folder. A value goes into the text even when isStoreMade
// keeps it out of the JSON.
class Dumper {
public:
    explicit Dumper(bool json) : json_(json) {}

    std::string run(IMsgStore *store) {
        SPropValue *subtree = nullptr;
        check(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree), "HrGetOneProp(PR_IPM_SUBTREE_ENTRYID)");
        std::unique_ptr<SPropValue, FreeBuffer> held(subtree);
        ComPtr<IUnknown> top;
        ULONG type = 0;
        check(store->OpenEntry(subtree->Value.bin.cb, reinterpret_cast<ENTRYID *>(subtree->Value.bin.lpb), nullptr, 0,
                               &type, out(top)),
              "OpenEntry");
        // Must be set before dumpMessages and walkFolders run, since both open their entries
        // through store_.
        store_ = store;
        JsonPointer folders(cJSON_CreateArray());
        // Messages kept in the IPM subtree itself (a PST may hold some)
        // come first, under the path "".
        auto *subtreeFolder = static_cast<IMAPIFolder *>(top.get());
        JsonPointer topMessages(cJSON_CreateArray());
        // The heading has to stand before the message lines, but whether there are messages is
        // known only afterwards. The text so far is kept here and put back when the count is 0, so
        // an empty subtree leaves no trace in either form.
        const std::string before = text_;
        line(0, "folder (IPM subtree)");
        if (dumpMessages(subtreeFolder, topMessages.get()) > 0) {
            cJSON *entry = cJSON_CreateObject();
            cJSON_AddItemToArray(folders.get(), entry);
            cJSON_AddStringToObject(entry, "path", "");
            // release() passes the array to the entry, which from then on frees it. In the other
            // branch topMessages still owns the empty array and deletes it.
            cJSON_AddItemToObject(entry, "messages", topMessages.release());
        } else {
            text_ = before;
        }
        walkFolders(subtreeFolder, "", folders.get());
        if (!json_)
            return text_;
        JsonPointer root(cJSON_CreateObject());
        cJSON_AddItemToObject(root.get(), "folders", folders.release());
        return connector::formattedJsonText(root.get()) + "\n";
    }

private:
    // Two spaces for each level: depth 0 is a folder, 1 a message, and 2 a message's own
    // properties, which are thus indented by four spaces.
    void line(int depth, const std::string &text) { text_ += std::string(std::size_t(depth) * 2, ' ') + text + "\n"; }

    // Returns pairs of entry id and UTF-8 name, copied out of the rows, so the table and its rows
    // are already freed when walkFolders recurses into the children.
    std::vector<std::pair<std::string, std::string>> childFolders(IMAPIFolder *folder) {
        ComPtr<IMAPITable> table;
        check(folder->GetHierarchyTable(0, out(table)), "GetHierarchyTable");
        // Has the memory layout of an SPropTagArray, a count followed by that many tags, and is
        // cast to one below. cValues must agree with the length of the array.
        struct {
            ULONG cValues = 2;
            ULONG aulPropTag[2] = {PR_ENTRYID, PR_DISPLAY_NAME_W};
        } columns;
        SRowSet *rows = nullptr;
        check(HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows),
              "HrQueryAllRows");
        std::unique_ptr<SRowSet, FreeRows> held(rows);
        std::vector<std::pair<std::string, std::string>> children;
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SPropValue *props = rows->aRow[i].lpProps;
            std::string id(reinterpret_cast<const char *>(props[0].Value.bin.lpb), props[0].Value.bin.cb);
            // The columns come back in the order asked, so props[1] is the name. A folder without
            // one has an error value there, whose type is not PT_UNICODE, and gets an empty name.
            std::string name =
                PROP_TYPE(props[1].ulPropTag) == PT_UNICODE ? utf8OfWide(props[1].Value.lpszW) : std::string();
            children.emplace_back(id, name);
        }
        return children;
    }

    // The messages of `folder` into `messages`, with their dump lines.
    // Returns how many there were.
    ULONG dumpMessages(IMAPIFolder *folder, cJSON *messages) {
        ULONG type = 0;
        ComPtr<IMAPITable> contents;
        check(folder->GetContentsTable(0, out(contents)), "GetContentsTable");
        struct {
            ULONG cValues = 1;
            ULONG aulPropTag[1] = {PR_ENTRYID};
        } columns;
        SRowSet *rows = nullptr;
        check(HrQueryAllRows(contents.get(), reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows),
              "HrQueryAllRows");
        std::unique_ptr<SRowSet, FreeRows> held(rows);
        for (ULONG i = 0; i < rows->cRows; ++i) {
            const SBinary &entryId = rows->aRow[i].lpProps[0].Value.bin;
            ComPtr<IUnknown> message;
            check(store_->OpenEntry(entryId.cb, reinterpret_cast<const ENTRYID *>(entryId.lpb), &IID_IMessage, 0, &type,
                                    out(message)),
                  "OpenEntry");
            // Numbered from 1 for the reader, while load counts from 0 in its messages: "message
            // 1" here is messages[0] there.
            line(1, "message " + std::to_string(i + 1));
            cJSON_AddItemToArray(messages, readMessage(static_cast<IMessage *>(message.get()), 2, 0));
        }
        return rows->cRows;
    }

    // Goes depth first and adds each folder to the one flat `folders` array before its children,
    // so the nesting shows only in the paths. `parent` must stay open during the call; the ComPtr
    // of the calling level sees to that.
    void walkFolders(IMAPIFolder *parent, const std::string &prefix, cJSON *folders) {
        for (const auto &[id, name] : childFolders(parent)) {
            ComPtr<IUnknown> opened;
            ULONG type = 0;
            check(store_->OpenEntry(ULONG(id.size()), reinterpret_cast<const ENTRYID *>(id.data()), &IID_IMAPIFolder, 0,
                                    &type, out(opened)),
                  "OpenEntry");
            auto *folder = static_cast<IMAPIFolder *>(opened.get());
            // Load splits the path at "^" again: the child "Work" of "Inbox" becomes "Inbox^Work".
            // Children of the IPM subtree have an empty prefix and get their bare name.
            std::string path = prefix.empty() ? name : prefix + "^" + name;
            cJSON *entry = cJSON_CreateObject();
            cJSON_AddItemToArray(folders, entry);
            cJSON_AddStringToObject(entry, "path", path.c_str());
            line(0, "folder " + path);
            cJSON *props = cJSON_CreateObject();
            cJSON *named = cJSON_CreateArray();
            // Run for its dump lines. Of a folder's properties the JSON form keeps only the
            // container class, so both collections are thrown away after the class has been taken
            // out.
            readProps(folder, 1, props, named);
            // cJSON_AddStringToObject copies the text, so deleting `props` afterwards does not
            // touch the entry's "class".
            if (cJSON *containerClass = cJSON_GetObjectItem(props, tagText(PR_CONTAINER_CLASS_W).c_str()))
                cJSON_AddStringToObject(entry, "class", containerClass->valuestring);
            cJSON_Delete(props);
            cJSON_Delete(named);
            dumpMessages(folder, cJSON_AddArrayToObject(entry, "messages"));
            walkFolders(folder, path, folders);
        }
    }

    // Every property of `object` into `props` (by tag) and `named`, with
    // one dump line each.
    void readProps(IMAPIProp *object, int depth, cJSON *props, cJSON *named) {
        // Every tag but an attachment's data, which is streamed apart.
        SPropTagArray *list = nullptr;
        check(object->GetPropList(0, &list), "GetPropList");
        std::unique_ptr<SPropTagArray, FreeBuffer> heldList(list);
        // Closes the gaps in place: kept never runs ahead of i, so no tag is overwritten before it
        // was read. The shortened list is then what GetProps is asked for.
        ULONG kept = 0;
        for (ULONG i = 0; i < list->cValues; ++i)
            if (PROP_ID(list->aulPropTag[i]) != PROP_ID(PR_ATTACH_DATA_BIN))
                list->aulPropTag[kept++] = list->aulPropTag[i];
        list->cValues = kept;
        ULONG count = 0;
        SPropValue *values = nullptr;
        HRESULT result = object->GetProps(list, 0, &count, &values);
        check(result, "GetProps");
        std::unique_ptr<SPropValue, FreeBuffer> held(values);
        // Holds positions in `values`, not tags. Named properties are put off to the end so that
        // one GetNamesFromIDs call can resolve them together.
        std::vector<ULONG> namedTags;
        for (ULONG i = 0; i < count; ++i) {
            ULONG tag = values[i].ulPropTag;
            // An error type marks a property GetProps could not deliver, and an object has no
            // plain value to print. Embedded messages are opened by readAttachment instead.
            if (PROP_TYPE(tag) == PT_ERROR || PROP_TYPE(tag) == PT_OBJECT ||
                PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_BIN))
                continue;
            cJSON *value = jsonOfValue(values[i]);
            if (!value)
                continue;
            // An id in this range is given out by the store and means nothing in another one, so
            // such a property must be described by its GUID and name or number. The value made
            // above only showed that it has a JSON form; it is made again below.
            if (PROP_ID(tag) >= kFirstNamedPropertyId) {
                namedTags.push_back(i);
                cJSON_Delete(value);
                continue;
            }
            line(depth, tagText(tag) + " " + jsonText(value));
            // From here the value has one owner: it is either deleted or handed to `props`. The
            // line above must come first, as it still reads the value.
            if (isStoreMade(tag))
                cJSON_Delete(value);
            else
                cJSON_AddItemToObject(props, tagText(tag).c_str(), value);
        }
        if (namedTags.empty())
            return;
        // Builds an SPropTagArray out of plain words, the count first and then the tags: two named
        // properties give {2, tag, tag}. `asked` points into this vector, so it must outlive the
        // call and not grow after the cast.
        std::vector<ULONG> words{ULONG(namedTags.size())};
        for (ULONG index : namedTags)
            words.push_back(values[index].ulPropTag);
        auto *asked = reinterpret_cast<SPropTagArray *>(words.data());
        ULONG namesCount = 0;
        MAPINAMEID **names = nullptr;
        result = object->GetNamesFromIDs(&asked, nullptr, 0, &namesCount, &names);
        check(result, "GetNamesFromIDs");
        std::unique_ptr<MAPINAMEID *, FreeBuffer> heldNames(names);
        for (std::size_t i = 0; i < namedTags.size(); ++i) {
            const SPropValue &value = values[namedTags[i]];
            // GetNamesFromIDs may succeed with a warning and leave a null entry for an id it has
            // no name for. Without a name there is nothing to load the property by, so it is left
            // out of both forms.
            if (!names[i])
                continue;
            cJSON *entry = cJSON_CreateObject();
            cJSON_AddStringToObject(entry, "set", com::guidText(*names[i]->lpguid).c_str());
            std::string which;
            if (names[i]->ulKind == MNID_ID) {
                char id[16];
                std::snprintf(id, sizeof id, "0x%04X", std::uint32_t(names[i]->Kind.lID));
                cJSON_AddStringToObject(entry, "id", id);
                which = std::string("id ") + id;
            } else {
                std::string name = utf8OfWide(names[i]->Kind.lpwstrName);
                cJSON_AddStringToObject(entry, "name", name.c_str());
                which = "name \"" + name + "\"";
            }
            // Only the type, such as "0x001F", is written, since the id half of the tag holds only
            // for this store. Load joins the type to the id that its own store gives the name.
            char type[16];
            std::snprintf(type, sizeof type, "0x%04X", PROP_TYPE(value.ulPropTag));
            cJSON_AddStringToObject(entry, "tag", type);
            cJSON *json = jsonOfValue(value);
            line(depth, "named " + com::guidText(*names[i]->lpguid) + " " + which + " " + type + " " + jsonText(json));
            cJSON_AddItemToObject(entry, "value", json);
            cJSON_AddItemToArray(named, entry);
        }
    }

    // A message, recipient or attachment object's "props" and "named".
    cJSON *readObject(IMAPIProp *object, int depth) {
        cJSON *entry = cJSON_CreateObject();
        cJSON *props = cJSON_AddObjectToObject(entry, "props");
        // Kept apart from `entry` until it is known to hold something, so an object without named
        // properties gets no "named" member at all.
        cJSON *named = cJSON_CreateArray();
        readProps(object, depth, props, named);
        if (cJSON_GetArraySize(named))
            cJSON_AddItemToObject(entry, "named", named);
        else
            cJSON_Delete(named);
        return entry;
    }

    // `depth` is the indentation of the dump lines, `nesting` the number of messages this one is
    // embedded in. They grow at different rates: an embedded message lies two levels deeper in the
    // text but only one in nesting.
    cJSON *readMessage(IMessage *message, int depth, int nesting) {
        cJSON *entry = readObject(message, depth);
        ComPtr<IMAPITable> recipients;
        check(message->GetRecipientTable(0, out(recipients)), "GetRecipientTable");
        // Asks for all the columns the table can give, because its default set may leave some out
        // and the dump would then miss recipient properties.
        SPropTagArray *columns = nullptr;
        check(recipients->QueryColumns(TBL_ALL_COLUMNS, &columns), "QueryColumns");
        std::unique_ptr<SPropTagArray, FreeBuffer> heldColumns(columns);
        SRowSet *rows = nullptr;
        check(HrQueryAllRows(recipients.get(), columns, nullptr, nullptr, 0, &rows), "HrQueryAllRows");
        std::unique_ptr<SRowSet, FreeRows> heldRows(rows);
        if (rows->cRows) {
            cJSON *list = cJSON_AddArrayToObject(entry, "recipients");
            for (ULONG i = 0; i < rows->cRows; ++i) {
                line(depth, "recipient " + std::to_string(i + 1));
                cJSON *recipient = cJSON_CreateObject();
                cJSON *props = cJSON_AddObjectToObject(recipient, "props");
                for (ULONG c = 0; c < rows->aRow[i].cValues; ++c) {
                    const SPropValue &value = rows->aRow[i].lpProps[c];
                    // Rows of one table share their columns, so a property that only some
                    // recipients have comes as an error value for the others.
                    if (PROP_TYPE(value.ulPropTag) == PT_ERROR)
                        continue;
                    cJSON *json = jsonOfValue(value);
                    if (!json)
                        continue;
                    line(depth + 1, tagText(value.ulPropTag) + " " + jsonText(json));
                    if (isStoreMade(value.ulPropTag))
                        cJSON_Delete(json);
                    else
                        cJSON_AddItemToObject(props, tagText(value.ulPropTag).c_str(), json);
                }
                cJSON_AddItemToArray(list, recipient);
            }
        }
        ComPtr<IMAPITable> attachments;
        check(message->GetAttachmentTable(0, out(attachments)), "GetAttachmentTable");
        struct {
            ULONG cValues = 1;
            ULONG aulPropTag[1] = {PR_ATTACH_NUM};
        } number;
        SRowSet *numbers = nullptr;
        check(HrQueryAllRows(attachments.get(), reinterpret_cast<SPropTagArray *>(&number), nullptr, nullptr, 0,
                             &numbers),
              "HrQueryAllRows");
        std::unique_ptr<SRowSet, FreeRows> heldNumbers(numbers);
        if (numbers->cRows) {
            cJSON *list = cJSON_AddArrayToObject(entry, "attachments");
            for (ULONG i = 0; i < numbers->cRows; ++i) {
                // Attachments are opened by the number from the table, not by row position, since
                // numbers may have gaps after a deletion. The heading line shows this same number.
                ULONG n = numbers->aRow[i].lpProps[0].Value.ul;
                ComPtr<IAttach> attachment;
                check(message->OpenAttach(n, nullptr, 0, out(attachment)), "OpenAttach");
                cJSON_AddItemToArray(list, readAttachment(attachment.get(), n, depth, nesting));
            }
        }
        return entry;
    }

    // Reads the data, then the properties, then the message inside, if there is one. That calls
    // readMessage, which calls this again for the inner attachments, so `nesting` is what bounds
    // the recursion.
    cJSON *readAttachment(IAttach *attachment, ULONG number, int depth, int nesting) {
        // The data first, for its size and SHA-1 on the heading line.
        ComPtr<IUnknown> stream;
        HRESULT result = attachment->OpenProperty(PR_ATTACH_DATA_BIN, &com::IID_IStream, 0, 0, out(stream));
        std::string heading = "attachment " + std::to_string(number);
        std::string base64;
        bool hasData = false;
        // An attachment without data answers MAPI_E_NOT_FOUND and gets neither size nor hash. One
        // whose stream is empty still counts as having data and gets "size 0", so load creates the
        // empty stream again.
        if (result == com::S_OK) {
            hasData = true;
            auto *bytes = static_cast<com::IStream *>(stream.get());
            sha1_ctx sha;
            sha1_init(&sha);
            std::uint64_t size = 0;
            // 16383 bytes are 5461 groups of 3 and encode to 21844 characters without padding.
            // Only the last, shorter piece can end in "=", so the joined pieces read as one Base64
            // text.
            std::string piece(16383, '\0'); // a multiple of 3: Base64 groups stay whole
            for (;;) {
                ULONG got = 0;
                check(bytes->Read(piece.data(), ULONG(piece.size()), &got), "IStream::Read");
                if (!got)
                    break;
                sha1_update(&sha, got, reinterpret_cast<const std::uint8_t *>(piece.data()));
                size += got;
                // The text form shows only size and hash, so the encoding is spared there; the
                // "data" member then stays empty in a tree that run() does not print.
                if (json_)
                    base64 += base64Encode(piece.substr(0, got));
                if (got < piece.size())
                    break;
            }
            std::uint8_t digest[SHA1_DIGEST_SIZE];
            sha1_digest(&sha, sizeof digest, digest);
            // Two digits a byte and the final zero make 41 characters. Each snprintf ends its pair
            // with a zero that the next pair overwrites.
            char hex[2 * SHA1_DIGEST_SIZE + 1];
            for (int i = 0; i < SHA1_DIGEST_SIZE; ++i)
                std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            heading += " size " + std::to_string(size) + " sha1 " + hex;
        } else if (result != MAPI_E_NOT_FOUND) {
            check(result, "OpenProperty(PR_ATTACH_DATA_BIN)");
        }
        line(depth, heading);
        cJSON *entry = readObject(attachment, depth + 1);
        if (hasData)
            cJSON_AddStringToObject(entry, "data", base64.c_str());
        ComPtr<IUnknown> embedded;
        result = attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, out(embedded));
        // A message at nesting 31 still has its embedded message dumped, at nesting 32, and there
        // it stops. Load accepts the same 32 levels, so the depth of a dump never keeps it from
        // being loaded.
        if (result == com::S_OK && nesting < 32) {
            line(depth + 1, "message");
            cJSON_AddItemToObject(entry, "message",
                                  readMessage(static_cast<IMessage *>(embedded.get()), depth + 2, nesting + 1));
        } else if (result != MAPI_E_NOT_FOUND && result != com::S_OK) {
            check(result, "OpenProperty(PR_ATTACH_DATA_OBJ)");
        }
        return entry;
    }

    bool json_;
    // Borrowed from the caller of run(), which must keep the store open until the dump is done.
    IMsgStore *store_ = nullptr;
    std::string text_;
};

} // namespace

// A fresh Dumper for each call, as text_ collects lines and is not cleared between runs.
std::string dumpStore(IMsgStore *store, bool json) { return Dumper(json).run(store); }

} // namespace qp::mapisim
