// ConvertFolder's dispatch.
#include "connectors/ews/convert_folder.h"

#include "connectors/ews/calendar_reader.h"
#include "connectors/ews/contact_reader.h"
#include "connectors/ews/drive_export.h"
#include "connectors/ews/graph_calendar_reader.h"
#include "connectors/ews/graph_contact_reader.h"
#include "connectors/ews/graph_mail_reader.h"
#include "connectors/ews/graph_mail_rules.h"
#include "connectors/ews/graph_task_reader.h"
#include "connectors/ews/mail_rule_export.h"
#include "connectors/ews/task_reader.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Chooses the reader for one entry of the folder table. Checks that end the call come first, then
// drive mode, then Graph, and what is left goes to the EWS readers by folder class. Each reader's
// ConvertOutcome is handed back to the caller, while the item count travels separately through the
// request's record. The order of these tests matters, because drive mode has to win over the Graph
// setting.
constexpr int kExtendedError = 109;

} // namespace

ConvertOutcome ConvertFolder(EwsState &state, const ConvertRequest &request) {
    // After a fatal error each later call ends here with a default outcome, before the folder
    // table or the server is touched.
    if (state.reader.fatal) {
        com_Log("QP Info: skipping folder due to previous fatal error");
        return ConvertOutcome{};
    }
    // The sign is tested before the cast, since a negative number would turn into a huge unsigned
    // one. With 5 entries, 0 to 4 pass and 5 is logged.
    if (request.folderNumber < 0 || static_cast<std::size_t>(request.folderNumber) >= state.folders.size()) {
        com_Log("QP Error: folder number %d is not in the folder list", request.folderNumber);
        return ConvertOutcome{};
    }
    const folder_info &folder = state.folders.entries[static_cast<std::size_t>(request.folderNumber)];
    const EwsSettings &s = state.settings;
    // OneDrive mode's table holds drive folders, whichever way the logon
    // reached Graph: they go to the drive export, never to a mail reader.
    if (state.logon.gOneDrive) {
        ConvertOutcome outcome;
        outcome.result = ConvertDriveFolder(state, request, request.folderNumber);
        if (outcome.result == 0)
            (void)com_SetExtendedError(kExtendedError, 0, "");
        // The record is optional, so the count is stored only when the caller gave one.
        if (request.record)
            request.record->Fields.FolderItemCount = folder.TotalCount;
        return outcome;
    }
    if (s.gUseGraph) {
        // On Graph the rules are read after the mail and whatever its outcome was, which is why
        // the outcome is kept in a variable first.
        if (folder.FolderClass == 0) {
            ConvertOutcome outcome = ReadGraphMailFolder(state, request, folder);
            if (s.mailRules || s.mailRulesC)
                ReadGraphRules(state); // switches itself off: once per job
            return outcome;
        }
        if (folder.FolderClass == 1)
            return ReadGraphContactFolder(state, request, folder);
        if (folder.FolderClass == 2)
            return ReadGraphCalendarFolder(state, request, folder);
        if (folder.FolderClass == 3)
            return ReadGraphTaskList(state, request, folder);
        return ConvertOutcome{};
    }
    if (s.debug)
        com_Log("At ConvertFolder, folder=%s, total messages=%d", folder.SortPath.c_str(), folder.TotalCount);
    // Classes 1 to 3 share the steps after reading. Any other value, not just 0, leaves the switch
    // and is read as mail, whereas the Graph branch answers an unlisted class with a default
    // outcome.
    switch (folder.FolderClass) {
    case 1:
    case 2:
    case 3: {
        ConvertOutcome outcome = folder.FolderClass == 1   ? ConvertContactFolder(state, request, folder)
                                 : folder.FolderClass == 2 ? ConvertCalendarFolder(state, request, folder)
                                                           : ConvertTaskFolder(state, request, folder);
        if (outcome.result == 0)
            (void)com_SetExtendedError(kExtendedError, 0, "");
        if (request.record)
            request.record->Fields.FolderItemCount = folder.TotalCount;
        return outcome;
    }
    default: break;
    }
    if (s.mailRules || s.mailRulesC)
        ExportEwsRules(state); // switches itself off: once per job
    return readMailFolder(state, request, folder);
}

} // namespace qp::ews
