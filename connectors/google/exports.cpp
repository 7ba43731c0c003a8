// The entry points of the Google connector qpggl.so (system 42) and its
// copy twin qpgoo.so (45): thin shims over the connector's C++ inside,
// each catching everything. The connector reads and writes Gmail and
// Google Workspace accounts through Google's REST interfaces.
//
// What is here so far: the logon dialog's texts, TestFile, and Logon's
// opening lines with its probe call. Every other entry point logs that it
// is not built yet and fails.
#include "base/text_buffer.h"
#include "connectors/google/google_state.h"
#include "connectors/google/logon.h"
#include "connectors/google/logon_parameters.h"
#include "connectors/google/switches.h"
#include "connectors/kit/entry_point.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/connector.h"

using namespace qp::google;
using qp::connector::entryPoint;

namespace {

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// An entry point whose work a later step of the connector brings: it says
// so in the job log and returns its failure result.
int notBuiltYet(const char *entry, int failure) {
    com_Log("QP Error: %s is not built yet", entry);
    return failure;
}

} // namespace

QP_EXTERN_C int Logon(char *userId, char *, char *database, char *, char *, char *, char *, char *, int *, char *,
                      char *, int checkValue, int param, int, int adrType, char *tag, StatusCallback) {
    return entryPoint("qpggl logon failed", LogonNoConnection, [&] {
        logLogonLines({param, adrType, checkValue, textOf(tag), textOf(userId), textOf(database)});
        if (param == 0)
            return static_cast<int>(LogonContinue);
        return notBuiltYet("Logon", LogonNoConnection);
    });
}

QP_EXTERN_C int Logoff(int) { return notBuiltYet("Logoff", 0); }

// The connector has no disk search: nothing to look at, nothing changed.
QP_EXTERN_C int TestFile(char *, char *) { return 0; }

QP_EXTERN_C int GetLogonParameters(int dataType, int, char *tag, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *, char *,
                                   char *defaultDatabase, char *defaultMisc, char *browseFilter, int *,
                                   char *switchList) {
    (void)entryPoint("qpggl logon parameters", 0, [&] {
        struct Field {
            char *buffer;
            std::string LogonDialog::*text;
        };
        const Field fields[] = {
            {userLabel, &LogonDialog::userLabel},         {passwordLabel, &LogonDialog::passwordLabel},
            {databaseLabel, &LogonDialog::databaseLabel}, {miscLabel, &LogonDialog::miscLabel},
            {checkLabel, &LogonDialog::checkLabel},       {defaultDatabase, &LogonDialog::defaultDatabase},
            {defaultMisc, &LogonDialog::defaultMisc},     {browseFilter, &LogonDialog::browseFilter},
            {switchList, &LogonDialog::switchList},
        };
        LogonDialog dialog;
        for (const Field &field : fields)
            dialog.*field.text = textOf(field.buffer);
        ReadSwitches(googleState().switches);
        fillLogonDialog(dataType, textOf(tag), dialog);
        for (const Field &field : fields)
            if (field.buffer)
                (void)qp::copyToBuffer(field.buffer, kDialogTextSize, dialog.*field.text);
        return 0;
    });
    return 0;
}

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback) { return notBuiltYet("GetFolderNames", 0); }

QP_EXTERN_C int GetTrueFolder(int, char *path) {
    if (path)
        path[0] = '\0';
    return notBuiltYet("GetTrueFolder", 0);
}

QP_EXTERN_C int InitRead(MessageRecord *, char *, char *, char *, int, int) { return notBuiltYet("InitRead", 1); }

QP_EXTERN_C int ConvertFolder(MessageRecord *, WriteMsgProc, int, char *, char *, int, int, int, int, int, char *,
                              int *itemsOut, int *attachmentsOut, StatusCallback) {
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    return notBuiltYet("ConvertFolder", 0);
}

QP_EXTERN_C int CloseRead(int) { return notBuiltYet("CloseRead", 0); }

QP_EXTERN_C int InitWrite(MessageRecord *, char *, int, int) { return notBuiltYet("InitWrite", 1); }

QP_EXTERN_C int WriteMsg(MessageRecord *, char *, char *, int) { return notBuiltYet("WriteMsg", WriteMsgStopFolder); }

QP_EXTERN_C int CloseWrite(int) { return notBuiltYet("CloseWrite", 0); }
