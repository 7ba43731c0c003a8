/* Engine exports: character sets, code pages, encoded header words, UTF-7,
 * Base64, uudecoding, escapes and hexadecimal dumps.
 *
 * Texts are NUL-terminated 8-bit strings in buffers the caller owns; the
 * routines work in place and rely on the caller for the buffer sizes that
 * each comment states. None of them logs anything. */
#ifndef QP_COM_ENCODING_H
#define QP_COM_ENCODING_H

#include "qp/export.h"

QP_EXTERN_C_BEGIN

/* ---- Character sets and code pages ---- */

/* With a code page: writes that code page's charset name into `charset`
 * ("ISO-8859-1" for a code page not in the table) and returns 0. With code
 * page 0: returns the code page of the name in `charset` (28591 for a name
 * not in the table, 20127 for the empty name); a name "cp<n>" with n of 1250
 * or more is first rewritten in place as "windows-<n>". */
QP_ENGINE_API int com_iso_codepage(int codePage, char *charset);

/* Converts `text` in place from one code page to another; characters the
 * target cannot hold become "?". Returns the bytes written including the
 * terminator; the text's length when nothing was done (equal code pages, or
 * a text of 32,000 bytes or more); 0 on failure, the text unchanged. The
 * buffer must hold the result (at most 64,000 bytes). */
QP_ENGINE_API int com_CodepageToWindows(char *text, int fromCodePage, int toCodePage);

/* Converts `text` in place to UTF-16 little-endian, terminator included; the
 * buffer must hold twice the characters plus two bytes. Returns the units
 * written including the terminator; 1 when the text is 32,000 bytes or
 * longer (unchanged); 0 on failure (unchanged). */
QP_ENGINE_API int com_CodepageToUnicode(char *text, int codePage);

/* Decodes the RFC 2047 encoded words of a header text in place and converts
 * the whole text to UTF-8 from the code page of the last charset named. With
 * `latin1Default` set, a text that names no charset is read as Latin-1.
 * Returns that code page, or 0 when no charset applied. The buffer must hold
 * the result (at most 4,799 bytes). */
QP_ENGINE_API int com_Decode_iso(char *text, int latin1Default);

/* Encodes a header text in place as Q-encoded words for a message file (at
 * most 2,000 bytes; the buffer must hold them) and writes the charset of
 * `codePage` into `charset` ("ISO-8859-1" for a text without 8-bit bytes).
 * Returns 0. */
QP_ENGINE_API int com_Encode_iso(char *text, int codePage, char *charset);

/* Decodes in place the run between "&" and "-" of an IMAP folder name in
 * modified UTF-7 to UTF-8 (at most 1,023 bytes). Returns 0. */
QP_ENGINE_API int decode_modified_ut7(char *run);

/* Decodes a UTF-7 Base64 run into `out` (as long as the run at least),
 * keeping the bytes that are not zero: Latin-1 text for characters below
 * 256. Returns 0. */
QP_ENGINE_API int com_decode_ut7(const char *run, char *out);

/* Replaces in place every byte 0x0F, 0xA4 or 0xCF by 0x14 0x20 0xAC, the
 * euro sign in LMBCS for Notes (at most 8,999 bytes). Returns 0. */
QP_ENGINE_API int EuroHack(char *text);

/* ---- Base64 ---- */

/* Decodes one group of up to four Base64 characters into three bytes at
 * `out`. Returns 3 minus the number of "=" in the group. */
QP_ENGINE_API int com_decode_base64(const char *group, unsigned char *out);

/* Decodes a Base64 text in place (characters outside the alphabet, line
 * breaks included, are skipped; a last group of fewer than four characters
 * is dropped) and terminates it. Returns the number of decoded bytes, which
 * may include zero bytes. */
QP_ENGINE_API int com_Decode_MimeLine(char *text);

/* Decodes a Base64 part file in place through "base64.tmp" in `workFolder`
 * (ending in "/"). Returns 0 when done or when the file is not Base64 (left
 * alone); 1 when the file cannot be opened or is empty; 2 when the work file
 * cannot be written. The file changes only when the result is 0. */
QP_ENGINE_API int com_convert_base64(char *path, const char *workFolder);

/* Writes the Base64 form of one file into another, 72 characters a line,
 * every line ending in CR LF. Returns 1, or 0 when a file cannot be opened
 * or written. */
QP_ENGINE_API int com_convert_to_base64(const char *inputPath, const char *outputPath);

/* Encodes `length` bytes as Base64 text without line breaks into `out`,
 * which holds 4 characters for every 3 bytes (rounded up) and the
 * terminator. With `urlSafe`, "-" and "_" stand for "+" and "/". Returns 1. */
QP_ENGINE_API int com_Base64Encode(const unsigned char *input, int length, char *out, int urlSafe);

/* ---- Uudecoding ---- */

/* Replaces the file by the data of its first uuencoded block, through
 * "uutemp$.tmp" in `workFolder`. Returns 0 done; 1 cannot open; 2 no begin
 * line; 3 begin line without a name; 4 cannot create the work file; 5 the
 * file ends inside the data. The file changes only when the result is 0. */
QP_ENGINE_API int com_uudecode(char *path, const char *workFolder);

/* ---- Escapes ---- */

/* Replaces in place each escape character (the low 8 bits of `escape`)
 * followed by two hexadecimal digits by the byte they give. Returns 0. */
QP_ENGINE_API int com_dehex(char *text, int escape);

/* Percent-encodes in place every byte outside the unreserved set of RFC 3986
 * (at most 4,095 characters). Returns 0. */
QP_ENGINE_API int com_OAuth_Escape(char *text);

/* Escapes "&", "<", ">", '"' and, with `apostrophe`, "'" in place as XML
 * entities (at most 31,999 characters). Returns 0. */
QP_ENGINE_API int com_Escape(char *text, int apostrophe);

/* Decodes XML and HTML character references in place: numeric ones (up to
 * 255 as that byte, larger ones as UTF-8) and "nbsp;" (a blank), "apos;",
 * "amp;", "lt;", "gt;", "quot;", "iexcl;", "cent;", "pound;", "curren;",
 * "yen;", "uml;" and "die;". The text never grows. Returns 0. */
QP_ENGINE_API int com_Unescape(char *text);

/* Writes `length` bytes (0: the input's text length) as lower-case
 * hexadecimal pairs into `out`, each followed by a blank when `blank` is
 * set; `out` holds two (three) characters per byte and the terminator.
 * Returns 0. */
QP_ENGINE_API int com_HexString(const unsigned char *input, char *out, int length, int blank);

QP_EXTERN_C_END

#endif
