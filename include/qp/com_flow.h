/* Engine exports: the job flow. The runner drives each data type through
 * these calls, and each forwards one step to the loaded reader or writer
 * (see qp/connector.h) with the engine's own work around it:
 *
 *   com_LoadLibraries -> com_Logon (both sides: probe, then real call) ->
 *   com_GetFolderNames -> com_InitRead -> for each folder: com_GetTrueFolder,
 *   com_InitWrite, com_ConvertFolder, com_CloseWrite -> com_CloseRead ->
 *   com_Logoff -> com_Terminate; once per job com_FinishJob at the end.
 *
 * The connectors' results come back unchanged; the engine adds no retry.
 * A side that is not loaded when its step comes is reported with a
 * "QP Error:" line and the failure result each comment names. */
#ifndef QP_COM_FLOW_H
#define QP_COM_FLOW_H

#include "qp/connector.h"
#include "qp/export.h"

QP_EXTERN_C_BEGIN

/* Size of the folder path buffer of com_GetTrueFolder, and of the path
 * buffers of com_DelimToSlash and com_SlashToDelim. */
enum { FlowFolderPathSize = 512, FlowDelimitedPathSize = 1024 };

/* Logs on to the reader (readflag nonzero) or the writer (0) with the
 * sixteen arguments of the connector's Logon but Reader, which is inserted
 * here. Every call starts the logon's /MAXTMS size total again.
 *  - The writer under /API: 0 without a call.
 *  - A real call (Param 1) while the job's detach folder is invalid: "QP
 *    Error: unable to migrate due to invalid /DETACH directory", 4.
 *  - A real source logon renames the job log under /L1 (UserId) or /L2 (the
 *    file name of Database), writes "Fromdb:" to the report, sets the
 *    account name for the duplicate store, the source description from Tag
 *    (EWS tags get the authentication-mode suffix) and Vault mode for
 *    "GVAULT".
 *  - A real target logon writes "Todb:", sets the target description, and
 *    settles the per-user detach folders; CheckValue becomes 0..3 for the
 *    image writers of rows 25, 26, 27 and 31.
 * Returns the connector's LogonResult (a probe call: 1 to go on); 4 when
 * that side is not loaded. */
QP_ENGINE_API int com_Logon(int readflag, char *UserId, char *Password, char *Database, char *Misc, char *Reserved1,
                            char *Reserved2, char *Reserved3, char *Reserved4, int *Reserved5, char *Reserved6,
                            char *LogonInfo, int CheckValue, int Param, int AdrType, char *Tag,
                            StatusCallback statusCallback);

/* The reader's GetFolderNames with both arguments: the callback receives
 * each folder's path and FolderTag, in FolderNumber order. Returns 0. */
QP_ENGINE_API int com_GetFolderNames(char *Database, FolderNameCallback folderNameCallback);

/* The reader's InitRead with the engine's record, the four reserved values
 * and ItemLimit 999999. Returns the reader's result (1 when no reader is
 * loaded). */
QP_ENGINE_API int com_InitRead(char *Reserved1, char *Reserved2, char *Reserved3, int Reserved4);

/* The reader's GetTrueFolder: Path (FlowFolderPathSize bytes) receives the
 * connector's path of folder FolderNumber. Returns the reader's result (1
 * with an empty path when no reader is loaded). */
QP_ENGINE_API int com_GetTrueFolder(int FolderNumber, char *Path);

/* Opens the target folder for the folder about to be converted: FolderName
 * (an empty one becomes "Blank Folder 1", "Blank Folder 2"... in turn; /D76
 * sends every folder to its one folder), the message-store number and the
 * FolderType. Returns the writer's result; 0 under /API; 1 when no writer is
 * loaded. */
QP_ENGINE_API int com_InitWrite(char *FolderName, int storenum, int FolderType);

/* Converts one folder: the reader's ConvertFolder with the engine's record,
 * the writer's WriteMsg and the arguments in their order (the callback is
 * kept for the engine's own transfer progress). The reader reaches WriteMsg
 * through the engine, which notes every answer: *ItemsOut and
 * *AttachmentsOut come back without the items the writer refused (1234,
 * 1235) and their attachments, such an item is never recorded in the
 * duplicate store and leaves the report's per-kind counts, and the job's
 * "Failed:" report line counts it; com_GetGlobal slot 9 gives the folder's
 * number of refused items, slot 22 whether one of them was a 1235.
 * Afterwards the folder's report line ("Folder:
 * %s{{items,out of range,duplicates,folder count,skipped}}" at report level
 * 2 or more) and its "QP Info:" out-of-range, duplicate and failed-item
 * lines; *SkippedCount is added to the job's skipped items and
 * set to 0. Returns the reader's result: 0, or 99 after a WriteMsg result
 * 1235; 0 with no items when no reader is loaded. */
QP_ENGINE_API int com_ConvertFolder(int FolderNumber, char *WriteText, char *FilterText, int Reserved1, int Reserved2,
                                    int MaxAttachSize, int MaxDList, int Reserved3, char *WorkDir, int *ItemsOut,
                                    int *AttachmentsOut, StatusCallback statusCallback, int *SkippedCount);

/* The writer's CloseWrite for FolderType; 0 under /API or when no writer is
 * loaded. */
QP_ENGINE_API int com_CloseWrite(int FolderType);

/* The reader's CloseRead; 0 when no reader is loaded. */
QP_ENGINE_API int com_CloseRead(int Reserved);

/* Logs off both sides with Logoff(1): the writer first, or with a nonzero
 * reverse (the runner logged on to the target first) the reader first. The
 * writer is left alone under /API. Returns the job's fatal flags (bit 0:
 * an error line was logged, bit 1: a warning line). */
QP_ENGINE_API int com_Logoff(int reverse);

/* Ends the job: "QP Error: too many warnings (...)" when the share of items
 * with warnings reaches the /D299 percentage; the closing lines of the
 * report data file (items per kind, attachments, skipped, folders, failed,
 * time, elapsed seconds, data rate, fatal flags, data amount, error and
 * warning counts, file kilobytes); then the job's counters start again and
 * the report data file is closed. Returns 0. */
QP_ENGINE_API int com_FinishJob(void);

/* in/out (FlowDelimitedPathSize bytes): a connector folder path to a slash
 * path: "^" becomes "/" and "/" becomes "//". The result is cut at 1023
 * bytes. Returns 0. */
QP_ENGINE_API int com_DelimToSlash(char *path);

/* in/out (FlowDelimitedPathSize bytes): the reverse: "//" becomes "/" and a
 * single "/" becomes "^". Returns 0. */
QP_ENGINE_API int com_SlashToDelim(char *path);

QP_EXTERN_C_END

#endif
