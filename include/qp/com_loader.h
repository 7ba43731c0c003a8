/* Engine exports: loading and unloading the job's connectors, and the
 * console's questions about one connector.
 *
 * A system number (0 to 57) selects a row of the engine's system table; the
 * row's base name in lower case followed by ".so" is the connector's plug-in
 * file in the program folder, which is loaded by that full path. Results and
 * log lines are part of the contract: the runner and the console rely on
 * them. */
#ifndef QP_COM_LOADER_H
#define QP_COM_LOADER_H

#include "qp/export.h"

QP_EXTERN_C_BEGIN

/* Loads the reader for ConvertFrom and the writer for ConvertTo (-1: none;
 * no writer under /API either), after calling Logoff(0) on the reader and
 * writer loaded before and unloading them. Applies the undo rule, the
 * consumer Microsoft account rule, same-system twins (the twin's file is
 * made by copying when it is missing) and the client checks of the Notes,
 * Outlook and GroupWise rows. A plug-in is loaded only when it exports every
 * entry point of its role. Returns 0 loaded; 1 the reader failed (or a
 * client check failed, or the detach folder of an IMAP target cannot be
 * made); 2 the writer's plug-in failed to load. Each failure is logged as a
 * "QP Error:" line ("QP Error: Cannot load %s, error: %lu" for a plug-in). */
QP_ENGINE_API int com_LoadLibraries(int ConvertFrom, int ConvertTo);

/* Calls the loaded reader's TestFile (readflag nonzero) or the writer's with
 * Path and Dir (an out buffer the connector fills) and returns its result;
 * 0 when that side is not loaded. */
QP_ENGINE_API int com_TestFile(char *Path, char *Dir, int readflag);

/* The console's logon dialog for one system without a job: loads that
 * system's plug-in on its own, calls its GetLogonParameters with the
 * fifteen arguments unchanged (see qp/connector.h), unloads it again and
 * returns its result. 1 when the client check or the load fails ("QP
 * Error:" line; a message box as well unless /JOBNO gave a job number) or
 * the plug-in has no GetLogonParameters. Under /API, asking about the job's
 * target, or a plug-in that cannot be loaded, writes "API in use!" into
 * DatabaseLabel and returns 0. */
QP_ENGINE_API int com_GetLogonParameters(int SystemNumber, int DataType, int AdrType, char *Tag, char *UserLabel,
                                         char *PasswordLabel, char *DatabaseLabel, char *MiscLabel, char *CheckLabel,
                                         char *DefaultUser, char *DefaultPassword, char *DefaultDatabase,
                                         char *DefaultMisc, char *BrowseFilter, int *BrowseFlag, char *SwitchList);

/* Unloads the reader and the writer (the writer stays under /API) without
 * calling their Logoff (com_Logoff does that before), releases the
 * duplicate table of the data type (logging the duplicates and the entries
 * added to the store file), and logs the job's out-of-range totals.
 * Returns 0. */
QP_ENGINE_API int com_Terminate(void);

/* The Notes client check: 0 when the Notes folder named in the registry
 * holds a 64-bit client library (row 5 may become "QPNTS" for Notes 5 and 4
 * clients), 1 otherwise. */
QP_ENGINE_API int Check_Notes_Version(void);

/* Appends the usual Notes folders to the "PATH" value of the machine's
 * environment key in the registry store. Returns 1. */
QP_ENGINE_API int UpdateRegPath(void);

QP_EXTERN_C_END

#endif
