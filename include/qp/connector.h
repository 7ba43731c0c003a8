/* The contract between the engine and every connector plug-in.
 *
 * A connector is a shared object loaded by full path from the program folder
 * ("<base name in lower case>.so") and bound by name. It exports every entry
 * point declared below: the engine loads a plug-in only when all of its
 * role's entry points are there (reader: Logon, Logoff, TestFile,
 * GetFolderNames, GetTrueFolder, InitRead, ConvertFolder, CloseRead; writer:
 * Logon, Logoff, TestFile, InitWrite, WriteMsg, CloseWrite), and looks up
 * GetLogonParameters when the console asks. A library that only reads
 * exports InitWrite, WriteMsg and CloseWrite as stubs with the same
 * arguments that return 0 (and one that only writes, the reader's entry
 * points likewise). A writer may also export FlushWritten (below), which
 * the engine looks up and calls when it is there. Older entry points some
 * connectors keep (WriteAddr,
 * WriteCals, ConvertTasks...) are never called and need not exist.
 *
 * Roles. In one job the engine loads one library as the reader (source) and
 * one as the writer (target). When both are the same system the writer is a
 * second file of the same connector (a twin, or a copy of the reader's
 * file), so the two roles never share module state. Each loaded library
 * keeps its own logon state from Logon to Logoff; connectors keep it in
 * module globals, one instance per loaded file.
 *
 * Order of calls, per data type of a job: Logon (a probe call, then unless
 * the probe settles it a real call; reader and writer) -> GetFolderNames ->
 * InitRead -> for each selected folder: GetTrueFolder, InitWrite,
 * ConvertFolder (which calls WriteMsgProc once per item), CloseWrite ->
 * CloseRead -> Logoff(1). Logoff(0) comes only before the engine frees a
 * library that it is about to replace.
 *
 * Threads: every entry point is called on the runner's one thread and calls
 * its callbacks on that thread from inside the entry point. A callback
 * received by an entry point may be used only during that call, except the
 * StatusCallback received by Logon, which stays valid until the job ends.
 *
 * Buffers: texts are NUL-terminated 8-bit strings in caller-owned buffers of
 * fixed size; "out" buffers are filled by the connector and owned by the
 * caller; a connector keeps no pointer to them after the call. The
 * MessageRecord is owned by the engine (see qp/message_record.h): a
 * connector fills and reads it only inside InitRead, ConvertFolder,
 * InitWrite and WriteMsg, and frees its parts after each item through the
 * engine (com_Deallocate_All, then com_Deallocate).
 *
 * Failures: results carry them upward (LogonResult, WriteMsgResult,
 * ConvertFolderAborted); a connector records the reason of a failed step
 * with com_SetExtendedError under its own code hundred and logs what went
 * wrong through com_Log ("QP Error: ...", "QP Warning: ..."). */
#ifndef QP_CONNECTOR_H
#define QP_CONNECTOR_H

#include "qp/codes.h"
#include "qp/export.h"

QP_EXTERN_C_BEGIN

typedef struct MessageRecord MessageRecord;

/* ---- Callbacks (functions of the caller, passed in as pointers) ---- */

/* The runner's function given to GetFolderNames; the reader calls it once
 * per folder, in FolderNumber order, with the folder path (levels joined by
 * "^") followed by its FolderTag ("%s {QP:%d:FCLASS:%d}": item count, 0 when
 * unknown, and FolderType). The text is only borrowed for the call. No
 * result. */
typedef void (*FolderNameCallback)(char *folderText);

/* The runner's progress callback. Kinds of call:
 *  - per item: (record, "", StatusReason, ...); a nonzero *stop afterwards
 *    makes the reader end the folder; readers do not read out1 and out2;
 *  - keep-alive during long transfers: (NULL, "keepalive", 0, ...);
 *  - FTP progress of the engine: "ftp start", "ftp update:%d:%d", "ftp finish";
 *  - "MailboxMessageCount" and "Beginning message download" from connectors.
 * The result is ignored by every caller. A connector may keep the callback it
 * got at Logon for keep-alive calls later in the same job. */
typedef int (*StatusCallback)(MessageRecord *record, char *text, int reason, int *out1, int *out2, int *stop);

/* The writer's WriteMsg as the engine hands it to the reader's ConvertFolder;
 * the reader calls it once per item with the record it lent, its own
 * WriteText and WorkDir and the 0-based index of the item within the folder,
 * and only during that ConvertFolder call. Returns a WriteMsgResult. */
typedef int (*WriteMsgProc)(MessageRecord *record, char *writeText, char *workDir, int itemNumber);

/* ---- Entry points, as function-pointer types the engine binds ---- */

/* Logon (through com_Logon): log on to the source (Reader 1) or the target
 * (Reader 0; com_Logon inserts this argument).
 * Param 0 is a probe call: the connector must return LogonContinue (1) at once
 * without touching any file or network. Param 1 is the real call.
 * UserId (user name or address), Password (password, key or token text),
 * Database (server, file or folder of the store), Misc (connector-specific,
 * mostly the contacts, calendar or task folder): in texts; a connector never
 * logs the password in the clear. Reserved1..4 and Reserved6 are text
 * buffers and Reserved5 an int pointer, passed on and read by no connector.
 * LogonInfo carries a message-store number in and may come back cleared or
 * holding a list. CheckValue is the logon dialog's check box (the engine
 * substitutes 0..3 for the image writers of rows 25, 26, 27 and 31),
 * AdrType the data type (0 mail, 99 calendar, 100 tasks, the contact source
 * kinds), Tag the job's system tag. The connector may keep StatusCallback for
 * keep-alive calls until the job ends.
 * Returns a LogonResult: 0 logged on; 1 after a real call: user name not
 * valid; 2 password not valid; 3 database, file or directory not valid;
 * 4 no connection or logon refused; negative: the client runtime cannot
 * start. The connector keeps its logon state until Logoff. */
typedef int (*LogonProc)(char *userId, char *password, char *database, char *misc, char *reserved1, char *reserved2,
                         char *reserved3, char *reserved4, int *reserved5, char *reserved6, char *logonInfo,
                         int checkValue, int param, int reader, int adrType, char *tag, StatusCallback statusCallback);

/* Logoff: UI_Shutdown is 1 at the end of the job (com_Logoff) and 0 when
 * com_LoadLibraries frees the library to load another one. Releases what
 * Logon opened. The result is ignored. */
typedef int (*LogoffProc)(int uiShutdown);

/* TestFile (through com_TestFile, on the loaded reader or writer): look at a
 * path the user picked; Dir (out) receives a folder. Connector-defined
 * result (the Thunderbird and Outlook Express connectors: 1 use the folder
 * found, 2 cancel, 0 no match). */
typedef int (*TestFileProc)(char *path, char *dir);

/* GetLogonParameters (through com_GetLogonParameters, which loads the
 * library for this one call, without a job and without Logon): describe the
 * logon dialog of a data type. All text arguments after Tag are out buffers
 * of the console (labels of the user, password, database, misc and check
 * fields, their defaults, the browse filter); BrowseFlag is an out int,
 * SwitchList an out text. Returns 0 ok, 1 failure. */
typedef int (*GetLogonParametersProc)(int dataType, int adrType, char *tag, char *userLabel, char *passwordLabel,
                                      char *databaseLabel, char *miscLabel, char *checkLabel, char *defaultUser,
                                      char *defaultPassword, char *defaultDatabase, char *defaultMisc,
                                      char *browseFilter, int *browseFlag, char *switchList);

/* GetFolderNames (through com_GetFolderNames, after the reader's Logon):
 * report every folder of the source through the callback, in the order that
 * defines FolderNumber (0-based), each with its FolderTag. Database is the
 * logon's store text. The result is ignored (return 0). */
typedef int (*GetFolderNamesProc)(char *database, FolderNameCallback folderNameCallback);

/* GetTrueFolder (through com_GetTrueFolder and com_ConvertFolder): the
 * connector's own path of folder FolderNumber, as numbered by
 * GetFolderNames, into Path (out, up to 511 characters and the NUL).
 * Connector-defined result. */
typedef int (*GetTrueFolderProc)(int folderNumber, char *path);

/* InitRead (through com_InitRead): once per data type, after
 * GetFolderNames and before the first folder. Record is the engine's record
 * (a reader may set its GroupFolder here). The three reserved texts and the
 * reserved int are passed on unchanged and read by no connector; the reader
 * keeps ItemLimit (999999), the most items ConvertFolder passes to
 * WriteMsgProc from one folder. The result is ignored. */
typedef int (*InitReadProc)(MessageRecord *record, char *reserved1, char *reserved2, char *reserved3, int reserved4,
                            int itemLimit);

/* ConvertFolder (through com_ConvertFolder, between the writer's InitWrite
 * and CloseWrite): read folder FolderNumber item by item into the record and
 * hand each to writeMsg, in the per-item loop that every reader keeps (the
 * connector kit's ItemLoop): reset, fill, date, filter, skip-subject and
 * duplicate tests, size, attachment preparation and address translation,
 * write, StatusCallback with the StatusReason, free. A WriteMsg result 1234
 * fails the item (reason 6) and the loop goes on; 1235 fails it and stops the
 * folder; a nonzero *stop after a StatusCallback stops it too; at most
 * ItemLimit items are passed on. A reader that has produced no item for a
 * long time may pass a keep-alive record (ObjectType 7, nothing else).
 * WriteText and FilterText come from the runner (empty) and go to
 * writeMsg unchanged; MaxAttachSize and MaxDList are the runner's
 * attachment-size and distribution-list limits; WorkDir is the work folder
 * for part files. Sets *ItemsOut to the items passed to writeMsg and
 * *AttachmentsOut to their attachments, and stores the folder's item count
 * in the record's FolderItemCount afterwards. The reserved ints are passed
 * on unchanged. Returns 0, or ConvertFolderAborted (99) when it stopped
 * after a WriteMsg result 1235. */
typedef int (*ConvertFolderProc)(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                                 char *filterText, int reserved1, int reserved2, int maxAttachSize, int maxDList,
                                 int reserved3, char *workDir, int *itemsOut, int *attachmentsOut,
                                 StatusCallback statusCallback);

/* CloseRead (through com_CloseRead): once per data type after the last
 * folder; the reserved int is read by no connector. Returns 0. */
typedef int (*CloseReadProc)(int reserved);

/* InitWrite (through com_InitWrite, before each folder's ConvertFolder): open
 * or create the target folder FolderName (levels joined by "^") for the
 * folder about to be converted, of class FolderType; storenum is the
 * message-store number. Record is the engine's record. Returns 0 ok,
 * nonzero failure. */
typedef int (*InitWriteProc)(MessageRecord *record, char *folderName, int storeNumber, int folderType);

/* CloseWrite (through com_CloseWrite, after each folder's ConvertFolder):
 * close what InitWrite opened for that folder class (the FolderType the
 * runner gives). Connector-defined result. */
typedef int (*CloseWriteProc)(int folderType);

/* FlushWritten (optional, writer; the engine calls it when the writer
 * exports it): put every item that WriteMsg reported written on disk, so
 * that it survives a power loss or a crash of the system. The engine calls
 * it before it records items as migrated, in the duplicate store that a
 * later run trusts; a writer that puts each item on disk in WriteMsg itself
 * needs none. Returns 0 ok; nonzero when an item may not be on disk (the
 * engine then records nothing, and the next run writes the item again). */
typedef int (*FlushWrittenProc)(void);

/* GetUserList: used by the console only (the EWS, WorkMail, Notes and
 * GroupWise connectors); the engine never binds it. Writes the users of
 * Source into the file ListFile. Returns 1 ok, 0 failure. */
typedef int (*GetUserListProc)(char *source, char *listFile);

/* WriteMsg (only through the reader, as WriteMsgProc): write the item the
 * record holds into the folder InitWrite opened. The part files named by the
 * record live in WorkDir; the reader frees them after the call. ItemNumber is
 * the 0-based index of the item within the folder. A keep-alive record
 * (ObjectType 7) leaves the target untouched and gives 0. Returns a
 * WriteMsgResult: 1234 the item failed (the reader reports it and goes on),
 * 1235 the target cannot take more (full or refused; the reader stops the
 * folder), any other value: written. The type of this entry point is
 * WriteMsgProc above. */

/* ---- The entry points as a connector defines them ---- */

QP_CONNECTOR_API int Logon(char *userId, char *password, char *database, char *misc, char *reserved1, char *reserved2,
                           char *reserved3, char *reserved4, int *reserved5, char *reserved6, char *logonInfo,
                           int checkValue, int param, int reader, int adrType, char *tag,
                           StatusCallback statusCallback);
QP_CONNECTOR_API int Logoff(int uiShutdown);
QP_CONNECTOR_API int TestFile(char *path, char *dir);
QP_CONNECTOR_API int GetLogonParameters(int dataType, int adrType, char *tag, char *userLabel, char *passwordLabel,
                                        char *databaseLabel, char *miscLabel, char *checkLabel, char *defaultUser,
                                        char *defaultPassword, char *defaultDatabase, char *defaultMisc,
                                        char *browseFilter, int *browseFlag, char *switchList);
QP_CONNECTOR_API int GetFolderNames(char *database, FolderNameCallback folderNameCallback);
QP_CONNECTOR_API int GetTrueFolder(int folderNumber, char *path);
QP_CONNECTOR_API int InitRead(MessageRecord *record, char *reserved1, char *reserved2, char *reserved3, int reserved4,
                              int itemLimit);
QP_CONNECTOR_API int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                                   char *filterText, int reserved1, int reserved2, int maxAttachSize, int maxDList,
                                   int reserved3, char *workDir, int *itemsOut, int *attachmentsOut,
                                   StatusCallback statusCallback);
QP_CONNECTOR_API int CloseRead(int reserved);
QP_CONNECTOR_API int InitWrite(MessageRecord *record, char *folderName, int storeNumber, int folderType);
QP_CONNECTOR_API int WriteMsg(MessageRecord *record, char *writeText, char *workDir, int itemNumber);
QP_CONNECTOR_API int CloseWrite(int folderType);
QP_CONNECTOR_API int FlushWritten(void);
QP_CONNECTOR_API int GetUserList(char *source, char *listFile);

QP_EXTERN_C_END

#endif
