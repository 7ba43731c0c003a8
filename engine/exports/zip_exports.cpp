// Engine exports of the zip services: thin shims over engine/utilities/zip_archive and
// minizip.
#include <unzip.h>
#include <zip.h>

#include <string>

#include "engine/exports/export_guard.h"
#include "engine/utilities/zip_archive.h"
#include "qp/com_zip.h"

using namespace qp::engine;

namespace {

// A null pointer becomes an empty string here, because building a std::string from null is
// undefined behaviour.
std::string text(const char *value) { return value ? std::string(value) : std::string(); }

// The failure result of an export that opens an archive: 0, with the
// caller's handle (when there is one) set to none.
template <typename Handle>
auto failureWithoutHandle(Handle *handle) {
    // The pointer is captured by value, since the lambda is used after this function and its
    // parameter are gone.
    return [handle] {
        if (handle)
            *handle = nullptr;
        return 0;
    };
}

} // namespace

QP_EXTERN_C int com_zipOpen(const char *path, int appendMode, zipFile *handle) {
    return runGuarded("com_zipOpen", failureWithoutHandle(handle), [&] {
        zipFile opened = path ? openZipForWriting(path, appendMode) : nullptr;
        // A caller that passes no handle could never close the archive, so it is closed again at
        // once, without a global comment.
        if (handle)
            *handle = opened;
        else if (opened)
            closeZipForWriting(opened, nullptr);
        // The result is 0 whether or not the archive opened, so a caller has to test the handle: a
        // null path gives 0 and a null handle.
        return 0;
    });
}

QP_EXTERN_C int com_zipClose(zipFile handle, const char *globalComment) {
    // Unlike opening and adding, closing passes its result code on to the caller.
    return runGuarded("com_zipClose", ZIP_INTERNALERROR, [&] { return closeZipForWriting(handle, globalComment); });
}

QP_EXTERN_C int com_AddFileToZip(zipFile handle, const char *path, const char *name, const char *folder) {
    return runGuarded("com_AddFileToZip", 0, [&] {
        // Only the handle and the path are required; a null name or folder goes on as an empty
        // string. A skipped call still answers 0.
        if (handle && path)
            addFileToZip(handle, path, text(name), text(folder));
        return 0;
    });
}

QP_EXTERN_C int com_unzOpen(const char *path, unzFile *handle) {
    return runGuarded("com_unzOpen", failureWithoutHandle(handle), [&] {
        unzFile opened = path ? openZipForReading(path) : nullptr;
        // As in com_zipOpen, an archive with nowhere to store its handle is closed rather than
        // leaked.
        if (handle)
            *handle = opened;
        else if (opened)
            unzClose(opened);
        return 0;
    });
}

QP_EXTERN_C int com_unzClose(unzFile handle) {
    return runGuarded("com_unzClose", 0, [&] {
        if (handle)
            unzClose(handle); // closes an entry still open first
        return 0;
    });
}

// The archive reading exports answer minizip's own codes; a failure inside
// is its internal error.

QP_EXTERN_C int com_unzGoToFirstFile(unzFile handle) {
    return runGuarded("com_unzGoToFirstFile", UNZ_INTERNALERROR, [&] { return unzGoToFirstFile(handle); });
}

QP_EXTERN_C int com_unzGoToNextFile(unzFile handle) {
    // After the last entry minizip answers UNZ_END_OF_LIST_OF_FILE, which ends a caller's loop and
    // is not a failure.
    return runGuarded("com_unzGoToNextFile", UNZ_INTERNALERROR, [&] { return unzGoToNextFile(handle); });
}

QP_EXTERN_C int com_unzGetCurrentFileInfo(unzFile handle, ZipEntryInfo *info, char *name, unsigned long nameSize,
                                          void *extraField, unsigned long extraFieldSize, char *comment,
                                          unsigned long commentSize) {
    return runGuarded("com_unzGetCurrentFileInfo", UNZ_INTERNALERROR, [&] {
        return readZipEntryInfo(handle, info, name, nameSize, extraField, extraFieldSize, comment, commentSize);
    });
}

QP_EXTERN_C int com_unzOpenCurrentFile(unzFile handle) {
    return runGuarded("com_unzOpenCurrentFile", UNZ_INTERNALERROR, [&] { return unzOpenCurrentFile(handle); });
}

QP_EXTERN_C int com_unzReadCurrentFile(unzFile handle, void *buffer, unsigned size) {
    // A positive result is the number of bytes read, 0 is the end of the entry and a negative one
    // an error. UNZ_INTERNALERROR is negative too, so a loop that runs while the result is above 0
    // also stops on a guarded failure.
    return runGuarded("com_unzReadCurrentFile", UNZ_INTERNALERROR,
                      [&] { return unzReadCurrentFile(handle, buffer, size); });
}

QP_EXTERN_C int com_unzCloseCurrentFile(unzFile handle) {
    // minizip reports a checksum mismatch here, as UNZ_CRCERROR, once the entry has been read to
    // its end, so this result matters even after good reads.
    return runGuarded("com_unzCloseCurrentFile", UNZ_INTERNALERROR, [&] { return unzCloseCurrentFile(handle); });
}

QP_EXTERN_C int com_zipUnzip(const char *path) {
    return runGuarded("com_zipUnzip", 0, [&] {
        if (path)
            walkZipEntries(path);
        return 0;
    });
}
