// The entry points of the IMAP connector qpimp.so (system 18) and its copy
// twin qpima.so (system 36): thin shims over the connector's C++ inside,
// each catching everything. The connector reads and writes mailboxes on
// IMAP servers over plain TCP, TLS or libcurl.
//
// What is here so far: the logon (the probe call with the job's switches,
// and the real call that connects and authenticates), the logon dialog's
// texts, TestFile, the folder list, the reader, Logoff and the writer.
#include "base/text_buffer.h"
#include "connectors/imap/calendar_recipient.h"
#include "connectors/imap/folder_list.h"
#include "connectors/imap/logon.h"
#include "connectors/imap/logon_parameters.h"
#include "connectors/imap/reader.h"
#include "connectors/imap/session_end.h"
#include "connectors/imap/transport.h"
#include "connectors/imap/worldclient_writer.h"
#include "connectors/imap/writer_append.h"
#include "connectors/imap/writer_folder.h"
#include "connectors/kit/entry_point.h"
#include "qp/com_flow.h"
#include "qp/com_log.h"
#include "qp/connector.h"
#include "toolkit/toolkit_state.h"

using namespace qp::imap;
using qp::connector::convertFolderEntryPoint;
using qp::connector::entryPoint;

namespace {

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

} // namespace

QP_EXTERN_C int Logon(char *userId, char *password, char *database, char *misc, char *, char *, char *, char *, int *,
                      char *, char *logonInfo, int checkValue, int param, int reader, int adrType, char *tag,
                      StatusCallback statusCallback) {
    return entryPoint("qpimp logon failed", LogonBadDatabase, [&] {
        if (param == 0)
            qp::toolkit::resetToolkitState();
        // The toolkit's calendar reader adds attendees through this
        // connector's own hook.
        qp::toolkit::toolkitState().AddCalendarRecipient = qp::imap::AddCalendarRecipient;
        if (param == 0)
            return probeLogon(imapState(), qp::toolkit::toolkitState().settings, textOf(tag), reader);
        if (logonInfo)
            logonInfo[0] = '\0';
        LogonArguments arguments;
        arguments.param = param;
        arguments.checkValue = checkValue;
        arguments.user = textOf(userId);
        arguments.password = textOf(password);
        arguments.server = textOf(database);
        arguments.misc = textOf(misc);
        arguments.tag = textOf(tag);
        arguments.reader = reader;
        arguments.adrType = adrType;
        arguments.statusCallback = statusCallback;
        return realLogon(imapState(), qp::toolkit::toolkitState().settings, arguments);
    });
}

QP_EXTERN_C int Logoff(int) {
    (void)entryPoint("qpimp logoff", 0, [] { return qp::imap::Logoff(imapState()); });
    return 0;
}

// No file of this connector is picked in the console.
QP_EXTERN_C int TestFile(char *, char *) { return 1; }

QP_EXTERN_C int GetLogonParameters(int dataType, int adrType, char *tag, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *defaultUser, char *,
                                   char *defaultDatabase, char *defaultMisc, char *browseFilter, int *,
                                   char *switchList) {
    (void)entryPoint("qpimp logon parameters", 0, [&] {
        struct Field {
            char *buffer;
            std::string LogonDialog::*text;
        };
        const Field fields[] = {
            {userLabel, &LogonDialog::userLabel},
            {passwordLabel, &LogonDialog::passwordLabel},
            {databaseLabel, &LogonDialog::databaseLabel},
            {miscLabel, &LogonDialog::miscLabel},
            {checkLabel, &LogonDialog::checkLabel},
            {defaultUser, &LogonDialog::defaultUser},
            {defaultDatabase, &LogonDialog::defaultDatabase},
            {defaultMisc, &LogonDialog::defaultMisc},
            {browseFilter, &LogonDialog::browseFilter},
            {switchList, &LogonDialog::switchList},
        };
        LogonDialog dialog;
        for (const Field &field : fields)
            dialog.*field.text = textOf(field.buffer);
        fillLogonDialog(imapState().settings, dataType, adrType, textOf(tag), dialog);
        for (const Field &field : fields)
            if (field.buffer)
                (void)qp::copyToBuffer(field.buffer, kDialogTextSize, dialog.*field.text);
        return 0;
    });
    return 0;
}

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback folderNameCallback) {
    return entryPoint("qpimp folder list", 0,
                      [&] { return qp::imap::GetFolderNames(imapState(), folderNameCallback); });
}

// The engine's buffer holds FlowFolderPathSize bytes (com_GetTrueFolder's
// contract); a longer folder path is cut to it, never written past it.
QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    (void)entryPoint("qpimp folder path", 0, [&] {
        if (path)
            (void)qp::copyToBuffer(path, FlowFolderPathSize, qp::imap::GetTrueFolder(imapState(), folderNumber));
        return 0;
    });
    return 0;
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int) {
    return entryPoint("qpimp read start", 0, [&] { return qp::imap::InitRead(imapState(), record); });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int maxDList, int, char *workDir,
                              int *itemsOut, int *attachmentsOut, StatusCallback statusCallback) {
    return convertFolderEntryPoint("qpimp folder conversion", itemsOut, attachmentsOut, [&] {
        ConvertRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.writeText = writeText;
        request.filterText = filterText;
        request.maxAttachSize = maxAttachSize;
        request.maxDList = maxDList;
        request.workDir = textOf(workDir);
        request.statusCallback = statusCallback;
        return qp::imap::ConvertFolder(imapState(), qp::toolkit::toolkitState().settings, request);
    });
}

QP_EXTERN_C int CloseRead(int) { return 0; }

QP_EXTERN_C int InitWrite(MessageRecord *record, char *folderName, int, int folderType) {
    return entryPoint("qpimp write start", 1,
                      [&] { return qp::imap::InitWrite(imapState(), record, textOf(folderName), folderType); });
}

QP_EXTERN_C int WriteMsg(MessageRecord *record, char *writeText, char *workDir, int) {
    return entryPoint("qpimp write", WriteMsgItemFailed,
                      [&] { return qp::imap::WriteMsg(imapState(), record, textOf(writeText), textOf(workDir)); });
}

QP_EXTERN_C int CloseWrite(int) {
    qp::imap::EndAppendFolder(imapState());
    return entryPoint("qpimp write end", 0, [&] { return qp::imap::CloseWorldClientWrite(imapState()); });
}

// Class conversion entry points the engine looks up but never calls: the
// two that take a text keep it as the work folder.
QP_EXTERN_C QP_CONNECTOR_API int InitConvertCals(char *text) {
    imapState().settings.gWorkDir = textOf(text).substr(0, 255);
    return 0;
}
QP_EXTERN_C QP_CONNECTOR_API int InitConvertTasks(char *text) {
    imapState().settings.gWorkDir = textOf(text).substr(0, 255);
    return 0;
}
QP_EXTERN_C QP_CONNECTOR_API int InitConvertAddr(int) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int CloseConvertAddr(int) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int CloseConvertCals(int) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int CloseConvertTasks(int) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int WriteTasks(MessageRecord *, char *) { return 0; }
