// The entry points of the GroupWise Web Services connector qpgws.so
// (system 52, tag "GWS", no twin): thin shims over the connector's C++
// inside, each run through the kit's guard. The connector reads and writes
// GroupWise mailboxes through GroupWise Web Services.
//
// What is here: the SOAP transport, Logon, Logoff, the logon dialog's
// texts, the reader's folder entry points (GetFolderNames, GetTrueFolder,
// InitRead), ConvertFolder, the stubs CloseRead and TestFile, the writer's
// InitWrite, WriteMsg (mail; contacts, calendar entries and tasks fail as
// not built yet) and CloseWrite, and the console's GetUserList (the EWS
// connector's, compiled in). The connector writes to a server, so it
// exports no FlushWritten.
#include <cstring>
#include <string>

#include "base/text_buffer.h"
#include "connectors/ews/user_list.h"
#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/logon_parameters.h"
#include "connectors/groupwise-ws/mail_writer.h"
#include "connectors/groupwise-ws/reader_folders.h"
#include "connectors/groupwise-ws/target_folders.h"
#include "connectors/kit/entry_point.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/connector.h"

using qp::connector::entryPoint;

namespace {

constexpr const char *kConnector = "qpgws";

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// CloseRead and TestFile: nothing to close (the logoff ends the session)
// and nothing of a file to test (the connector reads and writes servers).
int nothingToDo() { return 0; }

} // namespace

QP_EXTERN_C int Logon(char *userId, char *password, char *database, char *, char *, char *, char *, char *, int *,
                      char *, char *, int, int param, int reader, int, char *, StatusCallback statusCallback) {
    return entryPoint(kConnector, LogonNoConnection, [&] {
        qp::gws::LogonArguments arguments;
        arguments.userId = textOf(userId);
        arguments.password = textOf(password);
        arguments.database = textOf(database);
        arguments.param = param;
        arguments.reader = reader;
        arguments.statusCallback = statusCallback;
        const int result = qp::gws::Logon(qp::gws::gwsState(), arguments);
        // A proxy login leaves the mailbox owner, the end of the text the
        // caller gave, so it fits where that text stood.
        if (userId && arguments.userId != userId)
            (void)qp::copyToBuffer(userId, std::strlen(userId) + 1, arguments.userId);
        return result;
    });
}

QP_EXTERN_C int Logoff(int) {
    return entryPoint(kConnector, 0, [] { return qp::gws::Logoff(qp::gws::gwsState()); });
}

QP_EXTERN_C int TestFile(char *, char *) { return nothingToDo(); }

QP_EXTERN_C int GetLogonParameters(int dataType, int, char *, char *userLabel, char *passwordLabel, char *databaseLabel,
                                   char *miscLabel, char *checkLabel, char *, char *, char *defaultDatabase, char *,
                                   char *browseFilter, int *, char *switchList) {
    (void)entryPoint(kConnector, 0, [&] {
        using qp::gws::LogonDialog;
        struct Field {
            char *buffer;
            std::string LogonDialog::*text;
        };
        const Field fields[] = {
            {userLabel, &LogonDialog::userLabel},         {passwordLabel, &LogonDialog::passwordLabel},
            {databaseLabel, &LogonDialog::databaseLabel}, {miscLabel, &LogonDialog::miscLabel},
            {checkLabel, &LogonDialog::checkLabel},       {defaultDatabase, &LogonDialog::defaultDatabase},
            {browseFilter, &LogonDialog::browseFilter},   {switchList, &LogonDialog::switchList},
        };
        LogonDialog dialog;
        for (const Field &field : fields)
            dialog.*field.text = textOf(field.buffer);
        qp::gws::gwsState().switches = qp::gws::ReadGwsSwitches();
        qp::gws::fillLogonDialog(dataType, dialog);
        for (const Field &field : fields)
            if (field.buffer)
                (void)qp::copyToBuffer(field.buffer, qp::gws::kDialogTextSize, dialog.*field.text);
        return 0;
    });
    return 0;
}

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback callback) {
    return entryPoint(kConnector, 0, [&] { return qp::gws::GetFolderNames(qp::gws::gwsState(), callback); });
}

// The engine's buffer holds FlowFolderPathSize bytes; a longer path is cut
// to it.
QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    return entryPoint(kConnector, -1, [&] {
        std::string text;
        const int result = qp::gws::GetTrueFolder(qp::gws::gwsState(), folderNumber, text);
        if (path)
            (void)qp::copyToBuffer(path, FlowFolderPathSize, text);
        return result;
    });
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    return entryPoint(kConnector, 1, [&] { return qp::gws::InitRead(qp::gws::gwsState(), record, itemLimit); });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int, int, char *, int *itemsOut,
                              int *attachmentsOut, StatusCallback statusCallback) {
    return qp::connector::convertFolderEntryPoint(kConnector, itemsOut, attachmentsOut, [&] {
        qp::gws::ConvertFolderCall call;
        call.record = record;
        call.writeMsg = writeMsg;
        call.writeText = writeText;
        call.filterText = filterText;
        call.maxAttachSize = maxAttachSize;
        call.statusCallback = statusCallback;
        call.folderNumber = folderNumber;
        return qp::gws::ConvertFolder(qp::gws::gwsState(), call);
    });
}

QP_EXTERN_C int CloseRead(int) { return nothingToDo(); }

QP_EXTERN_C int InitWrite(MessageRecord *record, char *folderName, int, int folderType) {
    return entryPoint(kConnector, 0,
                      [&] { return qp::gws::InitWrite(qp::gws::gwsState(), record, textOf(folderName), folderType); });
}

QP_EXTERN_C int WriteMsg(MessageRecord *record, char *, char *workDir, int) {
    return entryPoint(kConnector, WriteMsgItemFailed, [&] {
        if (!record)
            return static_cast<int>(WriteMsgItemFailed);
        return qp::gws::WriteMsg(qp::gws::gwsState(), *record, textOf(workDir));
    });
}

QP_EXTERN_C int CloseWrite(int folderType) {
    return entryPoint(kConnector, 0, [&] { return qp::gws::CloseWrite(qp::gws::gwsState(), folderType); });
}

QP_EXTERN_C int GetUserList(char *source, char *listFile) {
    return entryPoint(kConnector, 0, [&] { return qp::ews::GetUserList(textOf(source), textOf(listFile)); });
}
