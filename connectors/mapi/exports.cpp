// The entry points of the Outlook and Exchange connector qpexh.so (system
// 6, and its copy qppst.so, system 35, from which the engine loads the
// second instance of an Outlook-to-Outlook job): thin shims over the
// connector's C++ inside.
#include <string>

#include "base/text_buffer.h"
#include "connectors/kit/entry_point.h"
#include "connectors/mapi/calendar_folder.h"
#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/folder_list.h"
#include "connectors/mapi/logon_parameters.h"
#include "connectors/mapi/mail_folder_reader.h"
#include "connectors/mapi/session.h"
#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/write_msg.h"
#include "qp/com_flow.h"
#include "qp/com_log.h"
#include "qp/connector.h"

using namespace qp::exh;
using qp::connector::entryPoint;

// Logon is the first of the shims and shows the pattern they share: the C arguments are passed
// inside a lambda to entryPoint, and the work is done by the C++ function on exhState(), the one
// state object of this library. What Logon opens there is what the folder, read and write calls
// use until Logoff. Unnamed parameters are ignored, but they keep their place in the argument list
// because the caller passes by position.
QP_EXTERN_C int Logon(char *userId, char *password, char *database, char *misc, char *, char *, char *, char *, int *,
                      char *, char *logonInfo, int checkValue, int param, int reader, int adrType, char *tag,
                      StatusCallback statusCallback) {
    return entryPoint("qpexh logon", LogonNoConnection, [&] {
        LogonRequest request;
        request.userId = userId;
        request.password = password;
        request.database = database;
        request.misc = misc;
        request.logonInfo = logonInfo;
        request.checkValue = checkValue;
        request.param = param;
        request.reader = reader;
        request.adrType = adrType;
        request.tag = tag;
        request.statusCallback = statusCallback;
        // The qualified name selects the connector's C++ function, not the exported one of the
        // same name.
        return qp::exh::Logon(exhState(), request);
    });
}

// The state object itself outlives the logoff, so the next Logon in the same loaded library works
// on the same ExhState.
QP_EXTERN_C int Logoff(int uiShutdown) {
    return entryPoint("qpexh logoff", 0, [&] { return qp::exh::Logoff(exhState(), uiShutdown); });
}

// Gets only the path and the directory, no ExhState.
QP_EXTERN_C int TestFile(char *path, char *dir) {
    return entryPoint("qpexh file test", 0, [&] { return testFile(path, dir); });
}

// Fills the caller's label, default and switch list buffers. The outcome of the guarded call is
// dropped and 0 is returned in every case, so a caller can't tell from the result whether the
// texts were filled.
QP_EXTERN_C int GetLogonParameters(int dataType, int, char *, char *userLabel, char *passwordLabel, char *databaseLabel,
                                   char *miscLabel, char *checkLabel, char *, char *defaultPassword,
                                   char *defaultDatabase, char *defaultMisc, char *browseFilter, int *,
                                   char *switchList) {
    (void)entryPoint("qpexh logon parameters", 0, [&] {
        // The texts are matched by position and are all char pointers, so two swapped arguments
        // would still compile and show up under the wrong label.
        LogonDialogTexts texts{userLabel,       passwordLabel,   databaseLabel, miscLabel,    checkLabel,
                               defaultPassword, defaultDatabase, defaultMisc,   browseFilter, switchList};
        logonParameters(exhState(), dataType, texts);
        return 0;
    });
    return 0;
}

// Sorts the folder table as a side effect, and GetTrueFolder counts in that order. Call this
// first, or the numbers won't match the list the caller saw.
QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback report) {
    return entryPoint("qpexh folder list", 0, [&] { return qp::exh::GetFolderNames(exhState(), report); });
}

QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    // Emptied before the guarded call, so the caller has a terminated string however the call
    // ends.
    if (path)
        path[0] = '\0';
    return entryPoint("qpexh folder path", -1, [&] {
        std::string found;
        const int position = qp::exh::GetTrueFolder(exhState(), folderNumber, found);
        // The buffer must hold FlowFolderPathSize characters. The outcome of the copy doesn't
        // change the position returned.
        if (path)
            (void)qp::copyToBuffer(path, FlowFolderPathSize, found);
        return position;
    });
}

// Only the record and the item limit are used; the limit stays in the session.
QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    return entryPoint("qpexh read start", 0, [&] { return qp::exh::InitRead(exhState(), record, itemLimit); });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int maxDList, int, char *workDir,
                              int *itemsOut, int *attachmentsOut, StatusCallback statusCallback) {
    // Both counters are optional. They are zeroed before the guarded call, so a read that ends
    // early doesn't leave the caller with old numbers.
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    return entryPoint("qpexh folder read", 0, [&] {
        ConvertFolderRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.writeText = writeText;
        request.filterText = filterText;
        request.maxAttachSize = maxAttachSize;
        request.statusCallback = statusCallback;
        request.folderNumber = folderNumber;
        request.maxDList = maxDList;
        request.workDir = workDir;
        request.itemsOut = itemsOut;
        request.attachmentsOut = attachmentsOut;
        return qp::exh::ConvertFolder(exhState(), request);
    });
}

// Nothing to undo: InitRead only stores the item limit and sets the record's group folder.
QP_EXTERN_C int CloseRead(int) { return 0; }

// Sets the target folder that WriteMsg relies on; it stays in the session's writer until
// CloseWrite.
QP_EXTERN_C int InitWrite(MessageRecord *record, char *folderName, int storenum, int folderType) {
    return entryPoint("qpexh write start", 1,
                      [&] { return qp::exh::InitWrite(exhState(), record, folderName, storenum, folderType); });
}

// Needs a preceding InitWrite, since the target folder is taken from the state and not from the
// arguments.
QP_EXTERN_C int WriteMsg(MessageRecord *record, char *writeText, char *workDir, int) {
    return entryPoint("qpexh write", WriteMsgItemFailed,
                      [&] { return qp::exh::WriteMsg(exhState(), record, writeText, workDir); });
}

QP_EXTERN_C int CloseWrite(int) {
    return entryPoint("qpexh write end", 0, [&] { return qp::exh::CloseWrite(exhState()); });
}

// The older calendar and task entry points: looked up by the engine but
// never called; kept for callers that drive a calendar or task run on their
// own (open, write each item, close once at the end).
QP_EXTERN_C QP_CONNECTOR_API int InitConvertCals(int) {
    // No capture is needed, because the int is ignored and exhState() reaches the state by itself.
    return entryPoint("qpexh calendar start", -1, [] { return qp::exh::InitConvertCals(exhState()); });
}

QP_EXTERN_C QP_CONNECTOR_API int CloseConvertCals(void) {
    return entryPoint("qpexh calendar end", 0, [] { return qp::exh::CloseConvertCals(exhState()); });
}

QP_EXTERN_C QP_CONNECTOR_API int WriteCals(MessageRecord *record, char *, char *workDir) {
    return entryPoint("qpexh calendar write", 0, [&] { return qp::exh::WriteCals(exhState(), record, workDir); });
}

QP_EXTERN_C QP_CONNECTOR_API int InitConvertTasks(char *workDir) {
    // Unlike the calendar start, this one takes a work folder from the caller.
    return entryPoint("qpexh task start", -1, [&] { return qp::exh::InitConvertTasks(exhState(), workDir); });
}

QP_EXTERN_C QP_CONNECTOR_API int CloseConvertTasks(void) {
    return entryPoint("qpexh task end", 0, [] { return qp::exh::CloseConvertTasks(exhState()); });
}

QP_EXTERN_C QP_CONNECTOR_API int WriteTasks(MessageRecord *record, char *, char *workDir) {
    return entryPoint("qpexh task write", 0, [&] { return qp::exh::WriteTasks(exhState(), record, workDir); });
}
