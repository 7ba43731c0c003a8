/* Engine exports: the job log, the summary log and the report data file.
 * Texts are NUL-terminated 8-bit strings; formats are printf formats. */
#ifndef QP_COM_LOG_H
#define QP_COM_LOG_H

#include "qp/export.h"

QP_EXTERN_C_BEGIN

/* Writes one job-log line with its time stamp. A text beginning "QP Error:"
 * or "QP Warning:" (case-sensitive, at the very start) sets the job's error
 * or warning flag and count. A format beginning "[UUID:START]" starts an item
 * block (the line reads "Begin message export" and the item's lines carry
 * "[UUID:<id>] "); "[UUID:END]" ends it and writes nothing. Under /NDBG a
 * format beginning "debug:" is dropped. Lines over 16,000 bytes are cut.
 * Returns 0. */
QP_ENGINE_API int com_Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Writes one summary-log line (no time stamp) when /LL is on. Returns 0. */
QP_ENGINE_API int com_SLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Writes the text to both logs. Returns 0. */
QP_ENGINE_API int com_Logit(const char *text);
/* Writes one line of the report data file when the report is on. Returns 0. */
QP_ENGINE_API int com_XMLRpt(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Packs the job's log files into "Migration_Logfiles_for_<job file
 * name>.zip" in the user's home folder (files that do not exist are passed
 * over) and opens a support mail whose body names that file. Returns 0. */
QP_ENGINE_API int com_EmailLogFiles(const char *jobFile);

/* Logs "Data item: <label>" and an empty line, then 128 bytes of data as 8
 * dump lines of 16 bytes (lower-case hex, then the bytes as characters with
 * "." for those outside 0x20-0x7E). The caller supplies 128 bytes.
 * Returns 0. */
QP_ENGINE_API int com_LogBin(const char *label, const void *data);
/* Logs "<label>:" and an empty line, then length/16 dump lines in upper-case
 * hex (a last group of fewer than 16 bytes is left out), then an empty line.
 * Returns 0. */
QP_ENGINE_API int com_HexDump(const char *label, const void *data, int length);
/* Logs "<label>: M/D/YYYY HH:MM:SS" with the current local time. Returns 0. */
QP_ENGINE_API int com_TimeStamp(const char *label);
/* Opens a file (empty or NULL: the job log) with the system's opener
 * ($QP_BROWSER, else xdg-open). Returns 1 when the opener was started, 0
 * when there is none or it could not start (then a "QP Warning:" line). */
QP_ENGINE_API int com_DisplayLog(const char *path);
/* Logs "Help topic: <topic>, file <file>"; there is no help viewer here.
 * Returns 0. */
QP_ENGINE_API int com_HtmlHelp(const char *file, int topic);
/* Do nothing and return 0; connectors call this under all three names. */
QP_ENGINE_API int com_Pause(void);
QP_ENGINE_API int MyCharConvert(void);
QP_ENGINE_API int com_AddrCharConvert(void);
/* Does nothing. */
QP_ENGINE_API void com_OemToChar(void);
/* Waits the given milliseconds (sleeping). Returns 0. */
QP_ENGINE_API int com_Real_Pause(int milliseconds);

QP_EXTERN_C_END

#endif
