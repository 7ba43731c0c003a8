#include "connectors/imap/session_end.h"

#include <fstream>
#include <string>

#include "base/ascii.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/worldclient_writer.h"
#include "qp/com_log.h"

namespace qp::imap {
namespace {

constexpr int kLogoutAnswerLines = 3;

// One line per folder: the MailboxName, a TAB, the UIDNEXT where the next
// run starts, a TAB and the folder's UIDVALIDITY, so that a rerun can tell
// a folder whose UIDs were renumbered. A file that cannot be written is
// passed over.
void writeIncrementalUidFile(const ImapState &state) {
    std::ofstream file(state.settings.gSyncStatePath, std::ios::binary | std::ios::trunc);
    if (!file)
        return;
    for (const FolderEntry &entry : state.folders.FolderList)
        file << entry.MailboxName << '\t' << entry.UidNext << '\t' << entry.UidValidity << "\r\n";
}

} // namespace

int ImapLogout(ImapState &state) {
    const ImapSettings &s = state.settings;
    TransportState &t = state.transport;
    if (s.gDebug)
        com_Log("debug: IMAP Logoff: HaveLoggedon=%d, SSLOn=%d, HaveConnected=%d, HaveSocket=%d, HaveWSA=%d",
                t.HaveLoggedon ? 1 : 0, t.SSLOn ? 1 : 0, t.HaveConnected ? 1 : 0, t.HaveSocket ? 1 : 0, 0);
    if (s.gLocalDebug)
        return 0;
    if (t.HaveLoggedon && SendCommand(state, "abcd LOGOUT") >= 0) {
        std::string line;
        for (int read = 0; read < kLogoutAnswerLines; ++read) {
            if (ReadResponseLine(state, line) < 0 || findNoCase(line, "abcd OK") != std::string::npos)
                break;
        }
    }
    CloseConnection(state);
    return 0;
}

int Logoff(ImapState &state) {
    const ImapSettings &s = state.settings;
    (void)ImapLogout(state);
    state.logon.gSearchResults.clear();
    state.logon.gSearchResults.shrink_to_fit();
    if (!s.gSyncStatePath.empty() && !state.folders.FolderList.empty() && !s.qpGui)
        writeIncrementalUidFile(state);
    state.folders.sharedFolders.clear();
    // Only the reader records refused items; the writer of an IMAP-to-IMAP
    // job sees the same /D327 path, and its empty list must not replace
    // the reader's.
    if (state.logon.gReaderSide != 0)
        (void)state.logon.gFailedIds.finish();
    state.folders.FolderList.clear();
    EndWorldClientWrite(state);
    if (state.transport.gTcpErrors)
        com_Log("QP Warning: TCP errors have occurred, check migration for missing data");
    return 0;
}

} // namespace qp::imap
