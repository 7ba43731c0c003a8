// The entry points of the EWS and Microsoft 365 connector qpews.so (system
// 40) and its copy twins qpew2.so (41) and qpgrf.so (53): thin shims over
// the connector's C++ inside, each catching everything. The connector reads
// and writes Exchange and Microsoft 365 mailboxes through Exchange Web
// Services and Microsoft Graph.
//
// Every entry point is here: Logon, Logoff, the logon dialog's texts, the
// folder list, the reader's InitRead, ConvertFolder, CloseRead and TestFile,
// the writer's InitWrite, WriteMsg, CloseWrite and FlushWritten, and the
// console's user list. The readers and writers of the other item kinds and routes log that
// they are not built yet and fail the folder or the item.
#include "base/text_buffer.h"
#include "connectors/ews/convert_folder.h"
#include "connectors/ews/ews_state.h"
#include "connectors/ews/logoff.h"
#include "connectors/ews/logon.h"
#include "connectors/ews/logon_parameters.h"
#include "connectors/ews/mail_writer.h"
#include "connectors/ews/read_side_entry_points.h"
#include "connectors/ews/switches.h"
#include "connectors/ews/user_list.h"
#include "connectors/ews/write_target.h"
#include "connectors/kit/entry_point.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/connector.h"
#include "toolkit/toolkit_state.h"

using namespace qp::ews;
using qp::connector::entryPoint;

namespace {

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

} // namespace

QP_EXTERN_C int Logon(char *userId, char *password, char *database, char *misc, char *, char *, char *, char *, int *,
                      char *, char *logonInfo, int checkValue, int param, int reader, int adrType, char *tag,
                      StatusCallback statusCallback) {
    return entryPoint("qpews logon failed", LogonNoConnection, [&] {
        if (param == 0) {
            qp::toolkit::resetToolkitState();
            return probeLogon(ewsState(), textOf(password), textOf(tag));
        }
        if (logonInfo)
            logonInfo[0] = '\0';
        LogonArguments arguments;
        arguments.userId = textOf(userId);
        arguments.password = textOf(password);
        arguments.database = textOf(database);
        arguments.misc = textOf(misc);
        arguments.checkValue = checkValue;
        arguments.reader = reader;
        arguments.adrType = adrType;
        arguments.tag = textOf(tag);
        arguments.statusCallback = statusCallback;
        return realLogon(ewsState(), qp::toolkit::toolkitState().settings, arguments);
    });
}

QP_EXTERN_C int Logoff(int) {
    return entryPoint("qpews logoff", 0, [] { return qp::ews::Logoff(ewsState()); });
}

// Nothing of a file is tested: the connector reads and writes servers.
QP_EXTERN_C int TestFile(char *, char *) { return 0; }

QP_EXTERN_C int GetLogonParameters(int dataType, int, char *tag, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *, char *,
                                   char *defaultDatabase, char *, char *browseFilter, int *, char *switchList) {
    (void)entryPoint("qpews logon parameters", 0, [&] {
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
        EwsState &state = ewsState();
        ReadSwitches(state.settings, qp::toolkit::toolkitState().settings);
        fillLogonDialog(state.settings, dataType, textOf(tag), dialog);
        for (const Field &field : fields)
            if (field.buffer)
                (void)qp::copyToBuffer(field.buffer, kDialogTextSize, dialog.*field.text);
        return 0;
    });
    return 0;
}

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback folderNameCallback) {
    return entryPoint("qpews folder list", 0, [&] {
        EwsState &state = ewsState();
        return qp::ews::GetFolderNames(state.folders, folderNameCallback, state.settings.debug);
    });
}

// The engine's buffer holds FlowFolderPathSize bytes (com_GetTrueFolder's
// contract); a longer folder path is cut to it, never written past it.
QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    return entryPoint("qpews folder path", -1,
                      [&] { return copyTrueFolder(ewsState().folders, folderNumber, path, FlowFolderPathSize); });
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int) {
    return entryPoint("qpews read start", 1, [&] { return qp::ews::InitRead(ewsState(), record); });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int, int, char *workDir, int *itemsOut,
                              int *attachmentsOut, StatusCallback statusCallback) {
    return qp::connector::convertFolderEntryPoint("qpews ConvertFolder", itemsOut, attachmentsOut, [&] {
        ConvertRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.writeText = writeText;
        request.filterText = filterText;
        request.maxAttachSize = maxAttachSize;
        request.workDir = textOf(workDir);
        request.statusCallback = statusCallback;
        return qp::ews::ConvertFolder(ewsState(), request);
    });
}

QP_EXTERN_C int CloseRead(int) { return 0; }

QP_EXTERN_C int InitWrite(MessageRecord *record, char *folderName, int, int folderType) {
    return entryPoint("qpews InitWrite", 1,
                      [&] { return qp::ews::InitWrite(ewsState(), record, textOf(folderName), folderType); });
}

QP_EXTERN_C int WriteMsg(MessageRecord *record, char *, char *workDir, int) {
    return entryPoint("qpews WriteMsg", WriteMsgItemFailed,
                      [&] { return qp::ews::WriteMsg(ewsState(), record, textOf(workDir)); });
}

QP_EXTERN_C int CloseWrite(int folderType) {
    return entryPoint("qpews CloseWrite", 0, [&] { return qp::ews::CloseWrite(ewsState(), folderType); });
}

QP_EXTERN_C int FlushWritten(void) {
    return entryPoint("qpews FlushWritten", 1, [&] { return qp::ews::FlushPendingBundle(ewsState()); });
}

QP_EXTERN_C int GetUserList(char *source, char *listFile) {
    return entryPoint("qpews user list", 0, [&] { return qp::ews::GetUserList(textOf(source), textOf(listFile)); });
}
