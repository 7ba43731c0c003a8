// The connector's state of this loaded library.
#include "connectors/google/google_state.h"

#include "connectors/google/calendar_list.h"
#include "connectors/google/contacts_reader.h"
#include "connectors/google/drive_uploads.h"
#include "connectors/google/gmail_filters.h"
#include "connectors/google/gmail_writer.h"
#include "connectors/google/mail_reader_files.h"
#include "connectors/google/switches.h"
#include "connectors/google/tasks_reader.h"
#include "connectors/google/vault_export.h"

#ifdef QP_TEST_BUILD
#include "platform/test_clock.h"
#endif

namespace qp::google {

namespace {

// Runs once, from googleState(). The installers must not call googleState() themselves, because
// its static would still be under initialization; they get the state as an argument.
GoogleState &makeState() {
#ifdef QP_TEST_BUILD
    // A plug-in under test runs its waits on the environment's clock.
    (void)platform::installTestClockFromEnvironment();
#endif
    // The initializers follow the member order of GoogleState, so the switches must stay first.
    // Members beyond the list take their own defaults.
    static GoogleState state{defaultSwitches(), {}, {}, {}, {}, {}, {}, {}, {}};
    installMailReaderHooks(state);
    installMailWriterHooks(state);
    installDriveHooks(state);
    installCalendarListHooks(state);
    installContactsReaderHooks(state);
    installGmailFilterHooks(state);
    installTasksReaderHooks(state);
    installVaultHooks(state);
    return state;
}

} // namespace

// Every call returns the same object, so values set at logon are still there at logoff.
GoogleState &googleState() {
    static GoogleState &state = makeState();
    return state;
}

} // namespace qp::google
