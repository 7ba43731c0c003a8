/* Engine exports: attachment preparation of an item before it is written,
 * freeing of its attachment files, and the item's size estimate. */
#ifndef QP_COM_ATTACH_H
#define QP_COM_ATTACH_H

#include "qp/export.h"
#include "qp/message_record.h"

QP_EXTERN_C_BEGIN

/* The engine's last preparation of the item in `record` (part files in
 * `workDir`) before the reader hands it to the writer: subject and title
 * prefixes, unread flag, Bcc to Cc and quote cleaning under their switches;
 * the choice of the HTML body; bodies turned into attachments; text bodies
 * wrapped or turned into HTML; "winmail.dat" (TNEF) attachments unpacked
 * into their attachments; attachments above `maxAttachSize` thousand bytes,
 * or beyond the job's message size limit, replaced by a notice and copied to
 * the detach folder (or marked PartUpload for a cloud drive); 20 or more PDF
 * attachments folded into one zip; the item's attachment metadata line; the
 * job's report totals. `itemNumber` is not used.
 * Returns 0, or -1 after logging "QP Error: DETACH directory has become
 * unwritable" when a copy into the detach folder failed: the reader then
 * stops the folder without writing the item. */
QP_ENGINE_API int com_AttachSize(MessageRecord *record, const char *workDir, int itemNumber, int maxAttachSize);

/* Removes the part file of every PartAttachment part of the engine's
 * record (the job's one record, top level); the parts stay. Returns 0. */
QP_ENGINE_API int com_DeleteAttachments(const char *workDir);

/* The size estimate of the engine's record: *attachmentCount gets its
 * PartAttachment parts (nested records included) and *size its bytes (part
 * sizes, main texts and recipients) as a 32-bit unsigned count that callers
 * read as unsigned. Parts whose Size is 0 get their part file's length
 * stored into Size. Both are set to 0 first; either may be NULL. Returns 0. */
QP_ENGINE_API int com_MsgStat(int *attachmentCount, int *size);

QP_EXTERN_C_END

#endif
