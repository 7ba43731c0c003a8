/* Engine exports: the small file, path, string and language-file services
 * that the connectors, the toolkit and the runner share.
 *
 * Texts are NUL-terminated 8-bit (usually UTF-8) strings in caller-owned
 * buffers. Functions marked "in/out" work in place; unless a size is named,
 * the caller's buffer must hold the result (most results are never longer
 * than the input). Out buffers that receive a path hold QP_PATH_BUFFER bytes.
 * Unless a result is named, a function returns 0.
 *
 * Paths use "/" between levels and a folder text ends in "/". Paths keep
 * their case; files are opened by their exact names. */
#ifndef QP_COM_UTILS_H
#define QP_COM_UTILS_H

#include "qp/export.h"
#include "qp/time_types.h"

/* Size of the out buffers that receive a path or a file name. */
#define QP_PATH_BUFFER 512
/* Size of com_Find_String's context buffer (80 bytes and the NUL). */
#define QP_FIND_CONTEXT_BUFFER 81
/* Size of com_Extract_Adr's address buffer. */
#define QP_ADDRESS_BUFFER 1024

QP_EXTERN_C_BEGIN

typedef struct MessageRecord MessageRecord;

/* ---- Time and dates ----
 * A year below 100 is a two-digit year: below 80 means 20xx, 80 to 99 19xx. */

/* Builds the FILETIME of that calendar time (0 milliseconds) without any
 * time-zone conversion. An impossible date leaves *fileTime untouched. */
QP_ENGINE_API int com_Create_FileTime(int month, int day, int year, int hour, int minute, int second,
                                      FILETIME *fileTime);
/* Writes the time as "MM/DD/YYYY hh:mm:ss" (day first on a system whose
 * default locale is 1036) into buffer (at least 32 bytes). When the buffer
 * holds exactly "SpellIt" on entry: "Mar 05, 2024 09:07:03". A value that
 * cannot be converted, or whose month, day or year is beyond 12, 31 or 2100,
 * is shown as 1 January 1601. No time-zone conversion. */
QP_ENGINE_API int com_FormatFILETIME(FILETIME fileTime, char *buffer);
/* Sets the file's last-access and last-write times to that calendar time
 * (taken as UTC, no conversion). A file that cannot be opened for writing is
 * left alone. Returns 0 in both cases. */
QP_ENGINE_API int com_SetFileDate(const char *path, int month, int day, int year, int hour, int minute, int second);
/* Sets the machine's clock (UTC), trying up to 100 times. 0 on success, else
 * the last system error number (the failure is logged). */
QP_ENGINE_API int com_SetTime(const SYSTEMTIME *time);

/* ---- Files ---- */

/* 1 when the path names a file that can be opened for reading, else 0. */
QP_ENGINE_API int com_FileExists(const char *path);
/* *size := 0, then the file's size (low 32 bits). 0 on success, 1 when the
 * file cannot be opened or the path is longer than 1,023 bytes. */
QP_ENGINE_API int com_GetFileSize(const char *path, int *size);
/* Byte copy. Returns the number of bytes copied; -1 when the source cannot be
 * opened, -2 when the destination cannot be created or written (each logged
 * as a "QP Info:" line with the system error number). */
QP_ENGINE_API long com_fcopy(const char *source, const char *destination);
/* Copies in blocks of 2,000 bytes, creating or truncating the destination.
 * 0 on success; -2 when either file cannot be opened or the copy cannot be
 * written (logged as a "QP Warning:" line with the system error number). */
QP_ENGINE_API int com_Unifcopy(const char *source, const char *destination);
/* Creates the folder of every prefix of the path that ends with "/", then
 * the whole path. Returns the result of the last creation: 0 created, -1
 * not (it exists already, cannot be made, or the path is over 4,095 bytes). */
QP_ENGINE_API int com_mkdir(const char *path);
/* 1 when a test file can be created (and is removed again) in the folder
 * part of the path (up to its last "/"; the current folder when there is
 * none); with directoryFlag 0 the path must also name a file. Else 0. An
 * existing file is never touched. */
QP_ENGINE_API int com_ValidateOutputDir(const char *path, int directoryFlag);
/* 1 when the text (at most 255 bytes) occurs in the file, else 0. CR bytes
 * are skipped and LF counts as a blank; letter case is ignored unless
 * caseFlag is set. On a hit, context (QP_FIND_CONTEXT_BUFFER bytes) receives
 * up to 80 bytes of the file around it, non-printable bytes shown as ".". */
QP_ENGINE_API int com_Find_String(const char *path, const char *text, char *context, int caseFlag);

/* ---- Paths and file names ---- */

/* in/out: appends "/" unless the path ends with one ("" becomes "/"). */
QP_ENGINE_API int com_AppendSlash(char *path);
/* in/out: cuts the path at the first "." of its file name (a "." in a folder
 * name does not count). */
QP_ENGINE_API int com_StripExtension(char *path);
/* base := path, extension := ""; when the file name has a "." after its
 * first character, base ends before the last such "." and extension is the
 * text after it. Out buffers hold the path's length + 1 bytes. */
QP_ENGINE_API int com_ExtractFileParts(const char *path, char *base, char *extension);
/* extension (251 bytes) := the upper-cased text after the last "." of the
 * file name (a "." at its first position does not count), at most 250
 * bytes; "DAT" when it has 11 or more. 1 when there is one, else 0 and "". */
QP_ENGINE_API int com_ExtractFileExt(const char *path, char *extension);
/* name := the text after the last "/", or the whole path. Returns 1. */
QP_ENGINE_API int com_ExtractFileName(const char *path, char *name);
/* directory := the path up to and including its last "/", or "". Returns 1. */
QP_ENGINE_API int com_ExtractFileDir(const char *path, char *directory);
/* in/out (at most 319 bytes): "host:rest" becomes "//host" followed by the
 * rest. 1 when converted; 0 when there is no ":" or at most one character
 * stands before it. */
QP_ENGINE_API int com_ConvertUNC(char *path);
/* in/out (result at most 511 bytes): every "%NAME%" becomes the value of the
 * environment variable NAME, or the bare NAME when it is not set; a "%"
 * without a closing "%" stays. */
QP_ENGINE_API int com_ExpandEnv(char *text);
/* in/out: the file-name cleaning rule (same length): a first "." becomes
 * "-"; '"' becomes "'"; tab becomes a blank; CR, LF, "*", "[", "]", "|",
 * ":", "<", ">", "?" and "\" become "-"; "/" becomes "." when slashFlag is
 * set, else "-". */
QP_ENGINE_API int com_MakeValidDosName(char *name, int slashFlag);
/* in/out: '"', "*", ",", ".", "/", ":", "<", ">", "?", "\" and "|" become
 * "_"; then one leading "_" is removed. */
QP_ENGINE_API int com_Remove_BadChars(char *text);
/* A free name in the directory made from the local time of day and a
 * counter: name := hour, minute, second, i (0..998, no leading zeros) and the
 * suffix; path := directory + name. 0 when a free name was found; 1 when all
 * 999 exist or the path would not fit (path and name hold the last candidate). */
QP_ENGINE_API int com_Make_Unique_Fname(const char *directory, char *path, char *name, const char *suffix);
/* path := "<folder>/<name>.<extension>" for an item written as a file, the
 * name made from the record (its Subject; its UID under /D205; date, time,
 * sender and subject under /D75) and cleaned, "(no subject)" when that
 * leaves it empty or blank; "(2)", "(3)"... are added
 * before the extension while such a file exists. 0 when a path was made, 1
 * when the folder leaves no room for a name (path is then ""). */
QP_ENGINE_API int com_UniqueFname(MessageRecord *record, const char *folder, const char *extension, char *path);
/* Copies the detached part file folder + shortName into newFolder under a
 * free name made from partName, never overwriting a file, and removes the
 * part file. 1 on success with outPath the new file's path; 0 when the copy
 * failed (the part file is kept and outPath names it). */
QP_ENGINE_API int com_Smart_Rename(const char *partName, const char *folder, const char *newFolder,
                                   const char *shortName, char *outPath);

/* ---- Strings ---- */

/* in/out: remove leading, resp. trailing, blanks, tabs, CR and LF. */
QP_ENGINE_API int com_ltrim(char *text);
QP_ENGINE_API int com_rtrim(char *text);
/* in/out: removes leading blanks and tabs. */
QP_ENGINE_API int com_delspaces(char *text);
/* in/out: removes every blank (tabs stay). */
QP_ENGINE_API int com_rmspaces(char *text);
/* in/out: replaces every run of blanks by one blank. */
QP_ENGINE_API int com_deldupspaces(char *text);
/* in/out: removes trailing CR and LF. Returns 1. */
QP_ENGINE_API int com_StripCR(char *text);
/* in/out: removes trailing CR and LF. */
QP_ENGINE_API int com_LineTerminate(char *text);
/* in/out: lower-cases the text and upper-cases its first character (ASCII
 * letters); does nothing under /D5. */
QP_ENGINE_API int com_Normalize(char *text);
/* Appends source to destination (the caller's buffer must hold both). */
QP_ENGINE_API int com_strcat(char *destination, const char *source);
/* The text's length in bytes. */
QP_ENGINE_API int com_strlen(const char *text);
/* Copies at most maximum bytes (256 when maximum is 0, never cutting a
 * UTF-8 character) and always ends destination with a NUL, so it must hold
 * maximum + 1 bytes. */
QP_ENGINE_API int com_strncpy(char *destination, const char *source, int maximum);
/* in/out (result at most 2,047 bytes, cut beyond): replaces the first
 * case-sensitive occurrence of pattern. 1 when replaced, else 0 (also for an
 * empty pattern). */
QP_ENGINE_API int com_strsub(char *text, const char *pattern, const char *replacement);
/* in/out: replaces every occurrence of pattern, ignoring case; each search
 * goes on after the inserted replacement. The caller's buffer must hold the
 * result. An empty pattern changes nothing. */
QP_ENGINE_API int com_SubStr(const char *replacement, const char *pattern, char *text);
/* The first occurrence of pattern in text, or NULL; ignoring case when mode
 * is NULL, exact otherwise. An empty pattern gives text itself. The result
 * points into text. */
QP_ENGINE_API char *strstri(const char *text, const char *pattern, const char *mode);
/* Offset of the first occurrence of pattern lying wholly within the first
 * length bytes of buffer (NUL bytes are ordinary bytes), or -1; exact when
 * caseFlag is set, else ignoring case. */
QP_ENGINE_API int com_SearchBuf(const char *buffer, const char *pattern, int length, int caseFlag);
/* in/out: "\\" becomes "\", "\n" (backslash, letter n) a line feed; any
 * other backslash is dropped and the character after it kept. */
QP_ENGINE_API int com_DeSlash(char *text);
/* in/out: removes leading blanks, tabs, CR and LF; then, while the text
 * begins and ends with the same quote (double quote or apostrophe), removes
 * both; a text that is one quote becomes empty. */
QP_ENGINE_API int com_Remove_Quotes(char *text);
/* in/out (result at most 16,383 bytes, cut beyond): doubles every double
 * quote. */
QP_ENGINE_API int com_Add_Quotes(char *text);
/* Takes the next address of a list separated by "," or ";" from *cursor into
 * address (QP_ADDRESS_BUFFER bytes; at most 1,022 bytes, the rest of a longer
 * address is skipped). A separator inside double quotes does not count; a
 * backslash or tab is dropped and the character after it kept. Moves *cursor
 * past the separator and one blank or tab after it. 1 while the list goes on,
 * 0 at its end (*cursor then stands on the NUL). */
QP_ENGINE_API int com_Extract_Adr(char **cursor, char *address);
/* Reads the CSV field that starts at line + *position into field (which
 * must hold the line's length + 1 bytes). A quoted field runs to its closing
 * quote (a doubled quote inside it is one quote) and *position moves past
 * that quote and a comma right after it; any other field runs to the next
 * comma and *position moves past it. A backslash takes the next character
 * literally. 1 when *position already stood at the end (nothing read), else 0. */
QP_ENGINE_API int com_Parse_CSV_Line(const char *line, char *field, int *position);

/* ---- Language file ---- */

/* When "local.lex" in the system folder holds the key line (exact match),
 * text := the entry's lines, line ends included, up to the next line that
 * begins with "[" and while the total stays below size. Otherwise text is
 * not touched, so callers preload their built-in text. Returns 0. */
QP_ENGINE_API int com_LoadLanguage(const char *key, char *text, int size);

QP_EXTERN_C_END

#endif
