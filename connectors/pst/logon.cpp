// Logging on to a PST or OST file and off again.
#include "connectors/pst/logon.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/database_text.h"
#include "base/text_buffer.h"
#include "connectors/pst/folder_table.h"
#include "connectors/pst/library_failure.h"
#include "connectors/pst/logon_switches.h"
#include "connectors/pst/named_property_resolver.h"
#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/reader_warnings.h"
#include "platform/folders.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/message_record.h"

namespace qp::pst {

namespace {

constexpr int kCodePageUtf8 = 65001;
constexpr std::size_t kDialogTextSize = 256;
// com_CodepageToWindows converts texts below this size into a buffer of
// twice it.
constexpr std::size_t kConvertibleTextSize = 32000;

void logReaderWarning(const char *line) { com_Log("%s", line); }

void setText(char *buffer, std::string_view text) {
    if (buffer)
        (void)copyToBuffer(buffer, kDialogTextSize, text);
}

// The path converted from UTF-8 to the code page of the charset name, as
// the file system holds names in that code page; unchanged when the
// conversion fails.
std::string inPathCharset(const std::string &path, const std::string &charset) {
    // com_iso_codepage may rewrite "cp1252" in place as "windows-1252".
    std::vector<char> name(charset.size() + 16, '\0');
    std::memcpy(name.data(), charset.data(), charset.size());
    const int codePage = com_iso_codepage(0, name.data());
    if (path.size() >= kConvertibleTextSize)
        return path;
    std::vector<char> text(2 * kConvertibleTextSize, '\0');
    std::memcpy(text.data(), path.data(), path.size());
    if (com_CodepageToWindows(text.data(), kCodePageUtf8, codePage) == 0)
        return path;
    return std::string(text.data());
}

} // namespace

bool OpenStore(PstLogonState &state, const std::string &path) {
    // The library narrows each character back to its low byte, so the
    // file system sees exactly these bytes.
    std::wstring wide;
    for (unsigned char c : path)
        wide.push_back(static_cast<wchar_t>(c));
    std::shared_ptr<fairport::db_context> db;
    try {
        db = fairport::open_database(wide);
    } catch (...) {
        com_Log("QP Info: pst/ost file %s: %s", path.c_str(), LibraryFailureText().c_str());
        return false;
    }
    std::shared_ptr<fairport::PstStore> store;
    try {
        store = std::make_shared<fairport::PstStore>(db);
        store->get_name_id_map().read_through();
    } catch (...) {
        // A map cut off by a damaged file costs the named properties
        // (contact addresses, appointment times...), not the store: its
        // items are read without them.
        const std::string reason = LibraryFailureText();
        com_Log("QP Warning: unable to load name ID map; the store is read without named properties");
        com_Log("QP Info: pst/ost file %s: %s", path.c_str(), reason.c_str());
        store = std::make_shared<fairport::PstStore>(db, fairport::PstStore::without_names_t{});
    }
    state.PstStore = store;
    state.StoreOpen = true;
    if (store->has_name_id_map())
        SetStoreNameMap(std::shared_ptr<const fairport::name_id_map>(store, &store->get_name_id_map()));
    else
        SetStoreNameMap(nullptr);
    (void)SetReaderWarningHook(logReaderWarning);
    return true;
}

int Logon(PstLogonState &state, const LogonRequest &request) {
    com_Log("Running qpost.so, compile time %s", __DATE__ " " __TIME__);
    com_Log("OST/PST conversion, Param=%d, AdrType=%d, Database=%s, Misc=%s", request.param, request.adrType,
            shownDatabaseText(request.database).c_str(), request.misc ? request.misc : "");
    if (request.param == 0)
        return LogonContinue;

    Logoff(state);
    state = PstLogonState{};
    ReadSwitches(state);
    state.UpcomingOnly = request.adrType == 99 && request.checkValue == 1;
    if (request.logonInfo)
        request.logonInfo[0] = '\0';

    const std::string path =
        state.PathCharset.empty() ? request.database : inPathCharset(request.database, state.PathCharset);
    if (!OpenStore(state, path)) {
        com_Log("QP Error: Unable to open pst/ost file %s", request.database.c_str());
        return LogonBadDatabase;
    }
    BuildFolderTable(state);

    if (request.misc && request.misc[0] != '\0') {
        // The caret form is never longer, so it fits the caller's buffer.
        const std::size_t size = std::strlen(request.misc) + 1;
        const std::string caret = ToCaretPath(request.misc);
        (void)copyToBuffer(request.misc, size, caret);
        switch (request.adrType) {
        case 14: state.ContactsFolder = caret; break;
        case 99: state.CalendarFolder = caret; break;
        case 100: state.TasksFolder = caret; break;
        default: break;
        }
    }
    if (state.CalendarFolder.empty())
        state.CalendarFolder = "Top of Personal Folders^Calendar";
    if (state.ContactsFolder.empty())
        state.ContactsFolder = "Top of Personal Folders^Contacts";
    if (state.TasksFolder.empty())
        state.TasksFolder = "Top of Personal Folders^Tasks";
    com_Log("contacts folder=%s", state.ContactsFolder.c_str());
    com_Log("calendar folder=%s", state.CalendarFolder.c_str());
    com_Log("task folder=%s", state.TasksFolder.c_str());
    return LogonOk;
}

void Logoff(PstLogonState &state) {
    state.folderTable.clear();
    state.folderObjects.clear();
    if (state.StoreOpen) {
        state.PstStore.reset();
        state.StoreOpen = false;
        SetStoreNameMap(nullptr);
        (void)SetReaderWarningHook(nullptr);
    }
}

void InitRead(PstLogonState &state, MessageRecord *record, int itemLimit) {
    if (record)
        (void)record::setText(record->Fields.GroupFolder, state.RootName);
    state.ItemLimit = itemLimit;
}

void LogonParameters(PstLogonState &state, int dataType, int adrType, const LogonDialogTexts &texts) {
    ReadSwitches(state);
    const char *switches = dataType == 0   ? "/D136"
                           : dataType == 2 ? "/CF"
                           : dataType == 4 ? "/CAF"
                           : dataType == 6 ? "/CAT"
                                           : "";
    setText(texts.switchList, switches);
    for (char *hidden : {texts.userLabel, texts.passwordLabel, texts.miscLabel, texts.checkLabel})
        setText(hidden, "");
    setText(texts.databaseLabel, "OST/PST File:");
    setText(texts.browseFilter, "F,OST files (*.ost)|*.ost|PST files (*.pst)|*.pst");
    // The common documents folder is the home folder here.
    if (texts.defaultDatabase && texts.defaultDatabase[0] == '\0')
        setText(texts.defaultDatabase, platform::withTrailingSlash(platform::folders().homeFolder()) + "outlook.ost");
    if (adrType == 99)
        setText(texts.checkLabel, "Upcoming events only");
}

} // namespace qp::pst
