/* The contract between the engine and every connector plug-in.
 *
 * A connector is a shared object loaded by full path from the program folder
 * and bound by name. It exports the entry points declared below; a library
 * that only reads exports InitWrite, WriteMsg and CloseWrite as stubs that
 * return 0. In one job the engine loads one library as the reader (source)
 * and one as the writer (target); when both are the same system the writer
 * is a second copy of the file, so the two roles never share module state.
 *
 * Threads: every entry point is called on the runner's one thread and calls
 * its callbacks on that thread from inside the entry point.
 *
 * Buffers: texts are NUL-terminated 8-bit strings in caller-owned buffers of
 * fixed size; "out" buffers are filled by the connector and owned by the
 * caller. The MessageRecord is owned by the engine: a connector fills and
 * reads it only inside InitRead, ConvertFolder, InitWrite and WriteMsg, and
 * frees its parts after each item through the engine (com_Deallocate_All,
 * com_Deallocate). */
#ifndef QP_CONNECTOR_H
#define QP_CONNECTOR_H

#include "qp/codes.h"
#include "qp/export.h"

QP_EXTERN_C_BEGIN

typedef struct MessageRecord MessageRecord;

/* ---- Callbacks (functions of the caller, passed in as pointers) ---- */

/* Given to GetFolderNames; the reader calls it once per folder with the
 * folder path and its FolderTag ("%s {QP:%d:FCLASS:%d}"). The text is only
 * borrowed for the call. */
typedef void (*FolderNameCallback)(char *folderText);

/* The runner's progress callback. Kinds of call:
 *  - per item: (record, "", StatusReason, ...); a nonzero *stop afterwards
 *    makes the reader end the folder; readers do not read out1 and out2;
 *  - keep-alive during long transfers: (NULL, "keepalive", 0, ...);
 *  - FTP progress of the engine: "ftp start", "ftp update:%d:%d", "ftp finish";
 *  - "MailboxMessageCount" and "Beginning message download" from connectors.
 * The result is ignored by every caller. A connector may keep the callback it
 * got at Logon for keep-alive calls later in the same job. */
typedef int (*StatusCallback)(MessageRecord *record, char *text, int reason,
                              int *out1, int *out2, int *stop);

/* The writer's WriteMsg as the engine hands it to the reader's ConvertFolder;
 * the reader calls it once per item with its own WriteText and WorkDir and the
 * 0-based index of the item within the folder. Returns a WriteMsgResult. */
typedef int (*WriteMsgProc)(MessageRecord *record, char *writeText, char *workDir, int itemNumber);

/* ---- Entry points, as function-pointer types the engine binds ---- */

/* Logon: log on to the source (Reader 1) or the target (Reader 0).
 * Param 0 is a probe call: the connector must return LogonContinue (1) at once
 * without touching any file or network. Param 1 is the real call.
 * UserId, Password, Database, Misc: in texts. Reserved1..4 and Reserved6 are
 * text buffers and Reserved5 an int pointer, passed on and read by no
 * connector. LogonInfo carries a message-store number in and may come back
 * cleared or holding a list. CheckValue is the logon dialog's check box,
 * AdrType the data type (0 mail, 99 calendar, 100 tasks, contact kinds), Tag
 * the job's system tag. Returns a LogonResult. The connector keeps its logon
 * state until Logoff. */
typedef int (*LogonProc)(char *userId, char *password, char *database, char *misc,
                         char *reserved1, char *reserved2, char *reserved3, char *reserved4,
                         int *reserved5, char *reserved6, char *logonInfo,
                         int checkValue, int param, int reader, int adrType, char *tag,
                         StatusCallback statusCallback);

/* Logoff: UI_Shutdown is 1 at the end of the job and 0 when the engine frees
 * the library to load another one. The result is ignored. */
typedef int (*LogoffProc)(int uiShutdown);

/* TestFile: look at a path the user picked; Dir (out) receives a folder.
 * Connector-defined result (the Thunderbird and Outlook Express connectors:
 * 1 use the folder found, 2 cancel, 0 no match). */
typedef int (*TestFileProc)(char *path, char *dir);

/* GetLogonParameters: describe the logon dialog of a data type. All text
 * arguments after Tag are out buffers; BrowseFlag is an out int, SwitchList an
 * out text. Returns 0 ok, 1 failure. */
typedef int (*GetLogonParametersProc)(int dataType, int adrType, char *tag,
                                      char *userLabel, char *passwordLabel, char *databaseLabel,
                                      char *miscLabel, char *checkLabel, char *defaultUser,
                                      char *defaultPassword, char *defaultDatabase,
                                      char *defaultMisc, char *browseFilter, int *browseFlag,
                                      char *switchList);

/* GetFolderNames: report every folder of the source through the callback, in
 * the order that defines FolderNumber (0-based). The result is ignored. */
typedef int (*GetFolderNamesProc)(char *database, FolderNameCallback folderNameCallback);

/* GetTrueFolder: the connector's own path of folder FolderNumber into Path
 * (out, up to 511 characters). Connector-defined result. */
typedef int (*GetTrueFolderProc)(int folderNumber, char *path);

/* InitRead: once per data type before the folders are converted. The three
 * reserved texts and the reserved int are passed on unchanged and read by no
 * connector; ItemLimit (999999) is the most items passed per folder. */
typedef int (*InitReadProc)(MessageRecord *record, char *reserved1, char *reserved2,
                            char *reserved3, int reserved4, int itemLimit);

/* ConvertFolder: read folder FolderNumber item by item into the record and
 * hand each to WriteMsgProc (the per-item loop of the reader contract). Sets
 * *ItemsOut to the items passed on and *AttachmentsOut to their attachments,
 * and stores the folder's item count in the record's FolderItemCount.
 * MaxAttachSize and MaxDList are the runner's limits. Returns 0, or
 * ConvertFolderAborted (99) when it stopped after a WriteMsg result 1235. */
typedef int (*ConvertFolderProc)(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber,
                                 char *writeText, char *filterText, int reserved1, int reserved2,
                                 int maxAttachSize, int maxDList, int reserved3, char *workDir,
                                 int *itemsOut, int *attachmentsOut,
                                 StatusCallback statusCallback);

/* CloseRead: once per data type after the last folder. Returns 0. */
typedef int (*CloseReadProc)(int reserved);

/* InitWrite: open or create the target folder FolderName for the folder about
 * to be converted. Returns 0 ok, nonzero failure. */
typedef int (*InitWriteProc)(MessageRecord *record, char *folderName, int storeNumber,
                             int folderType);

/* CloseWrite: close what InitWrite opened for that folder class.
 * Connector-defined result. */
typedef int (*CloseWriteProc)(int folderType);

/* GetUserList: used by the console only; the engine never binds it.
 * Returns 1 ok, 0 failure. */
typedef int (*GetUserListProc)(char *source, char *listFile);

/* ---- The entry points as a connector defines them ---- */

QP_CONNECTOR_API int Logon(char *userId, char *password, char *database, char *misc,
                           char *reserved1, char *reserved2, char *reserved3, char *reserved4,
                           int *reserved5, char *reserved6, char *logonInfo, int checkValue,
                           int param, int reader, int adrType, char *tag,
                           StatusCallback statusCallback);
QP_CONNECTOR_API int Logoff(int uiShutdown);
QP_CONNECTOR_API int TestFile(char *path, char *dir);
QP_CONNECTOR_API int GetLogonParameters(int dataType, int adrType, char *tag, char *userLabel,
                                        char *passwordLabel, char *databaseLabel,
                                        char *miscLabel, char *checkLabel, char *defaultUser,
                                        char *defaultPassword, char *defaultDatabase,
                                        char *defaultMisc, char *browseFilter, int *browseFlag,
                                        char *switchList);
QP_CONNECTOR_API int GetFolderNames(char *database, FolderNameCallback folderNameCallback);
QP_CONNECTOR_API int GetTrueFolder(int folderNumber, char *path);
QP_CONNECTOR_API int InitRead(MessageRecord *record, char *reserved1, char *reserved2,
                              char *reserved3, int reserved4, int itemLimit);
QP_CONNECTOR_API int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber,
                                   char *writeText, char *filterText, int reserved1,
                                   int reserved2, int maxAttachSize, int maxDList, int reserved3,
                                   char *workDir, int *itemsOut, int *attachmentsOut,
                                   StatusCallback statusCallback);
QP_CONNECTOR_API int CloseRead(int reserved);
QP_CONNECTOR_API int InitWrite(MessageRecord *record, char *folderName, int storeNumber,
                               int folderType);
QP_CONNECTOR_API int WriteMsg(MessageRecord *record, char *writeText, char *workDir,
                              int itemNumber);
QP_CONNECTOR_API int CloseWrite(int folderType);
QP_CONNECTOR_API int GetUserList(char *source, char *listFile);

QP_EXTERN_C_END

#endif
