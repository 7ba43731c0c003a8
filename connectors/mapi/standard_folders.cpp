// The standard folders.
#include "connectors/mapi/standard_folders.h"

#include "base/ascii.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// The display name of the folder `entryId` names, nullopt when it cannot be
// opened.
std::optional<std::string> folderName(ExhState &state, mapi::IMsgStore *store, const std::string &entryId) {
    com::ComPtr<mapi::IMAPIFolder> folder = openFolder(store, entryId);
    if (!folder)
        return std::nullopt;
    return oneText(state.mapi, folder.get(), mapi::PR_DISPLAY_NAME_W);
}

// Keeps a name that is already set; otherwise takes the folder of the wanted class holding the
// most items, store roots aside. Without a match the name stays empty for fillDefault.
void fillFromTable(const ExhState &state, std::string &name, const char *folderClass) {
    if (!name.empty())
        return;
    // Starting at -1 lets a folder with no items qualify, and >= lets the later of two equals win:
    // counts of 3, 7 and 7 give the third folder.
    int most = -1;
    for (const FolderEntry &entry : state.session.folders)
        if (entry.level != kStoreRootLevel && equalsNoCase(entry.folderClass, folderClass) && entry.itemCount >= most) {
            most = entry.itemCount;
            name = entry.name;
        }
}

void fillDefault(std::string &name, const char *fallback) {
    if (name.empty())
        name = fallback;
}

} // namespace

// Gives 1 when the receive folder is not found, 2 when it cannot be opened, and 0 otherwise, also
// when no store is open. Names that stay empty are left to fillStandardFolderNames.
int GetContactApptFolders(ExhState &state) {
    ExhSession &s = state.session;
    mapi::IMsgStore *store = nullptr;
    for (int slot = 0; slot < 3 && !store; ++slot)
        if (s.stores[slot]) {
            store = s.stores[slot].get();
            if (state.switches.debug)
                com_Log("debug: store located at snum=%d", slot);
        }
    if (!store) {
        com_Log("QP Warning: unable to locate valid message store");
        return 0;
    }
    ULONG size = 0;
    mapi::ENTRYID *id = nullptr;
    // A null message class asks for the store's default receive folder, normally the Inbox.
    if (com::FAILED(store->GetReceiveFolder(nullptr, 0, &size, &id, nullptr)) || !id)
        return 1;
    // The entry id is copied because MAPI's buffer is freed next.
    const std::string inboxId(reinterpret_cast<const char *>(id), size);
    (void)state.mapi.MAPIFreeBuffer(id);
    com::ComPtr<mapi::IMAPIFolder> inbox = openFolder(store, inboxId);
    if (!inbox)
        return 2;
    if (s.inboxName.empty())
        if (std::optional<std::string> name = oneText(state.mapi, inbox.get(), mapi::PR_DISPLAY_NAME_W))
            s.inboxName = *name;
    const struct {
        ULONG tag;
        std::string *name;
    } standard[] = {{mapi::PR_IPM_CONTACT_ENTRYID, &s.contactsName},
                    {mapi::PR_IPM_APPOINTMENT_ENTRYID, &s.calendarName},
                    {mapi::PR_IPM_TASK_ENTRYID, &s.tasksName}};
    for (const auto &folder : standard) {
        if (!folder.name->empty())
            continue;
        // The Inbox itself carries the entry ids of these folders. One that is missing or cannot
        // be opened is skipped, and the others are still tried.
        const std::optional<std::string> entryId = oneBinary(state.mapi, inbox.get(), folder.tag);
        if (!entryId)
            continue;
        if (std::optional<std::string> name = folderName(state, store, *entryId))
            *folder.name = *name;
    }
    return 0;
}

// Must run after GetContactApptFolders and once the folder table is filled, since each step fills
// only empty names: the store's own first, then the table's, then the English defaults.
void fillStandardFolderNames(ExhState &state) {
    ExhSession &s = state.session;
    fillFromTable(state, s.contactsName, "IPF.Contact");
    fillFromTable(state, s.calendarName, "IPF.Appointment");
    fillFromTable(state, s.tasksName, "IPF.Task");
    fillDefault(s.contactsName, "Contacts");
    fillDefault(s.calendarName, "Calendar");
    fillDefault(s.tasksName, "Tasks");
    fillDefault(s.inboxName, "Inbox");
}

} // namespace qp::exh
