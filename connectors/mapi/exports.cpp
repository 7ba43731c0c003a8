// The entry points of the Outlook and Exchange connector qpexh.so (system
// 6, and its copy qppst.so, system 35, from which the engine loads the
// second instance of an Outlook-to-Outlook job): thin shims over the
// connector's C++ inside. The real logon, the folder list, the readers and
// the writers are not built yet: their entry points say so in the job log
// and fail.
#include <string>

#include "connectors/kit/entry_point.h"
#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/logon_parameters.h"
#include "connectors/mapi/session.h"
#include "qp/com_log.h"
#include "qp/connector.h"

using namespace qp::exh;
using qp::connector::entryPoint;

namespace {

int notBuiltYet(const char *entry, int failure) {
    com_Log("QP Error: %s is not built yet", entry);
    return failure;
}

} // namespace

QP_EXTERN_C int Logon(char *, char *, char *, char *, char *, char *, char *, char *, int *, char *, char *, int,
                      int param, int, int, char *, StatusCallback) {
    return entryPoint("qpexh logon", LogonNoConnection, [&] {
        LogonRequest request;
        request.param = param;
        return qp::exh::Logon(exhState(), request);
    });
}

QP_EXTERN_C int Logoff(int) { return 0; }

QP_EXTERN_C int TestFile(char *path, char *dir) {
    return entryPoint("qpexh file test", 0, [&] { return testFile(path, dir); });
}

QP_EXTERN_C int GetLogonParameters(int dataType, int, char *, char *userLabel, char *passwordLabel, char *databaseLabel,
                                   char *miscLabel, char *checkLabel, char *, char *defaultPassword,
                                   char *defaultDatabase, char *defaultMisc, char *browseFilter, int *,
                                   char *switchList) {
    (void)entryPoint("qpexh logon parameters", 0, [&] {
        LogonDialogTexts texts{userLabel,       passwordLabel,   databaseLabel, miscLabel,    checkLabel,
                               defaultPassword, defaultDatabase, defaultMisc,   browseFilter, switchList};
        logonParameters(exhState(), dataType, texts);
        return 0;
    });
    return 0;
}

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback) { return notBuiltYet("GetFolderNames", 1); }

QP_EXTERN_C int GetTrueFolder(int, char *path) {
    if (path)
        path[0] = '\0';
    return notBuiltYet("GetTrueFolder", 1);
}

QP_EXTERN_C int InitRead(MessageRecord *, char *, char *, char *, int, int) { return notBuiltYet("InitRead", 1); }

QP_EXTERN_C int ConvertFolder(MessageRecord *, WriteMsgProc, int, char *, char *, int, int, int, int, int, char *,
                              int *itemsOut, int *attachmentsOut, StatusCallback) {
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    return notBuiltYet("ConvertFolder", 1);
}

QP_EXTERN_C int CloseRead(int) { return notBuiltYet("CloseRead", 1); }

QP_EXTERN_C int InitWrite(MessageRecord *, char *, int, int) { return notBuiltYet("InitWrite", 1); }

QP_EXTERN_C int WriteMsg(MessageRecord *, char *, char *, int) { return notBuiltYet("WriteMsg", WriteMsgStopFolder); }

QP_EXTERN_C int CloseWrite(int) { return notBuiltYet("CloseWrite", 1); }
