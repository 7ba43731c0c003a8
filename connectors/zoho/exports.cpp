// The entry points of the Zoho connector qpzoh.so (system 56, a reader, no
// twin): thin shims over the connector's C++ inside, each run through the
// kit's guard. The connector reads Zoho mail folders, calendars, contacts
// and tasks through Zoho's REST interfaces.
//
// The logon dialog, Logon and Logoff, the folder list (GetFolderNames,
// GetTrueFolder, InitRead), ConvertFolder with the mail, calendar,
// contacts and tasks readers, ConvertTasks, and CloseWrite. The writer's
// entry points and the old ones the engine never calls are stubs that
// return 0.
#include "base/text_buffer.h"
#include "connectors/kit/entry_point.h"
#include "connectors/zoho/folder_table.h"
#include "connectors/zoho/logon.h"
#include "connectors/zoho/logon_parameters.h"
#include "connectors/zoho/mail_reader.h"
#include "connectors/zoho/tasks_reader.h"
#include "connectors/zoho/zoho_state.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/connector.h"
#include "qp/message_record.h"

using namespace qp::zoho;
using qp::connector::entryPoint;

namespace {

// Translates the engine's C calls into calls on the connector's C++ functions, with one ZohoState
// from zohoState() carrying data between them. Raw pointers and positional arguments are packed
// into LogonArguments, LogonDialog or ConvertRequest inside a lambda that the kit's guard
// receives. InitRead leaves the item limit in the state, and the convert calls fall back on the
// work folder kept there. Unnamed parameters are not read but hold their place, since a C caller
// passes arguments by position.
constexpr const char *kConnector = "qpzoh";

// Constructing a std::string from a null pointer is undefined, so a null argument becomes an empty
// text here.
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

} // namespace

QP_EXTERN_C int Logon(char *, char *, char *database, char *misc, char *, char *, char *, char *, int *, char *,
                      char *logonInfo, int, int param, int, int adrType, char *tag, StatusCallback) {
    return entryPoint("qpzoh logon failed", LogonNoConnection, [&] {
        LogonArguments arguments;
        arguments.database = textOf(database);
        arguments.misc = textOf(misc);
        arguments.tag = textOf(tag);
        arguments.param = param;
        arguments.adrType = adrType;
        // Handed on as the engine's own pointer, unlike the texts above, which are copied through
        // textOf.
        arguments.logonInfo = logonInfo;
        return zohoLogon(zohoState(), arguments);
    });
}

QP_EXTERN_C int Logoff(int) {
    return entryPoint("qpzoh logoff", 0, [] { return zohoLogoff(zohoState()); });
}

QP_EXTERN_C int GetLogonParameters(int dataType, int adrType, char *tag, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *, char *,
                                   char *defaultDatabase, char *, char *, int *, char *switchList) {
    return entryPoint("qpzoh logon parameters", 1, [&] {
        // Ties a buffer of the engine to the LogonDialog member that holds its text. The one table
        // drives both the copy in and the copy out, so a new dialog field needs only one more
        // entry.
        struct Field {
            char *buffer;
            std::string LogonDialog::*text;
        };
        const Field fields[] = {
            {userLabel, &LogonDialog::userLabel},         {passwordLabel, &LogonDialog::passwordLabel},
            {databaseLabel, &LogonDialog::databaseLabel}, {miscLabel, &LogonDialog::miscLabel},
            {checkLabel, &LogonDialog::checkLabel},       {defaultDatabase, &LogonDialog::defaultDatabase},
            {switchList, &LogonDialog::switchList},
        };
        LogonDialog dialog;
        // First pass: the dialog starts with the texts the engine supplied, so a member that
        // fillLogonDialog leaves alone goes back as it came. The length is bounded by
        // kDialogTextSize, which keeps the read inside a buffer without a terminator, and one byte
        // is kept free for the zero. A null buffer gives an empty text. The expression
        // dialog.*field.text needs no parentheses, because the dot binds tighter than .* does.
        for (const Field &field : fields)
            dialog.*field.text =
                field.buffer
                    ? qp::cutUtf8(std::string_view(field.buffer, qp::boundedLength(field.buffer, kDialogTextSize)),
                                  kDialogTextSize - 1)
                    : std::string();
        const int result = fillLogonDialog(zohoState(), dataType, adrType, textOf(tag), dialog);
        // Second pass, after the fill: each buffer that was given must have room for
        // kDialogTextSize bytes; null ones are skipped again.
        for (const Field &field : fields)
            if (field.buffer)
                (void)qp::copyToBuffer(field.buffer, kDialogTextSize, dialog.*field.text);
        // The result is held back until the texts are copied, so the buffers are written whatever
        // fillLogonDialog returned.
        return result;
    });
}

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback folderNameCallback) {
    return entryPoint("qpzoh folder names", 0, [&] { return GetFolderNames(zohoState().folders, folderNameCallback); });
}

QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    // The number is the folder's index in the table, which is the order in which GetFolderNames
    // reports the folders.
    return entryPoint("qpzoh true folder", 1, [&] { return GetTrueFolder(zohoState().folders, folderNumber, path); });
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    return entryPoint("qpzoh init read", 0, [&] {
        ZohoState &state = zohoState();
        // Stored in the shared state because ConvertFolder and ConvertTasks do not put an item
        // limit into their requests.
        state.logon.itemLimit = itemLimit;
        // The record may be null; the item limit is stored all the same.
        if (record)
            (void)qp::copyToBuffer(record->Fields.GroupFolder, state.switches.groupFolder);
        return 0;
    });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int, int, char *workDir, int *itemsOut,
                              int *attachmentsOut, StatusCallback statusCallback) {
    return qp::connector::convertFolderEntryPoint(kConnector, itemsOut, attachmentsOut, [&] {
        ConvertRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.writeText = writeText;
        request.filterText = filterText;
        request.maxAttachSize = maxAttachSize;
        request.statusCallback = statusCallback;
        request.workDir = textOf(workDir);
        // File names are appended straight to this text, so "/tmp/work" becomes "/tmp/work/". The
        // empty test comes first because back() on an empty string is undefined.
        if (!request.workDir.empty() && request.workDir.back() != '/')
            request.workDir += '/';
        // An empty or null work folder falls back on the one in the logon state, which is taken as
        // it stands: no slash is added to it.
        if (request.workDir.empty())
            request.workDir = zohoState().logon.workDir;
        // The name is shared with the exported function around it; the argument types select the
        // connector's own overload.
        return ConvertFolder(zohoState(), request);
    });
}

// The tasks reader, exported under its own name as well: the folder of
// class 3 with the item loop of ConvertFolder (the fourth argument is not
// read).
QP_EXTERN_C QP_CONNECTOR_API int ConvertTasks(int folderNumber, MessageRecord *record, WriteMsgProc writeMsg, char *,
                                              char *workDir, int *itemsOut, StatusCallback statusCallback) {
    // This signature has no attachment count to give back, but the kit's wrapper takes a pointer
    // for one, so a local receives it and is dropped.
    int attachmentsOut = 0;
    return qp::connector::convertFolderEntryPoint(kConnector, itemsOut, &attachmentsOut, [&] {
        // The write text, filter text and attachment limit are not set here and keep the defaults
        // of ConvertRequest.
        ConvertRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.statusCallback = statusCallback;
        request.workDir = textOf(workDir);
        if (!request.workDir.empty() && request.workDir.back() != '/')
            request.workDir += '/';
        if (request.workDir.empty())
            request.workDir = zohoState().logon.workDir;
        // Without a record nothing is converted, and the default outcome goes back through the
        // wrapper.
        if (record == nullptr)
            return ConvertOutcome{};
        // Qualified to name the reader itself rather than the exported function of the same name.
        return qp::zoho::ConvertTasks(zohoState(), request);
    });
}

QP_EXTERN_C int CloseWrite(int folderType) {
    return entryPoint(kConnector, 0, [&] {
        const ZohoState &state = zohoState();
        // Writes one debug line and changes nothing in the state; it stays silent in a report-only
        // run and for the contacts folder.
        if (state.switches.debug && !state.logon.reportOnly && folderType != ContactsClass)
            com_Log("debug: CloseWrite for Zoho Mail");
        return 0;
    });
}

// ---- Entry points of the writer's role and old ones: nothing to do ----

QP_EXTERN_C int CloseRead(int) { return 0; }
QP_EXTERN_C int TestFile(char *, char *) { return 0; }
QP_EXTERN_C int InitWrite(MessageRecord *, char *, int, int) { return 0; }
QP_EXTERN_C int WriteMsg(MessageRecord *, char *, char *, int) { return 0; }
// Calendars are converted through ConvertFolder, so a call here reads nothing and still answers 0.
QP_EXTERN_C QP_CONNECTOR_API int ConvertCals(void) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int WriteCals(void) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int WriteTasks(void) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int InitConvertCals(void) { return 0; }
// Neither this nor CloseConvertTasks has to surround ConvertTasks, which builds its whole request
// from its own arguments and the shared state.
QP_EXTERN_C QP_CONNECTOR_API int InitConvertTasks(void) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int CloseConvertCals(void) { return 0; }
QP_EXTERN_C QP_CONNECTOR_API int CloseConvertTasks(void) { return 0; }
