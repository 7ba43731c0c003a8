// Engine exports of the zip services: thin shims over engine/utilities/zip_archive and
// minizip.
#include <unzip.h>
#include <zip.h>

#include <string>

#include "engine/utilities/zip_archive.h"
#include "qp/com_zip.h"

using namespace qp::engine;

namespace {
std::string text(const char *value) { return value ? std::string(value) : std::string(); }
} // namespace

QP_EXTERN_C int com_zipOpen(const char *path, int appendMode, zipFile *handle) {
    try {
        zipFile opened = path ? openZipForWriting(path, appendMode) : nullptr;
        if (handle)
            *handle = opened;
        else if (opened)
            closeZipForWriting(opened, nullptr);
    } catch (...) {
        if (handle)
            *handle = nullptr;
    }
    return 0;
}

QP_EXTERN_C int com_zipClose(zipFile handle, const char *globalComment) {
    try {
        return closeZipForWriting(handle, globalComment);
    } catch (...) {
        return ZIP_INTERNALERROR;
    }
}

QP_EXTERN_C int com_AddFileToZip(zipFile handle, const char *path, const char *name, const char *folder) {
    try {
        if (handle && path)
            addFileToZip(handle, path, text(name), text(folder));
    } catch (...) {
    }
    return 0;
}

QP_EXTERN_C int com_unzOpen(const char *path, unzFile *handle) {
    try {
        unzFile opened = path ? openZipForReading(path) : nullptr;
        if (handle)
            *handle = opened;
        else if (opened)
            unzClose(opened);
    } catch (...) {
        if (handle)
            *handle = nullptr;
    }
    return 0;
}

QP_EXTERN_C int com_unzClose(unzFile handle) {
    if (handle)
        unzClose(handle); // closes an entry still open first
    return 0;
}

QP_EXTERN_C int com_unzGoToFirstFile(unzFile handle) { return unzGoToFirstFile(handle); }

QP_EXTERN_C int com_unzGoToNextFile(unzFile handle) { return unzGoToNextFile(handle); }

QP_EXTERN_C int com_unzGetCurrentFileInfo(unzFile handle, ZipEntryInfo *info, char *name, unsigned long nameSize,
                                          void *extraField, unsigned long extraFieldSize, char *comment,
                                          unsigned long commentSize) {
    return readZipEntryInfo(handle, info, name, nameSize, extraField, extraFieldSize, comment, commentSize);
}

QP_EXTERN_C int com_unzOpenCurrentFile(unzFile handle) { return unzOpenCurrentFile(handle); }

QP_EXTERN_C int com_unzReadCurrentFile(unzFile handle, void *buffer, unsigned size) {
    return unzReadCurrentFile(handle, buffer, size);
}

QP_EXTERN_C int com_unzCloseCurrentFile(unzFile handle) { return unzCloseCurrentFile(handle); }

QP_EXTERN_C int com_zipUnzip(const char *path) {
    try {
        if (path)
            walkZipEntries(path);
    } catch (...) {
    }
    return 0;
}
