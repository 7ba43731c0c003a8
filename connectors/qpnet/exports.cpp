// The entry points of the Thunderbird and Netscape connector qpnet.so
// (systems 2 and 37, tags "NETSCAPE", "MBOX" and "LDIF"): thin shims over
// the connector's C++ inside, each catching everything. The writer of a job
// whose reader holds qpnet.so is loaded from its copy qpnet_writer.so, so
// the two roles never share this module's state.
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/kit/entry_point.h"
#include "connectors/qpnet/folder_discovery.h"
#include "connectors/qpnet/ldif_writer.h"
#include "connectors/qpnet/mail_folder_conversion.h"
#include "connectors/qpnet/mbox_folder_writer.h"
#include "connectors/qpnet/net_state.h"
#include "connectors/qpnet/session.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "qp/connector.h"

using namespace qp::qpnet;
using qp::connector::convertFolderEntryPoint;
using qp::connector::entryPoint;

namespace {

// Building a std::string from a null pointer is undefined, so a null argument becomes empty text
// here before it reaches the connector's C++ code.
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

} // namespace

QP_EXTERN_C int Logon(char *, char *, char *database, char *, char *, char *, char *, char *, int *, char *,
                      char *logonInfo, int, int param, int reader, int adrType, char *tag, StatusCallback) {
    // The unnamed parameters are ignored. Database and tag are copied into the request, while
    // logonInfo goes on as the caller's own pointer.
    return entryPoint("qpnet logon failed", LogonBadDatabase, [&] {
        LogonRequest request;
        request.database = textOf(database);
        request.param = param;
        request.reader = reader;
        request.adrType = adrType;
        request.tag = textOf(tag);
        return qp::qpnet::Logon(netState(), request, logonInfo);
    });
}

// Ends with 0 whatever happens inside, since the result of entryPoint is dropped.
QP_EXTERN_C int Logoff(int) {
    (void)entryPoint("qpnet logoff", 0, [] {
        qp::qpnet::Logoff(netState());
        return 0;
    });
    return 0;
}

QP_EXTERN_C int TestFile(char *path, char *dir) {
    // Only the path is protected against null; dir is handed on exactly as the caller gave it.
    return entryPoint("qpnet file test", 0, [&] { return testFile(textOf(path), dir); });
}

QP_EXTERN_C int GetLogonParameters(int dataType, int adrType, char *tag, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *defaultUser,
                                   char *defaultPassword, char *defaultDatabase, char *defaultMisc, char *browseFilter,
                                   int *, char *switchList) {
    (void)entryPoint("qpnet logon parameters", 0, [&] {
        // The texts are matched by position, so their order must follow LogonDialogTexts. The
        // arguments are all char pointers, and the compiler would not notice two of them swapped.
        LogonDialogTexts texts{userLabel,       passwordLabel,   databaseLabel, miscLabel,    checkLabel, defaultUser,
                               defaultPassword, defaultDatabase, defaultMisc,   browseFilter, switchList};
        logonParameters(netState(), dataType, adrType, textOf(tag), texts);
        return 0;
    });
    return 0;
}

QP_EXTERN_C int GetFolderNames(char *database, FolderNameCallback folderNameCallback) {
    return entryPoint("qpnet folder list", 0, [&] {
        // This call fills and sorts the folder table that GetTrueFolder looks its numbers up in,
        // so it has to come first.
        return qp::qpnet::GetFolderNames(netState(), textOf(database), [&](const std::string &text) {
            // Without a callback only the reporting is skipped; the table is still built.
            if (!folderNameCallback)
                return;
            // The callback gets a writable, null-terminated copy, as data() of a const string
            // cannot be passed as char pointer. The copy dies when the callback returns, so the
            // callback must not keep the pointer.
            std::vector<char> buffer(text.begin(), text.end());
            buffer.push_back('\0');
            folderNameCallback(buffer.data());
        });
    });
}

QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    return entryPoint("qpnet folder path", 0, [&] {
        // The caller's buffer must hold QP_PATH_BUFFER bytes. A number outside the table yields
        // empty text and still returns 0, so the result code does not tell the two cases apart.
        if (path)
            (void)qp::copyToBuffer(path, QP_PATH_BUFFER, qp::qpnet::GetTrueFolder(netState(), folderNumber));
        return 0;
    });
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    return entryPoint("qpnet read start", 0, [&] {
        // Only the record and the item limit matter to the start of a read; the other arguments
        // are ignored.
        initRead(netState(), record, itemLimit);
        return 0;
    });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int maxDList, int, char *workDir,
                              int *itemsOut, int *attachmentsOut, StatusCallback statusCallback) {
    // The two output counters go to the shared wrapper and not into the request, so the conversion
    // itself reports through its return value.
    return convertFolderEntryPoint("qpnet folder conversion", itemsOut, attachmentsOut, [&] {
        ConvertRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.writeText = writeText;
        request.filterText = filterText;
        request.maxAttachSize = maxAttachSize;
        request.maxDList = maxDList;
        request.workDir = workDir;
        request.statusCallback = statusCallback;
        return qp::qpnet::ConvertFolder(netState(), request);
    });
}

// Leaves the connector's state untouched; Logoff is the entry point that hands the state on at the
// end.
QP_EXTERN_C int CloseRead(int) { return 0; }

QP_EXTERN_C int InitWrite(MessageRecord *, char *folderName, int, int folderType) {
    return entryPoint("qpnet InitWrite", 1, [&] {
        NetState &state = netState();
        // In vault mode neither writer is started. WriteMsg and CloseWrite make the same test, so
        // they never reach a writer that was not set up.
        if (state.VaultMode)
            return 0;
        // Contacts go to the LDIF writer, which gets no folder name; every other folder type goes
        // to the mail writer.
        if (folderType == FolderContacts)
            return initLdifWrite(state);
        return initMailWrite(state, textOf(folderName));
    });
}

QP_EXTERN_C int WriteMsg(MessageRecord *record, char *writeText, char *workDir, int) {
    // The explicit return type lets the returns differ in type; a deduced one would need the same
    // type at each return.
    return entryPoint("qpnet WriteMsg", WriteMsgItemFailed, [&]() -> int {
        NetState &state = netState();
        // The null test must come first, as the second test reads the record. A missing record or
        // a no-op counts as written, so it is not reported as a failed item.
        if (!record || record->Fields.ObjectType == ObjectNoop)
            return WriteMsgWritten;
        if (state.VaultMode)
            return WriteMsgWritten;
        // The choice follows the record's own ObjectType, whereas InitWrite and CloseWrite go by
        // the folder type.
        if (record->Fields.ObjectType == ObjectContact)
            return writeLdifItem(state, *record, textOf(workDir));
        return writeMailItem(state, *record, textOf(writeText), textOf(workDir));
    });
}

QP_EXTERN_C int CloseWrite(int folderType) {
    return entryPoint("qpnet CloseWrite", 0, [&] {
        NetState &state = netState();
        if (state.VaultMode)
            return 0;
        // Nothing here remembers which writer was started, so the caller must pass the same
        // folderType as to InitWrite.
        if (folderType == FolderContacts)
            closeLdifWrite(state);
        else
            closeMailWrite(state);
        return 0;
    });
}
