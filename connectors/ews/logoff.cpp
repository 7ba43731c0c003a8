// The end of a logon.
#include "connectors/ews/logoff.h"

#include "connectors/ews/graph_task_writer.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/mail_reader.h"
#include "connectors/ews/mail_rule_import.h"
#include "connectors/ews/sync_state_file.h"
#include "qp/com_log.h"

namespace qp::ews {

int Logoff(EwsState &state) {
    EwsSettings &s = state.settings;
    if (s.debug)
        com_Log("debug: at EWS Logoff, gSynchFolders=%d, nfolder=%d, gSyncFile=%s", s.gSynchFolders ? 1 : 0,
                static_cast<int>(state.folders.size()), s.gSyncFile.c_str());
    if (s.gSynchFolders && !s.gSyncFile.empty())
        (void)writeSyncStateFile(state.folders, s.gSyncFile);
    ReportPrivateTasksDropped(state);
    // Only the writer imports: a reader whose export never ran (no mail
    // folder converted) still has the switch on, and must not create the
    // rules file's rules in the source mailbox.
    if ((s.mailRules || s.mailRulesC) && state.logon.gReader == 0)
        ImportRules(state);
    // Only the reader records refused items; the writer of an EWS-to-EWS
    // job sees the same /D327 path, and its empty list must not replace
    // the reader's. A reader that converted no folder still ends with the
    // list of this run: none.
    if (!state.reader.failedIdsStarted && !s.gFailedIdsFile.empty() && state.logon.gReader == 1 &&
        !state.logon.gWorkDir.empty())
        startFailedIds(state, state.logon.gWorkDir);
    if (state.reader.failedIdsStarted) {
        (void)state.reader.failedIds.finish();
        state.reader.failedIdsStarted = false;
    }
    clearFolderTable(state.folders);
    state.logon.distinguishedFolders.clear();
    state.logon.gNotesBuffer.clear();
    state.logon.gNotesBuffer.shrink_to_fit();
    if (state.transport.gCurl)
        closeTransport(state);
    return 0;
}

} // namespace qp::ews
