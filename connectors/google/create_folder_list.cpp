// The non-mail folders of a logon.
#include "connectors/google/create_folder_list.h"

#include "qp/com_log.h"

namespace qp::google {

namespace {

// Runs the folder producer that fits the logon's data type, with a resource calendar taking
// precedence over the type. Producers are hooks in the state that may be unset; an unset one gets
// an error line instead of a call.
void produce(GoogleState &state, const LogonHooks::Step &producer, const char *what) {
    if (producer)
        (void)producer(state);
    else
        com_Log("QP Error: %s is not built yet", what);
}

} // namespace

int CreateFolderList(GoogleState &state, int adrType) {
    const bool resource = state.switches.gCalResource;
    if (state.switches.gDebug)
        com_Log("debug: in CreateFolderList, gCalResource=%d, AdrType=%d", resource ? 1 : 0, adrType);
    LogonHooks &hooks = state.hooks;
    if (resource) {
        produce(state, hooks.countGoogleResources, "the resource calendar list");
        return 0;
    }
    // The hook runs first, as an argument, so its count is ready when the one folder is added.
    // Type 0 matches no branch.
    if (adrType >= 1 && adrType <= 98) {
        if (hooks.countGoogleContacts)
            (void)AddFolder(state.folders, "Contacts", "", "", hooks.countGoogleContacts(state), 1);
        else
            com_Log("QP Error: the contacts folder is not built yet");
    } else if (adrType == 100) {
        produce(state, hooks.countGoogleTasks, "the task list folders");
    } else if (adrType == 99) {
        produce(state, hooks.countGoogleCalendars, "the calendar folders");
    }
    return 0;
}

} // namespace qp::google
