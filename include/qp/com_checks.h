/* Engine exports: the per-item checks a reader asks for before it hands an
 * item to the writer (date ranges, the item filter, the duplicate test and
 * record), and the digests of texts, files and meetings.
 *
 * The date tests and the filter read the job's switches (/MSGDATE,
 * /CALDATE, /TASKDATE, /UADATE, /NODATECK, /MAXTMS, /D259, /D290,
 * /FILTER); the duplicate test reads /DEDUP and its companions. Out texts
 * are buffers the caller owns, of the sizes each comment states. */
#ifndef QP_COM_CHECKS_H
#define QP_COM_CHECKS_H

#include "qp/export.h"
#include "qp/message_record.h"
#include "qp/time_types.h"

/* Modes of com_MsgIsDuplicate. */
enum DuplicateMode {
    DuplicateDigestOnly = -99, /* compute ItemDigest only; returns 0 */
    DuplicateTest = 101,       /* any mode other than 102 and -99 tests too */
    DuplicateRecord = 102
};

/* Sizes of the digest out texts, terminator included. */
enum { HashTextSize = 33, Sha1TextSize = 41 };

/* com_GetSHA1's result when the file cannot be opened or read. */
enum { HashFileUnreadable = -118 };

QP_EXTERN_C_BEGIN

/* ---- Date ranges ---- */

/* Tests the MessageDate of the item in the engine's record against the mail
 * range (/MSGDATE, else /UADATE). Under /MAXTMS the sizes of the item's
 * top-level parts are first added to the logon's total. Returns 1 in range
 * (or no range set), 0 out of range (logged "QP Info: Message date (...) is
 * outside requested range" and counted), 2 once the logon's total is above
 * the /MAXTMS cap, for this item and every later one of the logon; the
 * reader then stops the folder. `reserved` is not read. */
QP_ENGINE_API int com_Check_MaxMsgDate(int reserved);

/* Tests a calendar entry of the engine's record whose date is *date against
 * the calendar range (/CALDATE, else /UADATE). A recurring entry is in range
 * when the span from its StartDate to the end of its series overlaps the
 * range; under /D290 it is skipped (0, not counted). Under /D259 the entry's
 * changed and deleted instances are first appended to the /D259 file and to
 * its "Comments" body. Returns 1 keep, 0 out of range (logged and counted). */
QP_ENGINE_API int com_Check_MaxCalDate(const FILETIME *date);

/* Tests a task's *date against the task range (/TASKDATE, else /UADATE).
 * Returns 1 in range or no range set, 0 out of range (logged and counted). */
QP_ENGINE_API int com_Check_MaxTaskDate(const FILETIME *date);

/* The job's range of one kind: 0 mail (/MSGDATE), 1 calendar (/CALDATE),
 * 2 tasks (/TASKDATE), 3 drive files (/FILEDATE); /UADATE plays no part.
 * Without a range: 1/1/1601 00:00 to 1/1/2100 23:59. A range that job start
 * reported as invalid comes back with its start after its end (1/1/2100
 * 23:59 and 1/1/1980 00:00), so that no date lies within it. Ends are whole
 * minutes, UTC. Returns 0. */
QP_ENGINE_API int com_GetDateRange(int kind, FILETIME *start, FILETIME *end);

/* ---- Item filter ---- */

/* The job's /FILTER test of the item in `record`: 1 keep it (or no filter),
 * 0 skip it. `workDir`, `filterText` and the two reserved values are passed
 * by the readers and not read. */
QP_ENGINE_API int com_SearchMsg(MessageRecord *record, const char *workDir, const char *filterText, int reserved1,
                                int reserved2);

/* ---- Duplicate store ---- */

/* The duplicate test and record of an item under /DEDUP. `folder` is the
 * item's folder text (digest letter F); part files are read from `workDir`.
 *  - Mode 101 (test): computes the item's MD5 into ItemDigest; 1 when it is
 *    already in the store ("Duplicate found with entry %d"), else 0.
 *  - Mode 102 (record, after the writer succeeded): appends the ItemDigest
 *    of the test call to the store; returns 1 under /D191, or under /D192 n
 *    for an item with fewer than n recipients, else 0 (callers ignore it).
 *  - Mode -99: computes ItemDigest only; returns 0 (also without /DEDUP).
 * Modes 101 and 102 without /DEDUP, or when the store could not be loaded,
 * return 0 and do nothing. */
QP_ENGINE_API int com_MsgIsDuplicate(MessageRecord *record, const char *workDir, int mode, const char *folder);

/* ---- Digests ---- */

/* The MD5 of the file's bytes as 32 upper-case hexadecimal characters into
 * `out` (HashTextSize bytes); an empty text when the file cannot be opened
 * or read. Returns 0. */
QP_ENGINE_API int com_GetHash(const char *path, char *out);

/* The MD5 of the text's bytes as 32 lower-case hexadecimal characters into
 * `out` (HashTextSize bytes). Returns 0. */
QP_ENGINE_API int com_GetHashString(const char *text, char *out);

/* The SHA-1 of the file's bytes as 40 upper-case hexadecimal characters into
 * `out` (Sha1TextSize bytes). Returns 0; HashFileUnreadable (-118) with an
 * empty text when the file cannot be opened or a read fails. */
QP_ENGINE_API int com_GetSHA1(const char *path, char *out);

/* The meeting digest of a calendar entry as 32 upper-case hexadecimal
 * characters into `out` (HashTextSize bytes): MD5 of "Title;Location;
 * OrganizerName", "start;end" (UTC, "%d/%d/%d %d:%d:%d") and at most the
 * first 10 attendees as "Name (Address)" ordered as texts without regard to
 * case. The record is not changed. Returns 0. */
QP_ENGINE_API int com_GetMeetingHash(const MessageRecord *record, char *out);

QP_EXTERN_C_END

#endif
