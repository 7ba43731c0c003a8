/* Engine exports: zip archives. The engine hands its callers opaque archive
 * handles, so callers open, walk, read and close archives without linking a
 * zip library themselves; the only own logic is adding a whole disk file as
 * one entry.
 *
 * A handle belongs to its caller from the open to the matching close; a
 * failed open gives a NULL handle. Results: 0 success, negative on failure
 * (-100 at the end of the entry list, -102 for a NULL handle, -105 for a CRC
 * mismatch of a fully read entry). */
#ifndef QP_COM_ZIP_H
#define QP_COM_ZIP_H

#include "qp/export.h"

/* Archive handles: one open for writing, one open for reading. */
typedef void *zipFile;
typedef void *unzFile;

/* Append modes of com_zipOpen. */
#define QP_ZIP_CREATE 0     /* a new archive, replacing any file of that name */
#define QP_ZIP_ADD_IN_ZIP 2 /* add entries to an existing archive */

/* Broken-down date of an entry (month 0..11, full year). */
typedef struct ZipEntryDate {
    unsigned int tm_sec;
    unsigned int tm_min;
    unsigned int tm_hour;
    unsigned int tm_mday;
    unsigned int tm_mon;
    unsigned int tm_year;
} ZipEntryDate;

/* What com_unzGetCurrentFileInfo reports about the selected entry; laid out
 * as the zip library's own per-entry record. */
typedef struct ZipEntryInfo {
    unsigned long version;            /* version made by */
    unsigned long version_needed;     /* version needed to extract */
    unsigned long flag;               /* general purpose bit flag */
    unsigned long compression_method; /* 0 stored, 8 deflate */
    unsigned long dosDate;            /* DOS date and time */
    unsigned long crc;                /* CRC-32 */
    unsigned long compressed_size;
    unsigned long uncompressed_size;
    unsigned long size_filename;
    unsigned long size_file_extra;
    unsigned long size_file_comment;
    unsigned long disk_num_start;
    unsigned long internal_fa;
    unsigned long external_fa;
    ZipEntryDate tmu_date;
} ZipEntryInfo;

QP_EXTERN_C_BEGIN

/* Opens the archive for writing (mode QP_ZIP_CREATE or QP_ZIP_ADD_IN_ZIP).
 * *handle is NULL when it cannot be opened. Returns 0 either way. */
QP_ENGINE_API int com_zipOpen(const char *path, int appendMode, zipFile *handle);
/* Writes the central directory (with the comment, or none for NULL) and
 * closes the archive. 0, or negative when the archive could not be
 * finished (-102 for a NULL handle). */
QP_ENGINE_API int com_zipClose(zipFile handle, const char *globalComment);
/* Adds the whole file as one deflated entry named "<folder>/<name>" (name:
 * the given one, or the path's file name when it is empty; no folder part
 * when folder is empty), dated by the file's last-write time in local time.
 * A file that cannot be opened adds nothing; an entry that cannot be
 * started or written logs "QP Warning: Error adding file". Returns 0. */
QP_ENGINE_API int com_AddFileToZip(zipFile handle, const char *path, const char *name, const char *folder);

/* Opens the archive for reading; *handle is NULL when the file is missing or
 * not a zip archive. Returns 0 either way. */
QP_ENGINE_API int com_unzOpen(const char *path, unzFile *handle);
/* Closes an entry still open, then the archive. A NULL handle is ignored.
 * Returns 0. */
QP_ENGINE_API int com_unzClose(unzFile handle);
/* Selects the first entry. */
QP_ENGINE_API int com_unzGoToFirstFile(unzFile handle);
/* Selects the next entry; -100 after the last. */
QP_ENGINE_API int com_unzGoToNextFile(unzFile handle);
/* Fills what is asked for about the selected entry: info (or NULL), its
 * name as stored (a path the archiver chose: check it before using it as
 * one), extra field and comment, each into a buffer of the given size
 * (NULL with size 0 when not wanted); the name is NUL-terminated when it
 * fits. */
QP_ENGINE_API int com_unzGetCurrentFileInfo(unzFile handle, ZipEntryInfo *info, char *name, unsigned long nameSize,
                                            void *extraField, unsigned long extraFieldSize, char *comment,
                                            unsigned long commentSize);
/* Opens the selected entry for reading. */
QP_ENGINE_API int com_unzOpenCurrentFile(unzFile handle);
/* Reads up to size bytes of the open entry's data: the number read, 0 at
 * its end, or a negative result. */
QP_ENGINE_API int com_unzReadCurrentFile(unzFile handle, void *buffer, unsigned size);
/* Closes the open entry; -105 when it was read to its end and its CRC does
 * not match. */
QP_ENGINE_API int com_unzCloseCurrentFile(unzFile handle);
/* Opens the archive, reads every entry's information, closes it; writes no
 * file. Returns 0 in every case. */
QP_ENGINE_API int com_zipUnzip(const char *path);

QP_EXTERN_C_END

#endif
