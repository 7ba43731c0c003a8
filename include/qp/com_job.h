/* Engine exports: job start, the job parameter list, the numbered global
 * settings, the extended error and the scrambled text form.
 * Texts are NUL-terminated 8-bit strings in caller-owned buffers; the
 * sizes named below are part of the contract. */
#ifndef QP_COM_JOB_H
#define QP_COM_JOB_H

#include "qp/export.h"

QP_EXTERN_C_BEGIN

/* Starts a job. systemDir and workDir are buffers of at least 256 bytes:
 * empty ones are filled with the data folder and the work folder, and the
 * system folder gets a final "/". parameters is the "^"-separated job
 * parameter string; its "^" separators are overwritten. An empty exeDir
 * keeps the program folder of the previous job. Problems are logged, never
 * returned. Returns 0. */
QP_ENGINE_API int com_Initialize(char *systemDir, char *workDir, char *parameters, const char *exeDir);

/* Copies parameter token n (from 0) into buffer (1024 bytes) and returns 1;
 * returns 0 with an empty buffer when there is no token n. A token reading
 * "Not Applicable" (any case) comes back as "/NotApplicable". */
QP_ENGINE_API int com_GetParm(int n, char *buffer);

/* Rebuilds the parameter list from a new string (at most 2047 characters,
 * tokens of at most 511) and reads /D318, /PROXY and /QPLT again. A longer
 * string is refused with a "QP Error:" line and the list stays. Returns 0. */
QP_ENGINE_API int com_UpdateParams(const char *parameters);

/* Sets a numbered global setting. Slot 12 selects the RTF converter
 * (nonzero), slot 13 sets the failed-item count; text slots take at most
 * 1023 characters (longer texts are refused with a "QP Error:" line).
 * Returns 0. */
QP_ENGINE_API int com_SetGlobal(int slot, int value, const char *text);

/* Reads a numbered global setting: a text slot is copied into buffer (1024
 * bytes; NULL allowed for integer slots) and gives 0; an integer slot gives
 * its value and leaves the buffer empty. Slots 12 and 13 give the error and
 * warning counts; slot 9 the number of items the writer refused (WriteMsg
 * answered 1234 or 1235) during the last com_ConvertFolder, slot 22 gives 1
 * when the writer answered 1235 (the target takes no more items) during
 * it, else 0. */
QP_ENGINE_API int com_GetGlobal(int slot, char *buffer);

/* Changes a setting during the job: kind 1 detach folder := text; 2 log
 * file name := text; 3 message-text conversion := value; 4 logging on, log
 * folder := text; 7 appends text to the parameter list; 8 skipped-item count
 * := value; other kinds do nothing. Returns 0. */
QP_ENGINE_API int com_Reconfigure(int kind, int value, const char *text);

/* Always 0. */
QP_ENGINE_API int com_IsForensic(void);

/* Stores the engine's last failure reason (code, detail, text cut to 1023
 * bytes); the last call wins. Returns 0. */
QP_ENGINE_API int com_SetExtendedError(int code, int detail, const char *text);

/* Gives the last failure reason: the detail through *detail, the text into
 * text (1024 bytes), the code as the result; then clears it, so a second
 * call gives 0, 0 and an empty text. */
QP_ENGINE_API int com_GetExtendedError(int *detail, char *text);

/* Puts the system folder in front of a relative path (buffer of 512 bytes)
 * and returns 1; a path that begins with "/" stays and gives 0, as does a
 * result that would not fit (refused with a "QP Error:" line). */
QP_ENGINE_API int com_AddSystemDir(char *path);

/* Mode 1 turns text into "~" followed by two hex digits per byte (at most
 * 4095 bytes are read; the buffer must hold 2n+2 bytes); any other mode
 * turns such a text back. For texts the system stores and reads back, never
 * for showing a secret. Returns 0. */
QP_ENGINE_API int encrypt2(int mode, char *text);

/* ---- Batch data ---- */

/* Size of each of com_NextData's ten field buffers. */
#define QP_BATCH_FIELD_BUFFER 1024

/* Walks a batch data source one record at a time. A first call names the
 * source with `prototype` (logged as "ProtoType: %s"):
 *   wildcard=<file pattern> with an optional blank and "$var1" ... "$var10"
 *     (the field that receives each matching file's name without its
 *     extension; the last one named stays, "$var1" at first), or
 *   readfile=<path> DELIMITER="<c>" (each line's values between the
 *     delimiter characters, runs of them counting as one and leading blanks
 *     removed, go into the fields in order; the file is opened by its exact
 *     name, the keywords are read without regard to case).
 * A following call, with an empty prototype, gives the next record. Every
 * call first empties the ten fields (QP_BATCH_FIELD_BUFFER bytes each,
 * "$var1" first). Read file: the first call starts at the byte offset in
 * *position and passes over lineCount lines; after each record *position
 * holds the offset after its line; a prototype of another kind sets it to 0.
 * Returns 0 when a record was delivered; 1 when the source is exhausted
 * (the iteration is over); 2 on error (no "=", an unknown keyword, no
 * DELIMITER or no double quote after it, a data file that cannot be opened,
 * a wildcard without a match, a following call without an iteration). */
QP_ENGINE_API int com_NextData(const char *prototype, char *var1, char *var2, char *var3, char *var4, char *var5,
                               char *var6, char *var7, char *var8, char *var9, char *var10, int *position,
                               int lineCount);

QP_EXTERN_C_END

#endif
