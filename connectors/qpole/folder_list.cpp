// The connector's folder list and the reader's entry points around it.
#include "connectors/qpole/folder_list.h"

#include <cstdio>
#include <optional>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/qpole/calendar_sources.h"
#include "connectors/qpole/contact_csv_reader.h"
#include "connectors/qpole/dbx_blocks.h"
#include "connectors/qpole/nk2_reader.h"
#include "connectors/qpole/unison_file.h"
#include "platform/codepage.h"
#include "platform/directory_search.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"
#include "toolkit/header_line_reader.h"
#include "toolkit/message_input.h"

namespace qp::qpole {

namespace {

// These are the values of EffectiveAdrType that buildFolderList tells apart. Contacts and nickname
// contacts share one branch there, and a value outside this set adds no folders.
constexpr int kMailAdrType = 0;
constexpr int kContactsAdrType = 2;
constexpr int kNicknameContactsAdrType = 10;
constexpr int kCalendarAdrType = 99;
constexpr int kTasksAdrType = 100;
// An .mbx file may begin with a header of this size, marked "JMF6".
constexpr std::size_t kMbxHeaderSize = 100;
// countMbxMessages compares exactly four bytes with this mark, so a mark of another length would
// never match.
constexpr const char *kMbxHeaderMark = "JMF6";
constexpr const char *kMbxSeparator = "From -";

// An empty path stays empty, so a file name joined to it stays relative instead of pointing at the
// root.
std::string withBackslashOrSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// The range check comes first because substr throws when the offset is past the end of the view.
std::string textAt(std::string_view record, std::size_t at) {
    if (at >= record.size())
        return std::string();
    const std::string_view rest = record.substr(at);
    const std::size_t nul = rest.find('\0');
    return std::string(nul == std::string_view::npos ? rest : rest.substr(0, nul));
}

std::string folderNameShown(const std::string &name) { return equalsNoCase(name, "Inbox") ? "OE Inbox" : name; }

// The extension is given without its dot and compared in any case. The last dot decides, so
// "Work.old.dbx" has the extension "dbx".
bool hasExtension(const std::string &name, std::string_view extension) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && equalsNoCase(std::string_view(name).substr(dot + 1), extension);
}

int countMbxMessages(OleState &state, const std::string &path) {
    FileHandle file = openFile(path, "rb");
    if (!file)
        return 0;
    char header[kMbxHeaderSize] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, file.get());
    // With the mark, reading goes on behind the header. Without it the bytes just read are already
    // message text, so the file goes back to its start, or a first separator line would be missed.
    if (got < 4 || std::string_view(header, 4) != kMbxHeaderMark)
        std::rewind(file.get());
    toolkit::MessageInput input(file.get(), state.toolkit.inputChunkSize);
    int count = 0;
    // This is a reference to the toolkit state's own line buffer, not a copy: the loop below tests
    // it after each readHeaderLine call, so it must be looked at before the next call.
    std::string &line = state.toolkit.HeaderLineBuffer;
    while (toolkit::readHeaderLine(state.toolkit, input, nullptr, false) == 0)
        if (startsWithNoCase(line, kMbxSeparator))
            ++count;
    return count;
}

// Folders from folders.nch; false when the file cannot be opened.
bool addFoldersNchEntries(OleState &state, const std::string &database) {
    // Only a failed open gives false, and that is what sends buildFolderList to the directory
    // scan. An index without a usable record still gives true, so no scan follows.
    FileHandle file = openFile(database + "folders.nch", "rb");
    if (!file)
        return false;
    std::string bytes;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.append(chunk, got);
    for (const FoldersNchRecord &record : parseFoldersNch(bytes)) {
        // The index names the file; only its name is used, inside the store
        // folder, so a crafted index cannot name a file elsewhere.
        const std::string fileName = storeFileNameOnly(record.storeFileName);
        if (fileName.empty()) {
            com_Log("QP Warning: folder %s of folders.nch names no store file", record.folderName.c_str());
            continue;
        }
        // The entry keeps the bare file name, while counting needs the database folder in front of
        // it. When the list refuses an entry the loop ends, but the entries already added stay and
        // the result is still true.
        if (!AddFolderEntry(state, cutUtf8(folderNameShown(record.folderName), kPathFieldLimit), fileName, 0,
                            StoreItemCount(state, database + fileName), FolderMail))
            break;
    }
    return true;
}

void addStoreFileEntries(OleState &state, const std::string &database) {
    auto entries = platform::searchDirectory(database, "*.*");
    if (!entries.ok())
        return;
    for (const platform::DirectoryEntry &entry : *entries) {
        if (entry.isDirectory || !(hasExtension(entry.name, "MBX") || hasExtension(entry.name, "DBX")))
            continue;
        // One Latin-1 byte can become two bytes in UTF-8, hence the doubled size for the
        // conversion in place.
        char name[QP_PATH_BUFFER * 2] = "";
        // The shown name ends at the first dot, though the extension test uses the last:
        // "Work.old.dbx" is shown as "Work". The entry itself keeps the full file name, so the
        // extension is still there for choosing how to count.
        if (!copyToBuffer(name, std::string_view(entry.name).substr(0, entry.name.find('.'))))
            continue;
        // Store file names are Latin-1.
        (void)com_CodepageToWindows(name, 28591, 65001);
        if (!AddFolderEntry(state, cutUtf8(folderNameShown(name), kPathFieldLimit), entry.name, 0,
                            StoreItemCount(state, database + entry.name), FolderMail))
            break;
    }
}

// The store library's folder, its children after it. A folder whose name
// cannot be read is left out with its subtree.
void OeFolderWalk(OleState &state, oestore::Folder &folder, const std::string &parentPath) {
    auto name = folder.name();
    if (!name.ok())
        return;
    // Levels are joined with '^', so "Work" under "Local" becomes "Local^Work". The shortened path
    // is also what the children get as their prefix.
    const std::string path = cutUtf8(
        (parentPath.empty() ? std::string() : parentPath + "^") + platform::utf16ToUtf8(*name), kPathFieldLimit);
    // A failed count is listed as 0 instead of costing the folder its entry.
    auto count = folder.messageCount();
    if (!AddFolderEntry(state, path, path, folder.id(), count.ok() ? *count : 0, FolderMail))
        return;
    auto child = folder.firstChild();
    while (child.ok() && *child) {
        // The whole subtree is added before the parent is asked for its next child, so a folder's
        // descendants stand directly behind it in the list.
        OeFolderWalk(state, **child, path);
        child = folder.nextChild();
    }
}

void addStoreLibraryEntries(OleState &state) {
    if (!state.FolderManager)
        return;
    auto root = state.FolderManager->rootFolder();
    if (!root.ok())
        return;
    // The root gets no entry of its own. Its children start with an empty parent path, so their
    // names carry no '^' prefix.
    auto child = root->firstChild();
    while (child.ok() && *child) {
        OeFolderWalk(state, **child, std::string());
        child = root->nextChild();
    }
}

} // namespace

std::vector<FoldersNchRecord> parseFoldersNch(std::string_view bytes) {
    std::vector<FoldersNchRecord> records;
    if (bytes.size() < kFoldersNchHeaderSize)
        return records;
    // The size check above keeps this unsigned subtraction from wrapping, and each step moves only
    // over bytes known to be there. For 3060 bytes the remainders are 1348, 724 and 100, so two
    // records are read and the last 100 bytes are ignored.
    for (std::size_t at = kFoldersNchHeaderSize; bytes.size() - at >= kFoldersNchRecordSize;
         at += kFoldersNchRecordSize) {
        const std::string_view record = bytes.substr(at, kFoldersNchRecordSize);
        // The folder name is searched only in the first 259 bytes, so one without a NUL cannot run
        // on into the file name.
        records.push_back(
            {textAt(record.substr(0, kFoldersNchFileNameOffset), 0), textAt(record, kFoldersNchFileNameOffset)});
    }
    return records;
}

std::string storeFileNameOnly(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // The test runs after the cut, so "a/.." is caught as well as "..". A name ending in a
    // separator also comes out empty, and addFoldersNchEntries skips empty names.
    if (last == "." || last == "..")
        return std::string();
    return std::string(last);
}

int StoreItemCount(OleState &state, const std::string &path) {
    if (state.switches.qpGui || state.switches.noInventory)
        return 0;
    // Any path without the DBX extension is counted as an .mbx file.
    if (hasExtension(path, "DBX")) {
        int count = 0;
        // The block list is needed only for the call and is dropped; the count starts at 0 in case
        // the parse does not set it.
        DbxBlockList blocks;
        (void)ParseDBX(state, path, count, blocks, true);
        return count;
    }
    return countMbxMessages(state, path);
}

void AddWebServerFolders(OleState &state, int folderClass) {
    const std::size_t query = findNoCase(state.SourceSpec, "?fmt=");
    if (query == std::string::npos)
        return;
    // The folder name in the address is what stands between the last '/' before "?fmt=" and that
    // mark. With "srv/u/Calendar?fmt=ics" and a folder "Work", the entry's address becomes
    // "srv/u/Work?fmt=ics".
    const std::size_t slash = state.SourceSpec.rfind('/', query);
    const std::string head = slash == std::string::npos ? std::string() : state.SourceSpec.substr(0, slash + 1);
    const std::string tail = state.SourceSpec.substr(query);
    for (const ZimbraFolder &folder : state.ZimbraFolderList)
        if (folder.FolderClass == folderClass &&
            !AddFolderEntry(state, folder.Name, head + folder.Name + tail, 0, folder.ItemCount, folderClass))
            return;
}

void buildFolderList(OleState &state, const std::string &database) {
    // With a KerioUserDir the entries already in the list are kept, and the contact, calendar and
    // task branches add no pseudo-folder of their own.
    if (state.KerioUserDir.empty())
        state.SourceFolderList.clear();
    switch (state.EffectiveAdrType) {
    case kMailAdrType:
        if (state.switches.oed) {
            const std::string folder = withBackslashOrSlash(database);
            if (!addFoldersNchEntries(state, folder)) {
                // The failed call added nothing, so this removes entries kept from before, which
                // the clear at the top skips when KerioUserDir is set.
                state.SourceFolderList.clear();
                addStoreFileEntries(state, folder);
            }
        } else {
            addStoreLibraryEntries(state);
        }
        break;
    case kContactsAdrType:
    case kNicknameContactsAdrType:
        // Web server folders come first; the single "Contacts" entry is made only when there are
        // none.
        if (!state.ZimbraFolderList.empty()) {
            AddWebServerFolders(state, FolderContacts);
        } else if (state.KerioUserDir.empty()) {
            const int count =
                isNicknameCachePath(state.ContactSourcePath) ? ReadNk2Rows(state, nullptr) : CountCsvRecords(state);
            (void)AddFolderEntry(state, "Contacts", state.ContactSourcePath, 0, count, FolderContacts);
        }
        break;
    case kCalendarAdrType:
        if (!state.ZimbraFolderList.empty()) {
            AddWebServerFolders(state, FolderCalendar);
        } else if (state.KerioUserDir.empty()) {
            // The flag is reset before counting and tested after it, so an earlier source's value
            // cannot decide. The count must also come before CurrentSourcePath is replaced, since
            // it reads the local file.
            state.Web.CalDavListMode = false;
            const int count = findNoCase(state.CurrentSourcePath, ".txt") != std::string::npos
                                  ? CountUnisonEntries(state.CurrentSourcePath)
                                  : CountSourceEntries(state, state.CurrentSourcePath, "VEVENT");
            // A listing's items are fetched from its address when the folder is read.
            if (state.Web.CalDavListMode)
                state.CurrentSourcePath = state.SourceSpec;
            (void)AddFolderEntry(state, "Calendar", state.CurrentSourcePath, 0, count, FolderCalendar);
        }
        break;
    case kTasksAdrType:
        if (!state.ZimbraFolderList.empty())
            AddWebServerFolders(state, FolderTasks);
        else if (state.KerioUserDir.empty())
            (void)AddFolderEntry(state, "Tasks", state.CurrentSourcePath, 0,
                                 CountSourceEntries(state, state.CurrentSourcePath, "VTODO"), FolderTasks);
        break;
    default: break;
    }
}

// The texts keep the list's order, so a text's position is the folder number GetTrueFolder takes.
// An entry "Work" with 12 items of class 1 gives "Work {QP:12:FCLASS:1}".
std::vector<std::string> folderNameTexts(const OleState &state) {
    std::vector<std::string> texts;
    for (const SourceFolderEntry &entry : state.SourceFolderList)
        texts.push_back(entry.Name + " {QP:" + std::to_string(entry.ItemCount) +
                        ":FCLASS:" + std::to_string(entry.FolderClass) + "}");
    return texts;
}

int GetFolderNames(OleState &state, const std::string &database, FolderNameCallback callback) {
    // The list is built even without a callback, because GetTrueFolder reads it later.
    buildFolderList(state, database);
    if (!callback)
        return 0;
    for (std::string &text : folderNameTexts(state)) {
        // The callback gets a writable, NUL-terminated copy that lives only until it returns, so
        // it must copy what it wants to keep.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        callback(buffer.data());
    }
    return 0;
}

int GetTrueFolder(const OleState &state, int folderNumber, char *path) {
    if (!path)
        return 1;
    // Clearing the buffer before the number is checked means a refused number leaves "" and not
    // old text. Numbers start at 0, so a list of three accepts 0 to 2.
    path[0] = '\0';
    if (folderNumber < 0 || static_cast<std::size_t>(folderNumber) >= state.SourceFolderList.size())
        return 1;
    (void)copyToBuffer(path, QP_PATH_BUFFER, state.SourceFolderList[static_cast<std::size_t>(folderNumber)].Name);
    return 0;
}

int InitRead(OleState &state, MessageRecord *record, int itemLimit) {
    state.ItemLimit = itemLimit;
    // The record may be null; the item limit is then still kept.
    if (record)
        (void)record::setText(record->Fields.GroupFolder, state.switches.sstore ? std::string() : state.RootName);
    return 0;
}

} // namespace qp::qpole
