// The entry points of the Outlook Express and PIM files connector qpole.so
// (system 16, and its copy qpvcs.so, system 55, the file the engine loads
// the writer from while the reader holds qpole.so): thin shims over the
// connector's C++ inside, each catching everything.
#include <string>

#include "connectors/kit/entry_point.h"
#include "connectors/qpole/calendar_writer.h"
#include "connectors/qpole/folder_list.h"
#include "connectors/qpole/mail_folder_reader.h"
#include "connectors/qpole/ole_state.h"
#include "connectors/qpole/session.h"
#include "qp/com_log.h"
#include "qp/connector.h"

using namespace qp::qpole;
using qp::connector::entryPoint;

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty text. The code
// behind the shims therefore cannot tell null from empty for texts passed through here.
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

} // namespace

// The unnamed parameters belong to the engine's call signature and are not used. Texts are copied
// into the request, while `logonInfo` is handed on as the engine's own pointer.
QP_EXTERN_C int Logon(char *, char *, char *database, char *, char *, char *, char *, char *, int *, char *,
                      char *logonInfo, int checkValue, int param, int reader, int adrType, char *tag, StatusCallback) {
    return entryPoint("qpole logon failed", LogonBadDatabase, [&] {
        LogonRequest request;
        request.database = textOf(database);
        request.checkValue = checkValue;
        request.param = param;
        request.reader = reader;
        request.adrType = adrType;
        request.tag = textOf(tag);
        // The full name tells the connector's function from this C entry point of the same name;
        // the other shims do the same.
        return qp::qpole::Logon(oleState(), request, logonInfo);
    });
}

// The engine gets 0 whatever happened inside, as the answer of `entryPoint` is dropped.
QP_EXTERN_C int Logoff(int) {
    (void)entryPoint("qpole logoff", 0, [] {
        qp::qpole::Logoff(oleState());
        return 0;
    });
    return 0;
}

QP_EXTERN_C int TestFile(char *path, char *dir) {
    return entryPoint("qpole file test", 0, [&] { return testFile(textOf(path), dir); });
}

QP_EXTERN_C int GetLogonParameters(int dataType, int adrType, char *tag, char *userLabel, char *passwordLabel,
                                   char *databaseLabel, char *miscLabel, char *checkLabel, char *, char *,
                                   char *defaultDatabase, char *, char *browseFilter, int *, char *switchList) {
    (void)entryPoint("qpole logon parameters", 0, [&] {
        // The members are filled by position, so this order must follow the declaration of
        // `LogonDialogTexts`. The pointers are the engine's own label buffers.
        LogonDialogTexts texts{userLabel,  passwordLabel,   databaseLabel, miscLabel,
                               checkLabel, defaultDatabase, browseFilter,  switchList};
        logonParameters(oleState(), dataType, adrType, textOf(tag), texts);
        return 0;
    });
    return 0;
}

QP_EXTERN_C int GetFolderNames(char *database, FolderNameCallback callback) {
    return entryPoint("qpole folder list", 0,
                      [&] { return qp::qpole::GetFolderNames(oleState(), textOf(database), callback); });
}

QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    return entryPoint("qpole folder path", 1, [&] { return qp::qpole::GetTrueFolder(oleState(), folderNumber, path); });
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    return entryPoint("qpole read start", 0, [&] { return qp::qpole::InitRead(oleState(), record, itemLimit); });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int maxDList, int, char *workDir,
                              int *itemsOut, int *attachmentsOut, StatusCallback statusCallback) {
    // Cleared before the guarded call, so that a conversion ended by an exception leaves 0 and not
    // what the caller's variables held before. Either pointer may be null.
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    return entryPoint("qpole folder conversion", 1, [&] {
        ConvertRequest request;
        request.record = record;
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.writeText = writeText;
        request.filterText = filterText;
        request.maxAttachSize = maxAttachSize;
        request.maxDList = maxDList;
        // Passed on as a pointer and not through `textOf`, because null has a meaning of its own
        // here: contactWorkDir then takes the state's work folder.
        request.workDir = workDir;
        request.statusCallback = statusCallback;
        const ConvertResult result = qp::qpole::ConvertFolder(oleState(), request);
        // The counts are handed out whatever the result code is, so a conversion that returns an
        // error can still report the items it got through.
        if (itemsOut)
            *itemsOut = result.itemsOut;
        if (attachmentsOut)
            *attachmentsOut = result.attachmentsOut;
        return result.result;
    });
}

// Nothing is released here; the reader's state is left as it is.
QP_EXTERN_C int CloseRead(int) { return 0; }

QP_EXTERN_C int InitWrite(MessageRecord *record, char *folderName, int, int folderType) {
    return entryPoint("qpole write start", 0,
                      [&] { return qp::qpole::InitWrite(oleState(), record, textOf(folderName), folderType); });
}

QP_EXTERN_C int WriteMsg(MessageRecord *record, char *writeText, char *workDir, int) {
    return entryPoint("qpole item write", WriteMsgItemFailed, [&] {
        // Tested before `*record` is formed below. The cast gives both returns of the lambda the
        // type int, which a lambda without a declared return type needs.
        if (!record)
            return static_cast<int>(WriteMsgItemFailed);
        return qp::qpole::WriteMsg(oleState(), *record, textOf(writeText), textOf(workDir));
    });
}

// The result of the inner CloseWrite is dropped and the engine gets 0, so a failure at this point
// does not reach it through the return value.
QP_EXTERN_C int CloseWrite(int folderType) {
    (void)entryPoint("qpole write end", 0, [&] { return qp::qpole::CloseWrite(oleState(), folderType); });
    return 0;
}

// Unlike in CloseWrite, the result goes back to the engine, and an exception is answered with 1,
// so a failed flush is not taken for a finished one.
QP_EXTERN_C int FlushWritten(void) {
    return entryPoint("qpole cannot put the items written on disk", 1,
                      [] { return qp::qpole::FlushWritten(oleState()); });
}
