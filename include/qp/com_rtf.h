/* Engine export: RTF message bodies turned into HTML bodies. */
#ifndef QP_COM_RTF_H
#define QP_COM_RTF_H

#include "qp/export.h"

QP_EXTERN_C_BEGIN

/* Turns the RTF body in the file `path` into an HTML body, in place.
 * `workDir` is the job's work folder, ending in "/"; the temporary file
 * "newhtml.tmp" is made there. The job setting GlobalRtfConverter (slot 12,
 * /D286) chooses the way:
 * - set: the RTF converter turns the document into HTML, written with CR LF
 *   line ends; its Unicode escapes become numeric character references;
 * - clear: only HTML that a mail program wrapped into RTF ("\fromhtml") is
 *   recovered; first each escape "\uN?" of the file becomes the reference
 *   "&#N;" (the file is replaced only once the rewritten copy is whole).
 * `*codePage` (when not null) is always written: on the converter's way the
 * Windows code page the document declares in its first 2,000 bytes
 * ("\ansicpgN", or 932 for "\fcharset128"), else 0.
 * Returns 1 when the file now holds the HTML; 0 when it was not converted
 * (the file cannot be read, it holds no wrapped HTML on the extraction way,
 * the converter cannot read the document, or the HTML cannot be written),
 * in which case the file holds the RTF, with its escapes rewritten on the
 * extraction way. The file is never left half-written. */
QP_ENGINE_API int com_Convert_RTF(const char *path, const char *workDir, int *codePage);

QP_EXTERN_C_END

#endif
