// The entry points of the Google connector qpggl.so (system 42) and its
// copy twin qpgoo.so (45): thin shims over the connector's C++ inside,
// each catching everything. The connector reads and writes Gmail and
// Google Workspace accounts through Google's REST interfaces.
//
// What is here so far: the logon dialog's texts, TestFile, Logon and
// Logoff, the folder list (GetFolderNames, GetTrueFolder, InitRead,
// CloseRead), the Gmail reader (ConvertFolder) and the Gmail writer
// (InitWrite, WriteMsg, CloseWrite).
#include "base/text_buffer.h"
#include "connectors/google/folder_list.h"
#include "connectors/google/gmail_reader.h"
#include "connectors/google/gmail_writer.h"
#include "connectors/google/google_state.h"
#include "connectors/google/logon.h"
#include "connectors/google/logon_parameters.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/switches.h"
#include "connectors/kit/entry_point.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/connector.h"
#include "qp/message_record.h"

using namespace qp::google;
using qp::connector::entryPoint;

namespace {

// Turns the engine's flat C arguments into strings and request structs, calls the matching
// connector function and copies its results into the caller's buffers. The calls share the one
// state from googleState(): Logon works on it, the folder, read and write calls use its folders,
// switches and logon parts, and Logoff hands it to logoffGoogle. The number given to entryPoint is
// what the engine gets when the body throws. textOf makes a null pointer an empty string, so the
// functions behind it cannot tell an absent text from an empty one.
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

} // namespace

QP_EXTERN_C int Logon(char *userId, char *password, char *database, char *misc, char *, char *, char *, char *, int *,
                      char *, char *logonInfo, int checkValue, int param, int reader, int adrType, char *tag,
                      StatusCallback statusCallback) {
    return entryPoint("qpggl logon failed", LogonNoConnection, [&] {
        // With param 0 the caller's logonInfo stays as it was, and the failure branch below leaves
        // the transport open as well.
        if (logonInfo && param != 0)
            logonInfo[0] = '\0';
        LogonArguments arguments;
        arguments.userId = textOf(userId);
        arguments.password = textOf(password);
        arguments.database = textOf(database);
        arguments.misc = textOf(misc);
        arguments.tag = textOf(tag);
        arguments.checkValue = checkValue;
        arguments.param = param;
        arguments.reader = reader;
        arguments.adrType = adrType;
        arguments.statusCallback = statusCallback;
        const int result = realLogon(googleState(), arguments);
        // The engine unloads a library whose logon failed without a
        // Logoff: nothing of the transport may outlive it.
        if (result != LogonOk && param != 0)
            closeTransport(googleState());
        return result;
    });
}

// Returns what logoffGoogle gives; a body that throws yields 0.
QP_EXTERN_C int Logoff(int uiShutdown) {
    return entryPoint("qpggl logoff", 0, [&] { return logoffGoogle(googleState(), uiShutdown); });
}

// The connector has no disk search: nothing to look at, nothing changed.
QP_EXTERN_C int TestFile(char *, char *) { return 0; }

// The text buffers work in both directions: their present contents are read into the dialog,
// fillLogonDialog may change them, and the result is copied back. A non-null buffer must therefore
// hold a NUL-terminated text on entry and have room for kDialogTextSize bytes.
QP_EXTERN_C int GetLogonParameters(int dataType, int, char *tag, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *, char *,
                                   char *defaultDatabase, char *defaultMisc, char *browseFilter, int *,
                                   char *switchList) {
    (void)entryPoint("qpggl logon parameters", 0, [&] {
        struct Field {
            char *buffer;
            std::string LogonDialog::*text;
        };
        // Pairs each buffer with its dialog member, so that one table drives both the reading and
        // the writing loop. A new text needs one row here and cannot be read without also being
        // written back.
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
        // Writing starts only after the dialog is complete, so a throw in the steps above leaves
        // the caller's buffers as they came. Null buffers were read as empty texts and are skipped
        // here.
        for (const Field &field : fields)
            if (field.buffer)
                (void)qp::copyToBuffer(field.buffer, kDialogTextSize, dialog.*field.text);
        return 0;
    });
    // The outcome of the body is dropped: the engine gets 0 even when the texts could not be
    // filled.
    return 0;
}

// The inner call is no recursion: its first argument is a FolderList, which selects the function
// of the same name in qp::google. It sorts the shared list in place, and GetTrueFolder's numbers
// refer to that order.
QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback folderNameCallback) {
    return entryPoint("qpggl folder names", 0,
                      [&] { return GetFolderNames(googleState().folders, folderNameCallback); });
}

// A result of 1 stands both for a number outside the list and for a body that threw.
QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    return entryPoint("qpggl true folder", 1, [&] { return GetTrueFolder(googleState().folders, folderNumber, path); });
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int) {
    return entryPoint("qpggl init read", 0, [&] {
        // Hands the root folder id from the switches to the engine in the record; a null record is
        // passed over and the result is still 0.
        if (record)
            (void)qp::copyToBuffer(record->Fields.GroupFolder, googleState().switches.gRootFolderId);
        return 0;
    });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int maxDList, int, char *workDir,
                              int *itemsOut, int *attachmentsOut, StatusCallback statusCallback) {
    // The counters are cleared before entryPoint is entered, so a conversion that throws leaves 0
    // in them and not the caller's old values.
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    return entryPoint("qpggl convert folder", 1, [&] {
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
        const ConvertOutcome outcome = ConvertFolder(googleState(), request);
        // The counts are handed over whatever outcome.result says, so a conversion that ends with
        // an error still reports them.
        if (itemsOut)
            *itemsOut = outcome.itemsOut;
        if (attachmentsOut)
            *attachmentsOut = outcome.attachmentsOut;
        return outcome.result;
    });
}

// Nothing to release, because InitRead only copies a folder id into the record.
QP_EXTERN_C int CloseRead(int) { return 0; }

QP_EXTERN_C int InitWrite(MessageRecord *record, char *folderName, int, int folderType) {
    return entryPoint("qpggl init write", 0,
                      [&] { return initWrite(googleState(), record, textOf(folderName), folderType); });
}

QP_EXTERN_C int WriteMsg(MessageRecord *record, char *writeText, char *workDir, int itemNumber) {
    return entryPoint("qpggl write", WriteMsgItemFailed, [&] {
        // Other than the fallback gWorkDir, which is used as it stands, the folder is made to end
        // in '/': "/tmp/qp" becomes "/tmp/qp/", and "/tmp/qp/" stays. The test for an empty text
        // must come first, because back() needs at least one character.
        std::string folder = textOf(workDir);
        if (folder.empty())
            folder = googleState().logon.gWorkDir;
        else if (folder.back() != '/')
            folder += '/';
        return writeItem(googleState(), record, textOf(writeText), folder, itemNumber);
    });
}

QP_EXTERN_C int CloseWrite(int folderType) {
    return entryPoint("qpggl close write", 0, [&] { return closeWrite(googleState(), folderType); });
}
