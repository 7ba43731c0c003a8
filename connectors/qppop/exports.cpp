// The entry points of the mail-file store connector qppop.so (system 11,
// tags "EML" and "EMLK"): thin shims over the connector's C++ inside, each
// catching everything. It reads Kerio stores (mail, contacts, calendars and
// tasks) and directories of RFC-822, UTF-16 and MHS message files, and
// writes every item as an RFC-822 message file into a folder tree.
#include "base/text_buffer.h"
#include "connectors/kit/entry_point.h"
#include "connectors/qppop/folder_discovery.h"
#include "connectors/qppop/mail_folder_loop.h"
#include "connectors/qppop/message_file_writer.h"
#include "connectors/qppop/session.h"
#include "connectors/qppop/store_state.h"
#include "connectors/qppop/writer_settings.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/connector.h"
#include "toolkit/toolkit_state.h"

using namespace qp::qppop;
using qp::connector::convertFolderEntryPoint;
using qp::connector::entryPoint;

// A logon comes in two steps on one shared state: `param` 0 clears that state and probes the
// source, and another value does the real logon on whatever the state then holds. The real step
// does not clear it, so results of the probe carry over. An exception in either step is answered
// with LogonBadDatabase.
QP_EXTERN_C int Logon(char *userId, char *password, char *database, char *misc, char *, char *, char *, char *, int *,
                      char *, char *logonInfo, int, int param, int reader, int adrType, char *tag, StatusCallback) {
    return entryPoint("qppop logon failed", LogonBadDatabase, [&] {
        if (param == 0) {
            storeState() = StoreState{};
            qp::toolkit::resetToolkitState();
            return probeLogon(storeState(), userId, password, database, misc, adrType);
        }
        const int result = realLogon(storeState(), userId, database, logonInfo, reader, adrType, tag);
        // Only the writing side (`reader` 0) takes the builder settings. They are applied whatever
        // `result` is, and the caller still gets the answer of realLogon.
        if (!reader)
            applyBuilderSettings(storeState(), qp::toolkit::toolkitState().settings);
        return result;
    });
}

// The written files are flushed before logoff ends the session. A failed flush is not reported
// here, since the caller gets 0 in every case; FlushWritten is the call that passes the answer on.
QP_EXTERN_C int Logoff(int) {
    (void)entryPoint("qppop logoff", 0, [] {
        (void)flushWrittenFiles(storeState());
        logoff(storeState());
        return 0;
    });
    return 0;
}

QP_EXTERN_C int TestFile(char *path, char *dir) {
    return entryPoint("qppop file test", 0, [&] { return testFile(path, dir); });
}

QP_EXTERN_C int GetLogonParameters(int dataType, int adrType, char *tag, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *defaultUser,
                                   char *defaultPassword, char *defaultDatabase, char *defaultMisc, char *browseFilter,
                                   int *, char *switchList) {
    (void)entryPoint("qppop logon parameters", 0, [&] {
        logonParameters(dataType, adrType, tag, userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel,
                        defaultUser, defaultPassword, defaultDatabase, defaultMisc, browseFilter, switchList);
        return 0;
    });
    return 0;
}

// For a directory source this call rebuilds the list, and for every source it sorts it. Folder
// numbers are positions in that sorted list, so a number taken before the call may mean another
// folder after it.
QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback folderNameCallback) {
    (void)entryPoint("qppop folder list failed", 0, [&] {
        reportFolders(storeState(), folderNameCallback);
        return 0;
    });
    return 0;
}

// Gives the folder's listed name, not its directory. With three folders the numbers 0 to 2 are
// answered; -1 or 3 gives an empty text, and the return value is 0 either way. `path` must have
// room for 512 bytes.
QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    return entryPoint("qppop folder path", 0, [&] {
        const auto &folders = storeState().FolderList;
        if (folderNumber < 0 || folderNumber >= static_cast<int>(folders.size())) {
            (void)qp::copyToBuffer(path, 512, "");
            return 0;
        }
        (void)qp::copyToBuffer(path, 512, folders[static_cast<std::size_t>(folderNumber)].Name);
        return 0;
    });
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    return entryPoint("qppop read start", 0, [&] {
        if (record)
            qp::record::setText(record->Fields.GroupFolder, storeState().RootName);
        // ConvertFolder has no parameter for the limit, so it is kept in the shared state. It is
        // set even when `record` is null.
        storeState().ItemLimit = itemLimit;
        return 0;
    });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int filterMode, int filterScope, int maxAttachSize, int maxDList, int,
                              char *workDir, int *itemsOut, int *attachmentsOut, StatusCallback statusCallback) {
    return convertFolderEntryPoint("qppop folder conversion failed", itemsOut, attachmentsOut, [&] {
        // The values are matched to the members by position. Several neighbours are plain ints, so
        // two of them swapped would still compile.
        ConvertRequest request{{record, writeMsg, writeText, filterText, maxAttachSize, statusCallback},
                               folderNumber,
                               filterMode,
                               filterScope,
                               maxDList,
                               workDir};
        return convertFolder(storeState(), request);
    });
}

QP_EXTERN_C int CloseRead(int) { return 0; }
QP_EXTERN_C int CloseWrite(int) {
    (void)entryPoint("qppop folder end", 0, [] {
        const int flushed = flushWrittenFiles(storeState());
        // Runs even when the flush answered with a failure, so the folder is ended in both cases.
        // The flush answer is then dropped and the caller gets 0.
        folderWritten(storeState());
        return flushed;
    });
    return 0;
}
QP_EXTERN_C int FlushWritten(void) {
    return entryPoint("qppop cannot put the items written on disk", 1, [] { return flushWrittenFiles(storeState()); });
}
// An older entry point for address books that the engine never calls: the
// same stub as CloseRead.
QP_EXTERN_C QP_CONNECTOR_API int ConvertAddrs() { return 0; }

QP_EXTERN_C int InitWrite(MessageRecord *, char *folderName, int, int) {
    return entryPoint("qppop cannot make the target folder", 1,
                      [&] { return initWrite(storeState(), folderName ? folderName : ""); });
}

// A null record touches nothing and counts as written. Null texts are passed on as empty strings.
QP_EXTERN_C int WriteMsg(MessageRecord *record, char *writeText, char *workDir, int) {
    if (!record)
        return WriteMsgWritten;
    // An exception costs this one item: the answer is WriteMsgItemFailed, not WriteMsgStopFolder.
    return entryPoint("qppop could not write the item", WriteMsgItemFailed, [&] {
        return writeMsg(storeState(), *record, writeText ? writeText : "", workDir ? workDir : "");
    });
}
