// The recording writer: a test connector that writes every item it
// receives into a recording file that tests read back (tests/connectors/
// README.md). It writes only: its reader entry points are stubs that
// report no folders. Failures and slow items come from its control file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "qp/com_log.h"
#include "qp/connector.h"
#include "tests/connectors/common/control_file.h"
#include "tests/connectors/common/logon_answers.h"
#include "tests/connectors/common/out_buffer.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/connectors/common/recording.h"
#include "tests/connectors/recording_writer/calendar_files.h"

using namespace qp::testconnector;

namespace {

// The state of this loaded instance, from Logon to Logoff.
struct WriterState {
    // The writing entry points test this flag, so calls before Logon or after Logoff record
    // nothing.
    bool loggedOn = false;
    std::string output;        // the logon's Database: the output folder
    std::string recordingPath; // output + "recording.txt"
    ControlFile control;
    // WriteMsg is not told the folder's name, so it is kept here for the item blocks and the
    // calendar file names.
    std::string folder; // the folder InitWrite opened
};

WriterState &state() {
    static WriterState instance;
    return instance;
}

// TestFile calls of this instance: a test tells two loaded instances apart by it.
int testFileCalls = 0;

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// The file is opened and closed for each block, so a test can read what has been recorded so far
// while the connector is still loaded. A failed write is logged only and does not change the
// result the caller returns.
void append(const std::string &text) {
    std::ofstream out(state().recordingPath, std::ios::binary | std::ios::app);
    out << text;
    if (!out)
        com_Log("QP Error: recording writer: cannot write %s", state().recordingPath.c_str());
}

} // namespace

QP_EXTERN_C int Logon(char *userId, char *, char *database, char *, char *, char *, char *, char *, int *, char *,
                      char *, int, int param, int, int, char *, StatusCallback) {
    // Nothing is read or changed for param 0, so an earlier logon stays in force.
    if (param == 0)
        return LogonContinue;
    std::string output = textOf(database);
    ControlFile control;
    if (auto answer = loadLogonControl("recording writer", "QP_RECORDING_WRITER_CONTROL", output, control))
        return *answer;
    std::error_code error;
    // The output folder has to exist already; it is not created here. An empty name is no
    // directory either, so the call to back() below does not meet an empty string.
    if (!std::filesystem::is_directory(output, error)) {
        com_Log("QP Error: recording writer: no output folder %s", output.c_str());
        return LogonBadDatabase;
    }
    if (output.back() != '/')
        output += '/';
    // An existing recording.txt is not cleared, so a second logon to the same folder adds to the
    // earlier recording. A test that wants only its own lines needs a fresh folder.
    state() = WriterState{true, output, output + "recording.txt", std::move(control), {}};
    com_Log("recording writer: logged on as %s to %s", textOf(userId).c_str(), output.c_str());
    return LogonOk;
}

QP_EXTERN_C int Logoff(int) {
    // This clears loggedOn too: after it InitWrite returns 1, WriteMsg answers WriteMsgStopFolder
    // and CloseWrite records nothing.
    state() = WriterState{};
    return 0;
}

QP_EXTERN_C int TestFile(char *, char *dir) { return answerTestFile(testFileCalls, dir); }

QP_EXTERN_C int GetLogonParameters(int, int, char *, char *userLabel, char *passwordLabel, char *databaseLabel,
                                   char *miscLabel, char *checkLabel, char *defaultUser, char *defaultPassword,
                                   char *defaultDatabase, char *defaultMisc, char *browseFilter, int *browseFlag,
                                   char *switchList) {
    answerLogonParameters(
        "Output folder", userLabel, passwordLabel, databaseLabel,
        {miscLabel, checkLabel, defaultUser, defaultPassword, defaultDatabase, defaultMisc, browseFilter, switchList},
        browseFlag);
    return 0;
}

QP_EXTERN_C int InitWrite(MessageRecord *, char *folderName, int, int folderType) {
    WriterState &s = state();
    if (!s.loggedOn)
        return 1;
    // The control file can set the answer, otherwise it is 0. The line is recorded in both cases,
    // so a test also sees a folder that was refused.
    int result = s.control.initWrite.value_or(0);
    s.folder = textOf(folderName);
    append("InitWrite: " +
           formatAttributes(
               {{"folder", s.folder}, {"class", std::to_string(folderType)}, {"result", std::to_string(result)}}) +
           "\n");
    return result;
}

QP_EXTERN_C int WriteMsg(MessageRecord *record, char *, char *workDir, int itemNumber) {
    WriterState &s = state();
    // A missing record or a keep-alive item is answered as written before the logon check. It
    // leaves no block in the recording and causes no delay.
    if (!record || record->Fields.ObjectType == ObjectNoop)
        return WriteMsgWritten;
    if (!s.loggedOn)
        return WriteMsgStopFolder;
    const ItemFields &fields = record->Fields;
    // The control file picks items by this name as well as by number. It is formed from the item's
    // kind and several fields, not from Subject alone.
    const std::string subject =
        itemName(qp::record::text(fields.Subject), fields.ObjectType, qp::record::text(fields.FirstName),
                 qp::record::text(fields.LastName), qp::record::text(fields.Title));
    // The wait comes before the block is recorded, so a slow item appears in the recording only
    // once its delay is over.
    if (int delay = s.control.delayMs(itemNumber, subject))
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    int result = s.control.writeResult(itemNumber, subject);
    // A null or empty work folder stays empty; a slash added to it would point at the root
    // directory.
    std::string work = textOf(workDir);
    if (!work.empty() && work.back() != '/')
        work += '/';
    // The block is recorded with its result whatever that result is, so refused items appear in
    // the recording too. It is made during this call because the part data is read from files in
    // the work folder.
    append(recordItemText(*record, work, s.folder, itemNumber, result));
    // The conditions run from left to right, so the file is written only for a calendar item that
    // was answered as written, and only if the control file asks for it. A failure here is logged,
    // while the item's own result stands.
    if (s.control.calendarFiles && result == WriteMsgWritten && record->Fields.ObjectType == ObjectCalendar &&
        !writeCalendarFile(*record, s.output, s.folder, work))
        com_Log("QP Error: recording writer: cannot write the calendar file of %s", subject.c_str());
    return result;
}

QP_EXTERN_C int CloseWrite(int folderType) {
    // The closing line has no folder name; a reader of the recording matches it to the InitWrite
    // line before it.
    if (state().loggedOn)
        append("CloseWrite: class=" + std::to_string(folderType) + "\n");
    return 0;
}

// A writer only: the reader's entry points serve nothing.
QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback) { return 0; }
// Gives the same answer as the file reader does for a folder number out of range: an empty path
// and 1.
QP_EXTERN_C int GetTrueFolder(int, char *path) {
    copyOut(path, 512, "");
    return 1;
}
QP_EXTERN_C int InitRead(MessageRecord *, char *, char *, char *, int, int) { return 0; }
QP_EXTERN_C int ConvertFolder(MessageRecord *, WriteMsgProc, int, char *, char *, int, int, int, int, int, char *,
                              int *itemsOut, int *attachmentsOut, StatusCallback) {
    // The counts are set even though nothing is read, so a caller that adds them up does not use
    // undefined values.
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    return 0;
}
QP_EXTERN_C int CloseRead(int) { return 0; }
