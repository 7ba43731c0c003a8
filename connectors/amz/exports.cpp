// The entry points of the WorkMail connector qpamz.so (system 49, tag
// "EWSAMZ") and its copy twin qpwkm.so (54): thin shims over the
// connector's C++ inside, each run through the kit's guard. The connector
// reads and writes Amazon WorkMail mailboxes through their EWS endpoints,
// with impersonation tokens from the WorkMail service interface.
//
// What is here so far: the transport (the SOAP call, the EWS posts and the
// signed service call), the logon dialog, Logon with its token and folder
// table, GetFolderNames, GetTrueFolder, Logoff, the user list of the
// console (the EWS connector's, linked), the writer's target folders
// (InitWrite, CloseWrite) and mail writer (WriteMsg), InitRead and the
// folder readers of every class (ConvertFolder: mail, contacts, calendar,
// tasks), and the stubs CloseRead and TestFile. The contact, calendar and
// task writers inside WriteMsg log that they are not built yet, with the
// item failed (1234).
#include <string>

#include "base/text_buffer.h"
#include "connectors/amz/amz_state.h"
#include "connectors/amz/ews_transport.h"
#include "connectors/amz/folder_table.h"
#include "connectors/amz/logon.h"
#include "connectors/amz/logon_parameters.h"
#include "connectors/amz/mail_reader.h"
#include "connectors/amz/mail_writer.h"
#include "connectors/amz/target_folders.h"
#include "connectors/ews/user_list.h"
#include "connectors/kit/entry_point.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/connector.h"
#include "toolkit/toolkit_state.h"

using qp::connector::entryPoint;

namespace {

constexpr const char *kConnector = "qpamz";
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

} // namespace

QP_EXTERN_C int Logon(char *userId, char *password, char *database, char *misc, char *, char *, char *, char *, int *,
                      char *, char *logonInfo, int checkValue, int param, int reader, int adrType, char *,
                      StatusCallback statusCallback) {
    // The probe call touches nothing.
    if (param == 0)
        return LogonContinue;
    return entryPoint(kConnector, LogonNoConnection, [&] {
        if (logonInfo)
            logonInfo[0] = '\0';
        qp::amz::LogonArguments arguments;
        arguments.userId = textOf(userId);
        arguments.password = textOf(password);
        arguments.database = textOf(database);
        arguments.misc = textOf(misc);
        arguments.checkValue = checkValue;
        arguments.param = param;
        arguments.reader = reader;
        arguments.adrType = adrType;
        arguments.statusCallback = statusCallback;
        return qp::amz::Logon(qp::amz::amzState(), qp::toolkit::toolkitState().settings, arguments);
    });
}

QP_EXTERN_C int Logoff(int shutdown) {
    return entryPoint(kConnector, 0, [&] { return qp::amz::Logoff(qp::amz::amzState(), shutdown); });
}

QP_EXTERN_C int TestFile(char *, char *) { return 0; }

QP_EXTERN_C int GetLogonParameters(int dataType, int, char *, char *userLabel, char *passwordLabel, char *databaseLabel,
                                   char *miscLabel, char *checkLabel, char *, char *, char *defaultDatabase, char *,
                                   char *browseFilter, int *, char *switchList) {
    return entryPoint(kConnector, 0, [&] {
        using qp::amz::LogonDialog;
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
        qp::amz::fillLogonDialog(dataType, dialog);
        for (const Field &field : fields)
            if (field.buffer)
                (void)qp::copyToBuffer(field.buffer, qp::amz::kDialogTextSize, dialog.*field.text);
        return 0;
    });
}

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback folderNameCallback) {
    return entryPoint(kConnector, 0, [&] {
        qp::amz::AmzState &state = qp::amz::amzState();
        return qp::amz::GetFolderNames(state.folders, folderNameCallback, state.switches.debug);
    });
}

// The engine's buffer holds FlowFolderPathSize bytes; a longer path is cut
// to it, never written past it.
QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    return entryPoint(kConnector, -1, [&] {
        return qp::amz::copyTrueFolder(qp::amz::amzState().folders, folderNumber, path, FlowFolderPathSize);
    });
}

// InitRead: keeps the item limit and gives the record the root name as
// its group folder.
QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    return entryPoint(kConnector, 1, [&] {
        qp::amz::AmzState &state = qp::amz::amzState();
        state.itemLimit = itemLimit;
        if (record)
            (void)qp::record::setText(record->Fields.GroupFolder, state.settings.gRootName);
        return 0;
    });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int, int, char *workDir, int *itemsOut,
                              int *attachmentsOut, StatusCallback statusCallback) {
    return qp::connector::convertFolderEntryPoint(kConnector, itemsOut, attachmentsOut, [&] {
        qp::amz::AmzState &state = qp::amz::amzState();
        qp::amz::ReadRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.writeText = writeText;
        request.filterText = filterText;
        request.maxAttachSize = maxAttachSize;
        request.statusCallback = statusCallback;
        request.workDir = textOf(workDir);
        if (!request.workDir.empty() && request.workDir.back() != '/')
            request.workDir += '/';
        request.itemLimit = state.itemLimit;
        return qp::amz::convertFolder(state, request);
    });
}

QP_EXTERN_C int CloseRead(int) { return 0; }

// InitWrite: before each folder the engine writes; 0 with a target
// folder, 1 without. The record and name stay the engine's.
QP_EXTERN_C int InitWrite(MessageRecord *record, char *folderName, int, int folderType) {
    return entryPoint(kConnector, 1,
                      [&] { return qp::amz::InitWrite(qp::amz::amzState(), record, textOf(folderName), folderType); });
}

// WriteMsg: once per item; 0 written or waiting in a bundle, 1234 not
// written. The record and work folder stay the engine's.
QP_EXTERN_C int WriteMsg(MessageRecord *record, char *, char *workDir, int) {
    return entryPoint(kConnector, WriteMsgItemFailed, [&] {
        if (!record)
            return static_cast<int>(WriteMsgItemFailed);
        return qp::amz::WriteMsg(qp::amz::amzState(), *record, textOf(workDir));
    });
}

// CloseWrite: after each folder; sends a waiting mail bundle. Returns 0.
QP_EXTERN_C int CloseWrite(int folderType) {
    return entryPoint(kConnector, 0, [&] { return qp::amz::CloseWrite(qp::amz::amzState(), folderType); });
}

QP_EXTERN_C int GetUserList(char *source, char *listFile) {
    return entryPoint(kConnector, 0, [&] { return qp::ews::GetUserList(textOf(source), textOf(listFile)); });
}
