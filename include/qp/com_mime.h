/* Engine exports: header dates and mailbox texts, as the message parsers of
 * the connectors and the toolkit read them from "Date:" and "From:"-style
 * header values. Texts are NUL-terminated 8-bit strings; neither export
 * changes the text it is given. */
#ifndef QP_COM_MIME_H
#define QP_COM_MIME_H

#include "qp/export.h"
#include "qp/message_record.h"

/* Size of each out buffer of com_ExtractMIMEAddr: 255 characters and the
 * NUL, the size of the record's SenderAddress. */
#define QP_MAILBOX_PART_BUFFER 256

QP_EXTERN_C_BEGIN

/* Reads a header date into record->Fields.MessageDate as UTC. Accepted:
 * RFC 822/5322 dates with or without a day name, seconds or zone
 * ("Tue, 11 Jun 2002 10:30:40 +0200", "11 Jun 02 10:30 EST"), the ctime
 * form of mailbox separator lines ("Tue Jun 11 10:30:40 2002"), numeric
 * forms ("12/25/02 10:30:00" month first, "25/12/2002" and "25.12.2002"
 * day first, "2002-12-25 10:30:00"), and the "Eudora-" form. A numeric zone
 * or one of GMT, UT, UTC, EST, EDT, CST, CDT, MST, MDT, PST, PDT converts
 * the time; without one it is the job's local time (JobBias, and
 * JobDaylightBias in daylight time of the machine's zone). With /D170 a
 * zoned time outside daylight time is moved on by |JobDaylightBias|. A
 * "NOMOD:" prefix stores the time exactly as written. Two-digit years:
 * 00-49 are 20xx, 50-99 19xx.
 * Returns 1 when a date was stored; 0 when the text holds no usable date
 * (or the record is NULL): MessageDate is then left as it was, so the
 * caller can take its fallback date. */
QP_ENGINE_API int com_Parse_Mime_Date(char *dateText, MessageRecord *record);

/* Splits one mailbox ("Ann Lee <ann@example.com>", "ann@example.com (Ann
 * Lee)", "ann@example.com") into its display name and address, each into a
 * buffer of QP_MAILBOX_PART_BUFFER bytes (the record's SenderName and
 * SenderAddress serve). With "<": the name is the text before it (the
 * whole text when it comes first) and the address the text inside the
 * brackets. Else with "(": the name is the text inside the parentheses.
 * Else the name is the whole text, cut at "@" unless /D202 is set. A text
 * with "@" and no "<" is also the address. Double quotes leave the name, a
 * name in apostrophes loses them; the address is cut at a "(" that does not
 * begin it and at its first ","; both are trimmed of blanks, tabs, CR and
 * LF. Encoded words are not decoded here (com_Decode_iso first). Longer
 * results are cut. Returns 0. */
QP_ENGINE_API int com_ExtractMIMEAddr(char *mailbox, char *displayName, char *address);

QP_EXTERN_C_END

#endif
