// The entry points of the PST and OST file connector qpost.so (system 32,
// tag "OST"): thin shims over the connector's C++ inside, each catching
// everything. It reads PST and OST files through its own PST/OST file
// library and never writes: the writer's entry points are stubs.
#include "base/text_buffer.h"
#include "connectors/kit/entry_point.h"
#include "connectors/pst/convert_folder.h"
#include "connectors/pst/folder_table.h"
#include "connectors/pst/logon.h"
#include "connectors/pst/logon_state.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "qp/connector.h"

using namespace qp::pst;
using qp::connector::convertFolderEntryPoint;
using qp::connector::entryPoint;

// Turns the host's plain C calls into calls on the connector's own functions. Each working entry
// point packs its arguments inside a lambda and runs it under a guard that is given a log text
// and, apart from ConvertFolder, a fallback value. What one call leaves for the next lives in the
// state from pstLogonState(), so order matters: ConvertFolder converts nothing while that state
// has no open store, and folder numbers are indexes into its folder table. Unnamed parameters are
// ignored.
QP_EXTERN_C int Logon(char *, char *, char *database, char *misc, char *, char *, char *, char *, int *, char *,
                      char *logonInfo, int checkValue, int param, int, int adrType, char *, StatusCallback) {
    return entryPoint("qpost logon failed", LogonBadDatabase, [&] {
        LogonRequest request;
        request.database = database ? database : "";
        request.misc = misc;
        request.logonInfo = logonInfo;
        request.checkValue = checkValue;
        request.param = param;
        request.adrType = adrType;
        return qp::pst::Logon(pstLogonState(), request);
    });
}

// The host gets 0 even if the guarded call fails; the guard's answer is dropped.
QP_EXTERN_C int Logoff(int) {
    (void)entryPoint("qpost logoff", 0, [] {
        qp::pst::Logoff(pstLogonState());
        return 0;
    });
    return 0;
}

// Answers 0 without looking at its arguments.
QP_EXTERN_C int TestFile(char *, char *) { return 0; }

QP_EXTERN_C int GetLogonParameters(int dataType, int adrType, char *, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *, char *,
                                   char *defaultDatabase, char *, char *browseFilter, int *, char *switchList) {
    (void)entryPoint("qpost logon parameters", 0, [&] {
        // The texts are matched to the struct's fields by position and are all of one type, so a
        // swapped pair would still compile.
        const LogonDialogTexts texts{userLabel,  passwordLabel,   databaseLabel, miscLabel,
                                     checkLabel, defaultDatabase, browseFilter,  switchList};
        LogonParameters(pstLogonState(), dataType, adrType, texts);
        return 0;
    });
    return 0;
}

// A null callback is accepted: ReportFolderNames then returns at once.
QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback folderNameCallback) {
    (void)entryPoint("qpost folder list failed", 0, [&] {
        ReportFolderNames(pstLogonState(), folderNameCallback);
        return 0;
    });
    return 0;
}

// The number comes back unchanged even when it is outside the table; the caller can tell from the
// path, which is then empty.
QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    (void)entryPoint("qpost folder path", 0, [&] {
        TrueFolderPath(pstLogonState(), folderNumber, path);
        return 0;
    });
    return folderNumber;
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    return entryPoint("qpost read start", 0, [&] {
        qp::pst::InitRead(pstLogonState(), record, itemLimit);
        return 0;
    });
}

// Three values go back to the host, the result as the return value and two counts through
// pointers, so this call has a guard of its own that takes both pointers.
QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int searchValue1, int searchValue2, int maxAttachSize, int maxDList,
                              int dateValue, char *workDir, int *itemsOut, int *attachmentsOut,
                              StatusCallback statusCallback) {
    return convertFolderEntryPoint("qpost ConvertFolder failed", itemsOut, attachmentsOut, [&] {
        ConvertFolderRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.writeText = writeText;
        request.filterText = filterText;
        request.searchValue1 = searchValue1;
        request.searchValue2 = searchValue2;
        request.maxAttachSize = maxAttachSize;
        request.maxDList = maxDList;
        request.dateValue = dateValue;
        // May be null; the mail loop then works with empty text.
        request.workDir = workDir;
        request.statusCallback = statusCallback;
        return qp::pst::ConvertFolder(pstLogonState(), request);
    });
}

// Has nothing to free for mail items, since the mail loop releases each item's parts when it
// reports it.
QP_EXTERN_C int CloseRead(int) { return 0; }

// The writer's entry points: qpost.so never writes.
QP_EXTERN_C int InitWrite(MessageRecord *, char *, int, int) { return 0; }
QP_EXTERN_C int WriteMsg(MessageRecord *, char *, char *, int) { return 0; }
QP_EXTERN_C int CloseWrite(int) { return 0; }
