// Zip archives on minizip and zlib: the engine's zip exports hand minizip's
// handles to their callers; the own logic here is adding a whole disk file
// as one entry and walking an archive's entries.
#pragma once

#include <string>
#include <string_view>

#include "qp/com_zip.h"

namespace qp::engine {

// Block size of the copy into an entry.
inline constexpr std::size_t kZipCopyBlock = 16000;

// Opens an archive for writing (QP_ZIP_CREATE or QP_ZIP_ADD_IN_ZIP); NULL
// when it cannot be opened.
zipFile openZipForWriting(const std::string &path, int appendMode);
// Writes the central directory and closes; minizip's result.
int closeZipForWriting(zipFile handle, const char *globalComment);

// The entry name of a file added to an archive: `name`, or the file name of
// `path` when it is empty, under "<folder>/" when `folder` is not empty.
std::string zipEntryName(std::string_view path, std::string_view name, std::string_view folder);
// Adds the whole file as one entry: deflate at level 6, dated by the file's
// last-write time in local time (1980-01-01 for earlier times, which a zip
// date cannot hold), attributes 0, no extra field or comment; a UTF-8 name
// with non-ASCII bytes is marked as UTF-8. A file that cannot be opened adds
// nothing and logs nothing; an entry that cannot be started or written logs
// "QP Warning: Error adding file". True when the whole file went in.
bool addFileToZip(zipFile handle, const std::string &path, std::string_view name, std::string_view folder);

// Opens an archive for reading; NULL when missing or not a zip archive.
unzFile openZipForReading(const std::string &path);
// Fills the selected entry's information into the caller's buffers.
int readZipEntryInfo(unzFile handle, ZipEntryInfo *info, char *name, unsigned long nameSize, void *extraField,
                     unsigned long extraFieldSize, char *comment, unsigned long commentSize);
// Opens the archive, reads every entry's information and closes it.
void walkZipEntries(const std::string &path);

} // namespace qp::engine
