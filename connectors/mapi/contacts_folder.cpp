// The contacts folder of the writer.
#include "connectors/mapi/contacts_folder.h"

#include "connectors/mapi/contact_writer.h"
#include "connectors/mapi/folder_index.h"
#include "connectors/mapi/list_member_writer.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/target_folders.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Turns a row of the folder table into a store slot by counting the store root rows from row 0 up
// to and including `index`, so a store's folders must follow its root in the table. With roots at
// rows 0 and 3, row 4 counts two roots and gives slot 1; a row before the first root gives -1.
int storeSlotOf(const ExhState &state, int index) {
    int roots = 0;
    for (int at = 0; at <= index; ++at)
        if (state.session.folders[static_cast<std::size_t>(at)].level == kStoreRootLevel)
            ++roots;
    return roots - 1;
}

// "members.tmp" in the work folder, made once per contacts folder under
// /D190; when it cannot be made /D190 is off for the rest of the job.
void openMembersFile(ExhState &state, const std::string &workDir) {
    ExhWriter &w = state.session.writer;
    // This runs at the folder's opening and again for every item, so an open file must end the
    // call here: opening it again with "w" would empty it.
    if (!state.switches.d190 || w.membersFile || w.membersFileFailed || workDir.empty())
        return;
    w.membersPath = workDir + kMembersFileName;
    w.membersFile.reset(std::fopen(w.membersPath.c_str(), "w"));
    if (!w.membersFile)
        w.membersFileFailed = true;
}

} // namespace

int OpenContactsFolder(ExhState &state, const std::string &workDir) {
    ExhSession &s = state.session;
    ExhWriter &w = s.writer;
    const int index = FindFolderIndex(state, s.contactsName);
    if (index < 0) {
        std::string folderClass = "IPF.Contact";
        if (CreateRootFolder(state, "1", "root", "") != 0 || MakeNewFolder(state, s.contactsName, folderClass) != 0) {
            com_Log("QP Warning: Unable to create contacts folder: %s", s.contactsName.c_str());
            return -1;
        }
        w.contactsStoreSlot = w.rootStoreSlot;
    } else {
        const int slot = storeSlotOf(state, index);
        com::ComPtr<mapi::IMAPIFolder> folder;
        // A slot of -1, one past the table or one without an open store leaves `folder` empty and
        // ends in the warning below.
        if (slot >= 0 && slot < kStoreSlots && s.stores[static_cast<std::size_t>(slot)])
            folder = openFolder(s.stores[static_cast<std::size_t>(slot)].get(),
                                s.folders[static_cast<std::size_t>(index)].entryId);
        if (!folder) {
            com_Log("QP Warning: Unable to open contacts folder");
            return -1;
        }
        // Replaced only after the open has succeeded, so a failed open leaves the earlier target
        // in place.
        w.target = std::move(folder);
        w.contactsStoreSlot = slot;
    }
    openMembersFile(state, workDir);
    return 0;
}

int writeContact(ExhState &state, MessageRecord &record, const std::string &workDir) {
    openMembersFile(state, workDir);
    const int slice = state.switches.d210;
    const int members = record::get(record.Fields.RecipientCount);
    const bool list = record::get(record.Fields.EntryType) >= 1;
    if (!list || slice <= 0 || members <= slice || state.switches.d17)
        return writeAddr(state, record, workDir, 0);
    const std::string title(record::text(record.Fields.Title));
    com_Log("QP Warning: creating multiple versions of list %s because of size limitation", title.c_str());
    int failed = 0;
    // 250 members with a slice of 100 are written from 0, 100 and 200. The title is put back each
    // time because writeAddr may change the record, and a failed slice does not stop the later
    // ones.
    for (int start = 0; start < members; start += slice) {
        (void)record::setText(record.Fields.Title, title);
        failed |= writeAddr(state, record, workDir, start);
    }
    return failed;
}

int closeContactsFolder(ExhState &state) { return completeDeferredLists(state); }

} // namespace qp::exh
