// The archive mailbox.
#include "connectors/mapi/archive_mailbox.h"

#include <new>

#include "connectors/mapi/folder_table.h"
#include "connectors/mapi/logon_errors.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// OPENSTORE_HOME_LOGON and OPENSTORE_TAKE_OWNERSHIP.
constexpr ULONG kArchiveStoreFlags = mapi::OPENSTORE_HOME_LOGON | mapi::OPENSTORE_TAKE_OWNERSHIP;

// HRESULT is signed, so the cast through ULONG first keeps a failure code such as 0x80040111 from
// being sign-extended where unsigned long is wider than 32 bits.
unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

} // namespace

// Works in two stages. The primary store's manager builds the archive's entry id while the logon's
// stores are still open; then those stores are released and the archive is opened from the id
// through the session. A failure in the first stage leaves the logon's stores as they were.
connector::Outcome openArchiveMailbox(ExhState &state, const std::string &server, const std::string &mailbox,
                                      const std::string &archiveSuffix) {
    ExhSession &s = state.session;
    if (state.switches.debug)
        com_Log("debug: ArchiveGUID=%s", archiveSuffix.c_str());
    // A row outside the store slots gives null, which ends in the same ManageStore failure as a
    // store without the interface.
    mapi::IMsgStore *primary =
        s.primaryStoreRow >= 0 && s.primaryStoreRow < kStoreSlots ? s.stores[s.primaryStoreRow].get() : nullptr;
    com::ComPtr<mapi::IExchangeManageStore> manager;
    if (!primary || com::FAILED(primary->QueryInterface(mapi::IID_IExchangeManageStore, manager.receive())) || !manager)
        return logonFailure(LogonError::ManageStore);
    const std::string storeDN = "/cn=Configuration/cn=Servers/cn=" + server + "/cn=Microsoft Private MDB";
    const std::string mailboxDN = mailbox + archiveSuffix;
    ULONG size = 0;
    mapi::ENTRYID *made = nullptr;
    const HRESULT created = manager->CreateStoreEntryID(eightBitText(storeDN).c_str(), eightBitText(mailboxDN).c_str(),
                                                        kArchiveStoreFlags, &size, &made);
    // A buffer handed out along with a failure code is still freed before the return.
    if (com::FAILED(created) || !made) {
        if (made)
            (void)state.mapi.MAPIFreeBuffer(made);
        return logonFailure(LogonError::StoreEntryId, bitsOf(created));
    }
    // The id is binary and may hold zero bytes, so it is copied by its size. The copy outlives the
    // MAPI buffer, which can then be freed ahead of the later returns.
    const std::string entryId(reinterpret_cast<const char *>(made), size);
    (void)state.mapi.MAPIFreeBuffer(made);
    // The manager was obtained from the primary store, so its reference is dropped before the
    // stores are released.
    manager.reset();

    // The archive replaces every store the logon opened.
    releaseStores(state);
    com::ComPtr<mapi::IMsgStore> archive;
    const HRESULT opened = s.session->OpenMsgStore(
        0, static_cast<ULONG>(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()), nullptr,
        mapi::MAPI_BEST_ACCESS, reinterpret_cast<mapi::IMsgStore **>(archive.receive()));
    if (com::FAILED(opened) || !archive)
        return logonFailure(LogonError::ArchiveStore, bitsOf(opened));
    std::string rootName = oneText(state.mapi, archive.get(), mapi::PR_DISPLAY_NAME_W).value_or("");
    // The name also starts the folder paths, so an unreadable or empty one gets a fixed text.
    if (rootName.empty())
        rootName = "Archive Folders";
    s.stores[0] = std::move(archive);
    s.storesOpened = 1;
    try {
        FolderEntry root;
        root.name = rootName;
        root.level = kStoreRootLevel;
        // Must name the slot the archive was moved into above.
        root.store = 0;
        root.displayPath = rootName;
        s.folders.push_back(std::move(root));
    } catch (const std::bad_alloc &) {
        return logonFailure(LogonError::OutOfMemory);
    }
    (void)Create_FolderPaths(state, rootName, true);
    com_Log("Archive Folders:");
    // Runs after the paths are built so that the root and the folders in the table by then get
    // their type.
    for (FolderEntry &entry : s.folders) {
        entry.folderType = folderTypeOf(entry.folderClass);
        com_Log("   Folder=%s, level=%d", entry.name.c_str(), entry.level);
    }
    return connector::Outcome::done();
}

} // namespace qp::exh
