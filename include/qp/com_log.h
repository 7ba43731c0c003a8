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

QP_EXTERN_C_END

#endif
