/* Engine exports: the body texts of a message record (read, add, collect
 * into one file) and the sender and subject adjustments of sent items.
 * Body parts are PartText ("Comments") and PartHtml ("HTML Part") parts
 * whose data is in their part files (qp/message_record.h). */
#ifndef QP_COM_BODY_H
#define QP_COM_BODY_H

#include "qp/export.h"
#include "qp/message_record.h"

/* Size of the buffer that every caller hands to com_ReadNotes: a body of up
 * to 16,384 bytes and its terminator. */
enum { NotesBufferSize = 16385 };

QP_EXTERN_C_BEGIN

/* Reads the record's first top-level body into `buffer` (NotesBufferSize
 * bytes): the HTML body when the buffer holds exactly "getHTML" on entry,
 * else the text body. At most 16,384 bytes of its part file in `workDir`
 * are read and terminated; without such a part, or when its file cannot be
 * read, the buffer is empty; a body that is a single CR or LF reads as
 * empty. Returns 0. */
QP_ENGINE_API int com_ReadNotes(MessageRecord *record, char *buffer, const char *workDir);

/* Adds `text` as a new body part of the record: "HTML Part" (PartHtml) when
 * its first four characters are "<htm" in any case, else "Comments"
 * (PartText). An empty text is first replaced, in the caller's buffer
 * (which must hold 3 bytes), by CR LF. The text is written to the part's
 * file in `workDir` and PartCount grows by one. Returns 1; 0 when the record
 * holds 495 parts, memory runs out or the part file cannot be written (the
 * record is then unchanged). */
QP_ENGINE_API int com_WriteNotes(MessageRecord *record, char *text, const char *workDir);

/* Writes the record's bodies of one kind (text, or HTML when `html` is
 * nonzero), nested messages' bodies in their place, into the file
 * `outputPath`, each between two line feeds. A nonzero `header` turns on,
 * for the rest of the job, a header block (date, sender, recipients,
 * subject) before each text body, as /DLIST does. Under /D122 only the
 * first body is written; the later ones become attachments. Returns 0; 1
 * when the output file cannot be created (nothing is written). */
QP_ENGINE_API int com_TextOne(MessageRecord *record, const char *workDir, const char *outputPath, int header, int html);

/* Applies the job's sent-item and name conventions to the record: under
 * /SENT (or /D155 in a sent-items folder) the first recipient becomes the
 * sender, with "[SENT] " before the subject when /SENT names the owner's
 * address and only for items that address sent; /D20 cuts the sender's
 * name at its first "("; /D140 empties addresses that begin with "/"; the
 * euro rewrite for Notes applies to the subject when it is on. Returns 0. */
QP_ENGINE_API int com_CharConvert(MessageRecord *record, const char *workDir);

QP_EXTERN_C_END

#endif
