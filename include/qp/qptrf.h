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

QP_EXTERN_C_END

#endif
