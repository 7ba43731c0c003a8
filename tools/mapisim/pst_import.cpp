// Importing a PST or OST file into a store of the stand-in.
#include "tools/mapisim/pst_import.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <vector>

#include "connectors/pst/pstfile/store.h"
#include "platform/codepage.h"
#include "platform/com/com_object.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"
#include "tools/mapisim/pst_message_copy.h"

namespace qp::mapisim {
namespace {

using namespace qp::mapi;
using com::ComPtr;

// The subtree's entry id is looked up on the property bag of this node, which ipmSubtree opens
// before it tries folder names.
constexpr fairport::node_id kMessageStoreNode = 0x21;
constexpr fairport::prop_id kIpmSubtreeEntryId = 0x35E0;
constexpr fairport::prop_id kContainerClass = 0x3613;
// Compared in lower case by removeUnbroughtStandardFolders; a folder with another name is never
// removed there.
constexpr const char *kStandardFolders[] = {"Inbox", "Contacts", "Calendar", "Tasks"};

// Lets a call that fills an Interface ** write straight into the holder, which then owns the
// reference; callers have nothing to release by hand.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    return reinterpret_cast<Interface **>(held.receive());
}

std::string utf8(const std::u16string &text) { return platform::utf16ToUtf8(text); }

// Changes A to Z and nothing else, so the bytes of multi-byte UTF-8 characters stay as they are
// and the result does not depend on the locale: "INBOX" becomes "inbox", while "É" stays "É".
std::string lowered(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A property that is absent and one whose reading throws both give an empty text, so one damaged
// name or class does not end the import.
std::u16string textOr(const fairport::const_property_object &bag, fairport::prop_id id) {
    try {
        if (bag.has_prop(id))
            return bag.read_text(id);
    } catch (const std::exception &) {
    }
    return {};
}

// Gives an empty pointer when the entry cannot be opened or is no folder; the caller has to test
// for it. The id is a byte string that may hold zeros, so its length comes from size().
ComPtr<IMAPIFolder> openFolder(IMsgStore *store, const std::string &entryId) {
    ComPtr<com::IUnknown> object;
    ULONG type = 0;
    if (com::FAILED(store->OpenEntry(ULONG(entryId.size()), reinterpret_cast<const ENTRYID *>(entryId.data()), nullptr,
                                     MAPI_BEST_ACCESS, &type, out(object))) ||
        type != MAPI_FOLDER)
        return {};
    // detach() hands over the one reference that OpenEntry gave and adopt() takes it without
    // adding another, so the count stays balanced.
    return ComPtr<IMAPIFolder>::adopt(static_cast<IMAPIFolder *>(object.detach()));
}

// The IPM subtree's node: the last four bytes of the message store's
// PR_IPM_SUBTREE_ENTRYID; in a file whose message store lacks it (an OST),
// the folder named "IPM_SUBTREE" or beginning with "Top of" at the root or
// one level below it (not under "Root - Public").
struct SubtreePlace {
    fairport::node_id subtree = 0;
    fairport::node_id topFolder = 0; // the root's folder that holds it, or the subtree itself
};

// Tries the entry id first and falls back to folder names when the property is missing, shorter
// than four bytes or unreadable. Both fields of the result are equal when the id decides or the
// subtree lies directly at the root; importPst relies on this to tell whether siblings need to be
// listed.
SubtreePlace ipmSubtree(const std::shared_ptr<fairport::db_context> &db, const fairport::folder &root) {
    try {
        fairport::property_bag store(db->open_node(kMessageStoreNode));
        const std::vector<std::uint8_t> id = store.value_bytes(kIpmSubtreeEntryId);
        if (id.size() >= 4) {
            // The node id is stored low byte first. With a 24-byte entry id, `at` is 20, and the
            // bytes 22 80 00 00 found there give node 0x8022.
            const std::size_t at = id.size() - 4;
            const fairport::node_id node = fairport::node_id(id[at]) | fairport::node_id(id[at + 1]) << 8 |
                                           fairport::node_id(id[at + 2]) << 16 | fairport::node_id(id[at + 3]) << 24;
            return {node, node};
        }
    } catch (const std::exception &) {
    }
    auto nameOf = [](const fairport::folder &f) {
        return lowered(utf8(textOr(f.get_property_bag(), fairport::prop_display_name)));
    };
    // rfind with position 0 can match only at the start, so this is a prefix test. Names arrive
    // lowered: "Top of Personal Folders" passes as "top of personal folders".
    auto isSubtree = [](const std::string &name) { return name == "ipm_subtree" || name.rfind("top of", 0) == 0; };
    for (const fairport::folder &top : root.subfolders()) {
        const std::string name = nameOf(top);
        if (isSubtree(name))
            return {top.get_id(), top.get_id()};
        // An OST keeps the mailbox's subtree in "Root - Mailbox".
        if (name.rfind("root - public", 0) == 0)
            continue;
        // The search goes no deeper than this level, and the first match in file order wins.
        for (const fairport::folder &below : top.subfolders())
            if (isSubtree(nameOf(below)))
                return {below.get_id(), top.get_id()};
    }
    // Caught in importPst, which puts the file's path in front of the text and ends the import.
    throw std::runtime_error("no IPM subtree");
}

// Holds the state of one import: the nodes already visited, the names found directly below the
// subtree and the number of failures. A folder's messages are copied before its subfolders, and an
// error costs the folder or message it arises in while the loop goes on with the next one.
class Importer {
public:
    Importer(const std::shared_ptr<fairport::db_context> &db, const std::string &pstPath)
        : pstPath_(pstPath), copy_(db, pstPath) {}

    // The folders below `from`, made below `into`; `path` names `from`.
    void copyFolders(const fairport::folder &from, IMAPIFolder *into, const std::string &path, bool top) {
        const auto rows = from.subfolders();
        // The iterator is advanced by hand so that *it is evaluated inside the try: an entry that
        // cannot be read is counted and the walk continues with its neighbour.
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            // Stands in for the name in the error line when reading the folder fails before its
            // name is known.
            std::string name = "(unreadable)";
            try {
                const fairport::folder child = *it;
                const std::u16string wide = child.get_name();
                name = utf8(wide);
                // Each node is copied once. This also ends the recursion if the file's folder
                // tables lead back to a folder already visited. A repeated folder is reported but
                // does not count as a failure.
                if (!seen_.insert(child.get_id()).second) {
                    std::fprintf(stderr, "mapisim: %s: folder %s^%s is named again; left out\n", pstPath_.c_str(),
                                 path.c_str(), name.c_str());
                    continue;
                }
                // OPEN_IF_EXISTS makes a file's "Inbox" land in the Inbox the new store already
                // has instead of being refused as a duplicate.
                ComPtr<IMAPIFolder> made;
                HRESULT result = into->CreateFolder(FOLDER_GENERIC, wide.c_str(), nullptr, nullptr,
                                                    MAPI_UNICODE | OPEN_IF_EXISTS, out(made));
                if (com::FAILED(result))
                    throw std::runtime_error("the store refuses the folder (" + std::to_string(result) + ")");
                setClass(made.get(), textOr(child.get_property_bag(), kContainerClass));
                // Recorded once the folder exists in the store and only for direct children of the
                // subtree, the level at which removeUnbroughtStandardFolders compares names.
                if (top)
                    topNames_.insert(lowered(name));
                // At the top level `path` is empty, so "Inbox" stays "Inbox"; its child "Old"
                // becomes "Inbox^Old".
                const std::string childPath = path.empty() ? name : path + "^" + name;
                copyMessages(child, made.get(), childPath);
                copyFolders(child, made.get(), childPath, false);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "mapisim: %s: folder %s^%s left out: %s\n", pstPath_.c_str(), path.c_str(),
                             name.c_str(), error.what());
                ++failures_;
            }
        }
    }

    const std::set<std::string> &topNames() const { return topNames_; }
    int failures() const { return failures_; }

    // The messages of `from`, made in `into`; `path` names `from`.
    void copyMessages(const fairport::folder &from, IMAPIFolder *into, const std::string &path);

private:
    // The folder may have been there before and carry a class of its own. Without a class in the
    // file that one is deleted, so the result matches the file either way. Failures are ignored
    // here and the folder's contents are still copied.
    static void setClass(IMAPIFolder *folder, const std::u16string &folderClass) {
        if (folderClass.empty()) {
            // Laid out as an SPropTagArray: the count first, then that many tags.
            ULONG tags[2] = {1, PR_CONTAINER_CLASS_W};
            (void)folder->DeleteProps(reinterpret_cast<SPropTagArray *>(tags), nullptr);
        } else {
            SPropValue value{};
            value.ulPropTag = PR_CONTAINER_CLASS_W;
            // SetProps takes a non-const pointer; the text belongs to the caller and outlives the
            // call.
            value.Value.lpszW = const_cast<char16_t *>(folderClass.c_str());
            (void)folder->SetProps(1, &value, nullptr);
        }
        (void)folder->SaveChanges(0);
    }

    std::string pstPath_;
    PstMessageCopy copy_;
    // Shared by all levels of the recursion, so a folder met again in another branch is recognised
    // too.
    std::set<fairport::node_id> seen_;
    std::set<std::string> topNames_;
    // Counts folders and messages left out. An embedded message skipped for its depth is reported
    // by PstMessageCopy but not counted here.
    int failures_ = 0;
};

void Importer::copyMessages(const fairport::folder &from, IMAPIFolder *into, const std::string &path) {
    const auto rows = from.messages();
    std::size_t number = 0;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        // Counted before the message is read, so the number in an error line is its position in
        // the folder, starting at 1, with unreadable messages included.
        ++number;
        const std::string where = "message " + std::to_string(number) + " of " + path;
        try {
            const fairport::message message = *it;
            ComPtr<IMessage> made;
            if (com::FAILED(into->CreateMessage(nullptr, 0, out(made))))
                throw std::runtime_error(std::string("the store refuses it: ") + MapiSimLastError());
            // An exception from anywhere in the copy, attachments included, skips the SaveChanges
            // below, so a partly filled message is not saved.
            copy_.copy(message, made.get(), where);
            if (com::FAILED(made->SaveChanges(0)))
                throw std::runtime_error(std::string("the store refuses it: ") + MapiSimLastError());
        } catch (const std::exception &error) {
            std::fprintf(stderr, "mapisim: %s: %s left out: %s\n", pstPath_.c_str(), where.c_str(), error.what());
            ++failures_;
        }
    }
}

// Removes the standard folders the store was made with that the file did
// not bring.
void removeUnbroughtStandardFolders(IMAPIFolder *subtree, const std::set<std::string> &brought) {
    // Runs after copyFolders, because `brought` must hold every top-level name by then. If the
    // table cannot be had, the standard folders simply stay.
    ComPtr<IMAPITable> table;
    if (com::FAILED(subtree->GetHierarchyTable(0, out(table))))
        return;
    // A count of two and the two columns; their order fixes lpProps[0] as the entry id and
    // lpProps[1] as the name below.
    ULONG tags[3] = {2, PR_ENTRYID, PR_DISPLAY_NAME_W};
    SRowSet *rows = nullptr;
    if (com::FAILED(HrQueryAllRows(table.get(), reinterpret_cast<SPropTagArray *>(tags), nullptr, nullptr, 0, &rows)))
        return;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SRow &row = rows->aRow[i];
        // A column without a value comes back under a tag of type PT_ERROR, and its union then
        // holds no text pointer.
        if (row.cValues < 2 || row.lpProps[1].ulPropTag != PR_DISPLAY_NAME_W)
            continue;
        const std::string name = utf8(row.lpProps[1].Value.lpszW);
        bool standard = false;
        for (const char *known : kStandardFolders)
            standard = standard || lowered(name) == lowered(known);
        // If the file brought "INBOX", `brought` holds "inbox" and the store's "Inbox" stays; if
        // it brought no such folder, "Inbox" is deleted.
        if (standard && !brought.count(lowered(name)))
            (void)subtree->DeleteFolder(row.lpProps[0].Value.bin.cb,
                                        reinterpret_cast<const ENTRYID *>(row.lpProps[0].Value.bin.lpb), 0, nullptr, 0);
    }
    // The rows own the names and entry ids used in the loop, so they are freed after it.
    FreeProws(rows);
}

} // namespace

std::string importPst(const std::string &storePath, const std::string &pstPath) {
    std::error_code error;
    // The error_code overload does not throw, which matters because this check stands outside the
    // try.
    if (std::filesystem::exists(storePath, error))
        return storePath + ": already exists";
    // The name differs from the final one only by its suffix, so both lie in the same directory
    // and the rename need not move data. A partial file left by a killed run is deleted first.
    const std::string partial = storePath + ".importing";
    std::filesystem::remove(partial, error);
    int failures = 0;
    try {
        const auto db = fairport::open_database(std::wstring(pstPath.begin(), pstPath.end()));
        const fairport::folder root(db->open_node(fairport::nid_root_folder));
        const SubtreePlace place = ipmSubtree(db, root);
        // Every other folder of the root, and when the subtree lies one
        // level down (an OST's "Root - Mailbox"), its siblings.
        auto nameOf = [](const fairport::folder &f) {
            return utf8(textOr(f.get_property_bag(), fairport::prop_display_name));
        };
        // Prints what will not be imported and changes nothing. In a PST whose subtree lies at the
        // root, topFolder equals subtree and the inner loop is not reached; in an OST it lists the
        // siblings below the holding folder.
        for (const fairport::folder &top : root.subfolders()) {
            if (top.get_id() == place.subtree)
                continue;
            if (top.get_id() != place.topFolder) {
                std::printf("left out (outside the IPM subtree): %s\n", nameOf(top).c_str());
                continue;
            }
            for (const fairport::folder &below : top.subfolders())
                if (below.get_id() != place.subtree)
                    std::printf("left out (outside the IPM subtree): %s^%s\n", nameOf(top).c_str(),
                                nameOf(below).c_str());
        }
        // Opened before the store is created, so an unreadable subtree ends the import before a
        // partial file exists.
        const fairport::folder pstSubtree(db->open_node(place.subtree));
        ComPtr<IMsgStore> store;
        if (com::FAILED(MapiSimCreateStore(partial.c_str(), out(store))))
            return partial + ": " + MapiSimLastError();
        SPropValue *value = nullptr;
        if (HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, &value) != com::S_OK)
            return partial + ": the new store has no IPM subtree";
        // Copied with its length, since the id may contain zero bytes, and before MAPIFreeBuffer
        // releases the memory it points into.
        const std::string subtreeId(reinterpret_cast<const char *>(value->Value.bin.lpb), value->Value.bin.cb);
        MAPIFreeBuffer(value);
        ComPtr<IMAPIFolder> subtree = openFolder(store.get(), subtreeId);
        if (!subtree)
            return partial + ": the new store's IPM subtree cannot be opened";
        Importer importer(db, pstPath);
        // Messages lying directly in the subtree have no folder name, so this label is used in
        // their error lines.
        importer.copyMessages(pstSubtree, subtree.get(), "(IPM subtree)");
        importer.copyFolders(pstSubtree, subtree.get(), "", true);
        removeUnbroughtStandardFolders(subtree.get(), importer.topNames());
        // Taken out of the try block because the importer, the database and the store are all
        // released at its end, before the rename.
        failures = importer.failures();
    } catch (const std::exception &failure) {
        // Unwinding has already released the store and the database when this runs.
        std::filesystem::remove(partial, error);
        return pstPath + ": " + failure.what();
    }
    std::filesystem::rename(partial, storePath, error);
    if (error) {
        std::filesystem::remove(partial, error);
        return storePath + ": cannot be put in place: " + error.message();
    }
    // The store is in place by now and stays there; the text tells the caller that it is
    // incomplete.
    if (failures > 0)
        return pstPath + ": " + std::to_string(failures) + " folders or messages could not be read (named above)";
    return {};
}

} // namespace qp::mapisim
