/* Engine exports: the translation table of old and new addresses, the
 * per-item address translation, the folder-name maps, the skip-subjects
 * test, the rewrite of the mail-rules file, and display-name conversion.
 *
 * Texts are NUL-terminated 8-bit (usually UTF-8) strings; out buffers are
 * the caller's, of the sizes named here, and are always NUL-terminated (a
 * longer result is cut). Letter case is ignored as ASCII case. */
#ifndef QP_COM_TRANSLATE_H
#define QP_COM_TRANSLATE_H

#include "qp/export.h"
#include "qp/message_record.h"

/* Size of com_TTLookup's out buffer. */
#define QP_TRANSLATION_BUFFER 1024
/* Size of the out buffers of com_FMLookup and com_ConCalMap. */
#define QP_FOLDER_NAME_BUFFER 512
/* Size of each of com_NameConvert's out buffers. */
#define QP_NAME_BUFFER 512
/* Size of each folder path in a FolderMapRow. */
#define QP_FOLDER_MAP_PATH 512

QP_EXTERN_C_BEGIN

/* One row of the job's folder map as the runner holds it: the source
 * folder path and the target folder path, each NUL-terminated in its field. */
typedef struct FolderMapRow {
    char OldFolder[QP_FOLDER_MAP_PATH];
    char NewFolder[QP_FOLDER_MAP_PATH];
} FolderMapRow;

/* ---- Translation table ---- */

/* Adds one row "old<TAB>new" (or "old;new" when it has no TAB; blanks, tabs,
 * CR and LF around each part are dropped). Returns 1 when the row was stored
 * or the text is empty (nothing stored). Returns 0 when the table already
 * holds 800,000 rows, when the text has neither separator ("QP Warning:
 * invalid Translation Table line (...)" is logged), when memory runs out
 * (logged), and for "freettable" (any case), which empties the table. A
 * domain row is "*old.domain<TAB>*new.domain". Rows are found only after
 * the next SortTT. */
QP_ENGINE_API int com_LoadTT(const char *row);
/* Sorts the table for lookups and logs "Sorted %d translation table
 * entries"; with /TTDEBUG (or global slot 21) and a nonzero listFlag every
 * row follows as a "debug: TT entry:" line. An empty table is left alone
 * and nothing is logged. Returns 0. */
QP_ENGINE_API int SortTT(int listFlag);
/* Looks the text (blanks, tabs, CR and LF around it ignored) up: the row
 * whose old part equals it, then for an address the row of its domain
 * (the local part is kept), then the address the /EAA pattern builds from a
 * name. Returns nonzero with the translation in out (QP_TRANSLATION_BUFFER
 * bytes), else 0 with out emptied; out is left untouched when the text is
 * empty, or the table is empty and there is no /EAA pattern. */
QP_ENGINE_API int com_TTLookup(const char *value, char *out);
/* Translates the record's location (unless /D313), sender, acting sender,
 * organizer, recipients and, for a contact, its e-mail address in place.
 * A recipient whose "CN=" address has no translation, by address or by
 * name, loses the address. Returns 1. */
QP_ENGINE_API int com_AddressTranslate(MessageRecord *record);

/* ---- Folder maps and the skip-subjects list ---- */

/* Copies the folder name unchanged into out (QP_FOLDER_NAME_BUFFER bytes).
 * Returns 0. */
QP_ENGINE_API int com_FMLookup(const char *folder, char *out);
/* Maps a contact or calendar folder name through the /CCMAP file loaded at
 * job start: returns 1 with the new name in out (QP_FOLDER_NAME_BUFFER
 * bytes) when a line's old name equals the folder exactly, else 0 with the
 * folder name unchanged in out. */
QP_ENGINE_API int com_ConCalMap(const char *folder, char *out);
/* Returns 1 when the subject begins, ignoring case, with an entry of the
 * /SKIPSUBS list loaded at job start (the entry's text before any "***"),
 * else 0. An empty subject gives 0. Readers skip such items. */
QP_ENGINE_API int com_ExcludeSubject(const char *subject);

/* ---- Mail rules ---- */

/* Rewrites the mail-rules file "mboxrules.dat" in the work folder for the
 * target: addresses after "sender contains " and "to contains " and in
 * forward actions go through the translation table, folders of move and
 * copy actions through the rows (the first row whose OldFolder equals the
 * folder, ignoring case, gives its NewFolder; NULL rows are passed over).
 * The file is replaced, by one rename, only when something changed; when
 * the new file cannot be written or renamed the old file stays as it was
 * and a warning is logged. Returns 1 when the file was rewritten or needed
 * no change; 0 when there is no rules file or it could not be rewritten. */
QP_ENGINE_API int com_TranslateMailRules(FolderMapRow **rows, int count);

/* ---- Display names ---- */

/* Splits the display name (at most 510 bytes are read) into first, middle
 * and last name and builds an address from the pattern of slash codes
 * (/FN /FI /MN /MI /LN /LI /PO /HP /CN /DD /LC /UC /NN /NQ /CM, any case;
 * "/DN", "/NQ" and "" as whole patterns: the display name is the address).
 * firstName, lastName and address receive QP_NAME_BUFFER bytes each;
 * firstName and lastName may be one buffer (it ends with the last name).
 * A name that is an address already leaves lastName as it was; "/DN"
 * writes only the address. With a record (else NULL), its FirstName,
 * MiddleName, LastName, EmailAddress and NickName are filled too, unless
 * the pattern holds "@" and the record's EmailAddress already does: then
 * only firstName is emptied. Null out buffers are passed over. Returns 0. */
QP_ENGINE_API int com_NameConvert(const char *displayName, const char *pattern, char *firstName, char *lastName,
                                  char *address, MessageRecord *record);

QP_EXTERN_C_END

#endif
