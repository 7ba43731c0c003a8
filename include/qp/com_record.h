/* Engine exports: the message record's reset, allocators, freeing, flat
 * part list, part totals and attachment search. The layout and the
 * ownership rules are in qp/message_record.h. Every export that takes a
 * record accepts the job's record or a nested one. Integer results are
 * 32-bit. */
#ifndef QP_COM_RECORD_H
#define QP_COM_RECORD_H

#include "qp/export.h"
#include "qp/message_record.h"
#include "qp/time_types.h"

QP_EXTERN_C_BEGIN

/* Clears the record (NULL: the job's record) for the next item: all bytes
 * zero, then ConvertTo and ConvertFrom of the job, Priority 1, Importance 1,
 * BusyStatus 2, FolderItemCount -1, and GroupFolder as it was. Sub-records
 * are not freed (com_Deallocate_All first). Returns 0. */
QP_ENGINE_API int com_ResetObject(MessageRecord *record);

/* Each allocator puts a zeroed sub-record into the slot of the current
 * count and returns 1; it never changes the count (the caller fills the
 * sub-record, then increments the count). Returns 0, without a log line,
 * when the range is full or memory ran out (the slot then holds NULL).
 *  com_AllocPart: Parts[PartCount]; full at 495 parts.
 *  com_AllocRecip: Recipients[RecipientCount]; full at 5,000, or under the
 *    job's /MAXDLIST cap n (0 = none) when RecipientCount is above n
 *    (compared unsigned), so a capped record takes n + 1 recipients.
 *  com_AllocBreakout: Breakouts[BreakoutCount]; full at 512.
 *  com_AllocForward: Forwards[ForwardCount]; full at 200. */
QP_ENGINE_API int com_AllocPart(MessageRecord *record);
QP_ENGINE_API int com_AllocRecip(MessageRecord *record);
QP_ENGINE_API int com_AllocBreakout(MessageRecord *record);
QP_ENGINE_API int com_AllocForward(MessageRecord *record);

/* Hangs a new record on part `partIndex` (added by the caller as a
 * PartEmbedded part) in its SubMessage: MessageNumber is the item's next
 * running number (1, 2, ... across all depths), Priority 1, Importance 1,
 * BusyStatus 2 and FolderItemCount -1 as after a reset, every other field
 * 0 (the system numbers and GroupFolder too). Returns 1; 0 when that slot holds no part or memory ran out
 * (then "debug: cannot allocate SubMsg" is logged). */
QP_ENGINE_API int com_AllocSubMsg(MessageRecord *record, int partIndex);

/* Removes the part file in `workDir` of every part slot of the record (a
 * nested record's own only; a file already gone is fine), as a writer does
 * once the item is written. The engine notes the files that are gone, so
 * that freeing the record does not try to remove them again; a file that
 * could not be removed is removed when the record is freed. Returns 0. */
QP_ENGINE_API int com_RemovePartFiles(MessageRecord *record, const char *workDir);

/* Frees the record's own parts (removing their part files in `workDir`),
 * recipients and breakouts (removing their SecondFile and BodyFile), and
 * sets PartCount, RecipientCount and BreakoutCount to 0. Nested records,
 * forward entries and ForwardCount are left alone. Returns 0. */
QP_ENGINE_API int com_Deallocate(MessageRecord *record, const char *workDir);

/* Frees the whole item: nested records depth first with their files, then
 * the record's own sub-records and files; resets the record and the
 * running number of nested records. Returns 0. */
QP_ENGINE_API int com_Deallocate_All(MessageRecord *record, const char *workDir);

/* Flag 0: appends the record's parts to the engine's flat part list (a
 * nested message's parts in place of its PartEmbedded part, every depth, at
 * most 500 entries in all, part file paths in `workDir`) and returns the
 * list's length; the list is not emptied first. Flag nonzero: empties the
 * list and returns 0. */
QP_ENGINE_API int com_MDATLinear(MessageRecord *record, const char *workDir, int flag);

/* Copies entry `index` (0 .. length - 1) of the flat part list into the
 * caller's buffers: name (512 bytes at least), part file path (256),
 * charset (32), content id (256), kind and size (a size above the int range
 * reads as INT_MAX), and the two times when their pointers are not NULL.
 * An index outside the list gives empty texts and zeros. Returns 0. */
QP_ENGINE_API int com_NextPart(int index, char *name, char *path, int *kind, int *size, char *charset, char *contentId,
                               FILETIME *created, FILETIME *modified);

/* Adds the bytes of the record's parts (every depth, embedded parts
 * themselves not counted) to *size and the number of PartAttachment parts
 * to *attachmentCount; both accumulate, and *size stops at INT_MAX.
 * Returns 0. */
QP_ENGINE_API int com_CalcMdatSize(MessageRecord *record, int *size, int *attachmentCount);

/* Looks for the attachment file `path` (in/out, 1024 bytes): as it is, then
 * in the folder `place`, then, when `place` names a ".ini" file (any case),
 * in each folder that file lists, one a line. Returns 1 when found, with
 * `path` replaced by where it was found; 0 when not. */
QP_ENGINE_API int com_FindAttachment(const char *place, char *path);

QP_EXTERN_C_END

#endif
