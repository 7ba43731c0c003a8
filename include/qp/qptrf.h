/* The Transport File connector's own entry points, beside the connector
 * contract of qp/connector.h: the cipher and sealing operations and file
 * creation that the outside viewer calls, and the class writers that older
 * callers bind by name. Every call works on the one session of the loaded
 * library (the file its Logon or CreateTRF opened). Lengths are signed
 * 32-bit byte counts; buffers belong to the caller. */
#ifndef QP_QPTRF_H
#define QP_QPTRF_H

#include "qp/connector.h"
#include "qp/export.h"

QP_EXTERN_C_BEGIN

/* Makes the key of `password` (its first 127 bytes) with the salt of the
 * session's open file and sets up the library's one key schedule, which
 * every later encipher and decipher step uses. Returns 0; -1 when no file
 * is open (nothing to take a salt from) or the key cannot be made, and the
 * library then holds no key. */
QP_CONNECTOR_API int InitTwofish(char *password);

/* Encipher, resp. decipher, the first `length` bytes of `buffer` in place,
 * block by block (16 bytes each); a last piece shorter than a block, and
 * any length of 0 or less, is left as it is. Return 0. */
QP_CONNECTOR_API int EncryptBlock(unsigned char *buffer, int length);
QP_CONNECTOR_API int DecryptBlock(unsigned char *buffer, int length);

/* Seals `sourceLength` bytes of `source` into `destination`, which must
 * hold 65,552 bytes: a zlib stream (level 6) of at most 65,536 bytes, 1 to
 * 16 zero bytes up to the next multiple of 16, enciphered. Sets
 * *compressedLength (the stream) and *storedLength (stream and padding) and
 * returns zlib's result code: 0 (Z_OK), -5 (Z_BUF_ERROR) when the stream
 * does not fit, -2 (Z_STREAM_ERROR) for a null pointer or a negative
 * length (both lengths are then 0). */
QP_CONNECTOR_API int CompCrypt(unsigned char *source, unsigned char *destination, int sourceLength,
                               int *compressedLength, int *storedLength);

/* Opens a sealed block: deciphers the first `storedLength` bytes of `stored`
 * in place and inflates its first `compressedLength` bytes into
 * `destination` (65,536 bytes at most are written). Sets *plainLength and
 * returns zlib's result code: 0, -3 (Z_DATA_ERROR) for damaged data, a
 * wrong key or a compressed length beyond the stored one, -5 (Z_BUF_ERROR)
 * when the plain data would pass 65,536 bytes, -2 for a null pointer or a
 * negative length. */
QP_CONNECTOR_API int UnCompCrypt(unsigned char *stored, unsigned char *destination, int compressedLength,
                                 int *plainLength, int storedLength);

/* Creates an empty Transport File at `path` (its extension replaced by
 * ".trf") protected by `password`, and makes it the session's file.
 * Returns 0, or -2 when it cannot be created ("QP Error: fsopen failed"). */
QP_CONNECTOR_API int CreateTRF(char *path, char *password);

/* Reads the item stored at byte `offset` of the session's file into
 * `record` (reset first; part files go to `workDir`, which ends in "/").
 * Returns 1 when the item was read, 0 when it was not (the file cannot be
 * opened, a wrong signature, damaged data, more parts than a record holds). */
QP_CONNECTOR_API int GetTFMessage(MessageRecord *record, unsigned int offset, char *workDir);

/* Class writers: InitConvertAddr, InitConvertCals and InitConvertTasks open
 * the session's contact, calendar and task folder as InitWrite does (their
 * argument is not read); WriteAddr, WriteCals and WriteTasks store an item
 * as WriteMsg does; CloseConvertAddr, CloseConvertCals and
 * CloseConvertTasks close the folder as CloseWrite does. */
QP_CONNECTOR_API int InitConvertAddr(int unused);
QP_CONNECTOR_API int InitConvertCals(int unused);
QP_CONNECTOR_API int InitConvertTasks(int unused);
QP_CONNECTOR_API int WriteAddr(MessageRecord *record, char *unused, char *workDir);
QP_CONNECTOR_API int WriteCals(MessageRecord *record, char *unused, char *workDir);
QP_CONNECTOR_API int WriteTasks(MessageRecord *record, char *unused, char *workDir);
QP_CONNECTOR_API int CloseConvertAddr(void);
QP_CONNECTOR_API int CloseConvertCals(void);
QP_CONNECTOR_API int CloseConvertTasks(void);

/* ---- The outside viewer ----
 * Folders are addressed by their index in the session's folder list (the
 * order GetFolderNames reports), rows by their index in one of two row
 * lists of the library: the message list (list selector 0) that
 * GetFolderMsgList builds and the search results (nonzero) that
 * SearchMessages builds, each in the order of the last SortItems. A list
 * holds at most 66,000 rows; further items are not listed and one
 * "QP Warning:" line says so. Logoff frees both lists. */

/* Buffer sizes of FetchItemData's texts, NUL included. */
#define QP_TRF_ROW_TEXT_SIZE 255
#define QP_TRF_DATE_TEXT_SIZE 32
#define QP_TRF_SIZE_TEXT_SIZE 32

/* Rebuilds the message list from the items of folder `folderIndex`
 * ("(All Messages)": of every folder). Returns its number of rows; 0 when
 * the file cannot be opened or the folder is not there. */
QP_CONNECTOR_API int GetFolderMsgList(int folderIndex);

/* The texts of row `row` of the selected list: its party (sender, first
 * recipient in a sent folder, contact name, organizer), title, local date
 * and time ("" for no date), size ("%6dkb" or "%6.1fmb") and attachment
 * count. Nothing is written for a row outside the list. Returns 0. */
QP_CONNECTOR_API int FetchItemData(int row, char *party, char *title, char *date, char *size, int *attachments,
                                   int listSelector);

/* Sorts the selected list: key 0/1 party, 2/3 title without its reply and
 * forward prefixes (both without regard to case), 4/5 date, 6/7 size, 8/9
 * attachment count; even keys ascending, odd descending. Returns 0. */
QP_CONNECTOR_API int SortItems(int sortKey, int listSelector);

/* Called after each item a search tested with the percentage done; a
 * nonzero *stop ends the search. */
typedef void (*QpSearchProgress)(int percent, int *stop);

/* Rebuilds the search results from the items holding `text`: mode 0 in
 * their header texts and part names, 1 in the data of their parts that are
 * no attachments, 2 in the data of all parts. `scope` nonzero searches the
 * whole file, 0 the rows of the message list; `caseSensitive` 0 compares
 * without regard to case. `unused` is not read. Returns the number of rows. */
QP_CONNECTOR_API int SearchMessages(char *text, int mode, int scope, int caseSensitive, int unused,
                                    QpSearchProgress progress);

/* Opens `path` for the user without waiting: a path ending in ".trf" (any
 * case) in the viewer program "tfshow" from the program folder, any other
 * path (every path under /OLDSHELL, and a ".trf" path when tfshow cannot be
 * started) in the platform's opener ($QP_BROWSER, else xdg-open). The path
 * is handed over as one argument; no shell reads it. Failures are logged.
 * Returns 0. */
QP_CONNECTOR_API int tfshow_Shell(char *path);

/* Copies the file `source` to `destination` (created or replaced). Returns
 * 0 when copied (a destination that is the source itself is left as it
 * is), -1 when the source cannot be opened or read, -2 when the destination
 * cannot be created or written. */
QP_CONNECTOR_API int tfshow_fcopy(char *source, char *destination);

/* Size of FetchItemText's subject buffer, NUL included. */
#define QP_TRF_SUBJECT_TEXT_SIZE 512

/* Renders row `row` of the selected list as an HTML page at `htmlPath`:
 * the item's fields by kind, its recipients, links to its attachments and
 * its body. The item's parts are extracted into `workDir` (ending in "/")
 * under their cleaned file names, made unique ("a.pdf", "a2.pdf"), never
 * executable; every text of the item is HTML-escaped and the page forbids
 * scripts, frames and remote loads. Copies the subject. Returns 1 when
 * rendered, else 0. Row -1 cleans up: deletes the page at `htmlPath` and
 * every extracted file and frees the item; returns 0. Call it before the
 * next rendering. */
QP_CONNECTOR_API int FetchItemText(int row, char *htmlPath, char *subject, char *workDir, int listSelector);

/* ---- The search report ---- */

/* Called before each item a search report reads with its position (the
 * item's offset in the source divided by 1,000, plus the positions of the
 * sources searched before); a nonzero *stop ends the search of the
 * source's remaining items. *stop starts at 0 for each source. */
typedef void (*QpSearchReportProgress)(int position, int *stop);

/* Size of the text TFSearch's "finished" call writes, NUL included. */
#define QP_TRF_COUNT_TEXT_SIZE 12

/* Searches Transport Files with the filter file at `filterFile` and writes
 * the report "tfsearch.txt" in the folder of `output`, copying every item
 * that matches into the Transport File `output` (created when missing,
 * protected by the set-up call's password) in a folder of its source
 * folder's name and class. Three kinds of call:
 *  - set-up (`filterFile` not empty): reads the filter, opens the report,
 *    logs on to `output`, then searches `source` with `password`;
 *  - `filterFile` empty: searches one more `source` with its `password`;
 *  - `source` "finished": ends the search, writes the number of items
 *    examined as decimal text into `output` (QP_TRF_COUNT_TEXT_SIZE bytes)
 *    and returns the number of items that matched.
 * The other calls return 0 when the source was searched, 1 for a wrong
 * source password, 2 when `output` cannot be logged on to, 4 when the
 * report, the filter file or the source cannot be opened (and for a
 * source call without a search set up). The library's session (Logon's
 * file) is not touched. */
QP_CONNECTOR_API int TFSearch(char *source, char *output, char *password, char *filterFile,
                              QpSearchReportProgress progress);

QP_EXTERN_C_END

#endif
