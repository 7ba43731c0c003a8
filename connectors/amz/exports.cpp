// The entry points of the WorkMail connector qpamz.so (system 49, tag
// "EWSAMZ") and its copy twin qpwkm.so (54): thin shims over the
// connector's C++ inside, each run through the kit's guard. The connector
// reads and writes Amazon WorkMail mailboxes through their EWS endpoints,
// with impersonation tokens from the WorkMail service interface.
//
// What is here so far: the transport (the SOAP call, the EWS posts and the
// signed service call), Logoff, the user list of the console (the EWS
// connector's, linked) and the stubs CloseRead and TestFile. Every other
// entry point logs that it is not built yet and fails: Logon with 4 (no
// connection), ConvertFolder with the extended error 109, WriteMsg with
// the item failed (1234).
#include <string>

#include "connectors/amz/amz_state.h"
#include "connectors/amz/ews_transport.h"
#include "connectors/ews/user_list.h"
#include "connectors/kit/entry_point.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/connector.h"

using qp::connector::entryPoint;

namespace {

constexpr const char *kConnector = "qpamz";
// The extended error of a folder the connector could not convert.
constexpr int kFolderNotConverted = 109;

// An entry point whose work a later step of the connector brings: it says
// so in the job log and returns its failure result.
int notBuiltYet(const char *entry, int failure) {
    com_Log("QP Error: %s is not built yet", entry);
    return failure;
}

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

} // namespace

QP_EXTERN_C int Logon(char *, char *, char *, char *, char *, char *, char *, char *, int *, char *, char *, int, int,
                      int, int, char *, StatusCallback) {
    return entryPoint(kConnector, LogonNoConnection, [] { return notBuiltYet("Logon", LogonNoConnection); });
}

QP_EXTERN_C int Logoff(int) {
    return entryPoint(kConnector, 0, [] {
        qp::amz::closeTransport(qp::amz::amzState());
        return 0;
    });
}

QP_EXTERN_C int TestFile(char *, char *) { return 0; }

QP_EXTERN_C int GetLogonParameters(int, int, char *, char *, char *, char *, char *, char *, char *, char *, char *,
                                   char *, char *, int *, char *) {
    return entryPoint(kConnector, 0, [] { return notBuiltYet("GetLogonParameters", 0); });
}

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback) {
    return entryPoint(kConnector, 0, [] { return notBuiltYet("GetFolderNames", 0); });
}

QP_EXTERN_C int GetTrueFolder(int, char *) {
    return entryPoint(kConnector, 1, [] { return notBuiltYet("GetTrueFolder", 1); });
}

QP_EXTERN_C int InitRead(MessageRecord *, char *, char *, char *, int, int) {
    return entryPoint(kConnector, 1, [] { return notBuiltYet("InitRead", 1); });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *, WriteMsgProc, int, char *, char *, int, int, int, int, int, char *,
                              int *itemsOut, int *attachmentsOut, StatusCallback) {
    struct Outcome {
        int result = 0, itemsOut = 0, attachmentsOut = 0;
    };
    return qp::connector::convertFolderEntryPoint(kConnector, itemsOut, attachmentsOut, [] {
        (void)notBuiltYet("ConvertFolder", 0);
        com_SetExtendedError(kFolderNotConverted, 0, "ConvertFolder is not built yet");
        return Outcome{};
    });
}

QP_EXTERN_C int CloseRead(int) { return 0; }

QP_EXTERN_C int InitWrite(MessageRecord *, char *, int, int) {
    return entryPoint(kConnector, 1, [] { return notBuiltYet("InitWrite", 1); });
}

QP_EXTERN_C int WriteMsg(MessageRecord *, char *, char *, int) {
    return entryPoint(kConnector, WriteMsgItemFailed, [] { return notBuiltYet("WriteMsg", WriteMsgItemFailed); });
}

QP_EXTERN_C int CloseWrite(int) {
    return entryPoint(kConnector, 0, [] { return notBuiltYet("CloseWrite", 0); });
}

QP_EXTERN_C int GetUserList(char *source, char *listFile) {
    return entryPoint(kConnector, 0, [&] { return qp::ews::GetUserList(textOf(source), textOf(listFile)); });
}
