// Zip archives on minizip and zlib.
#include "engine/utilities/zip_archive.h"

#include <unzip.h>
#include <zip.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/file_handle.h"
#include "engine/job/local_time.h"
#include "engine/log/job_log.h"
#include "engine/utilities/file_utils.h"
#include "engine/utilities/path_utils.h"
#include "platform/file_times.h"
#include "platform/filetime.h"

namespace qp::engine {

// ZipEntryInfo is handed to minizip as its own unz_file_info: the layouts
// must agree field by field.
static_assert(sizeof(ZipEntryInfo) == sizeof(unz_file_info));
static_assert(sizeof(ZipEntryDate) == sizeof(tm_unz));
// Equal sizes alone would not reveal two swapped fields of the same type, so the offsets are
// compared too. The memcpy in readZipEntryInfo relies on this agreement.
static_assert(offsetof(ZipEntryInfo, crc) == offsetof(unz_file_info, crc));
static_assert(offsetof(ZipEntryInfo, compressed_size) == offsetof(unz_file_info, compressed_size));
static_assert(offsetof(ZipEntryInfo, uncompressed_size) == offsetof(unz_file_info, uncompressed_size));
static_assert(offsetof(ZipEntryInfo, external_fa) == offsetof(unz_file_info, external_fa));
static_assert(offsetof(ZipEntryInfo, tmu_date) == offsetof(unz_file_info, tmu_date));

namespace {

constexpr int kDeflateLevel = 6;
constexpr unsigned long kUtf8NameFlag = 0x800; // general purpose bit 11
// A 32-bit size field reserves 0xFFFFFFFF as the mark that the real size is in the zip64 data, so
// that value itself already needs zip64.
constexpr std::uint64_t kZip64Threshold = 0xFFFFFFFFull;

bool hasNonAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xC3 gives 2, while a stray continuation byte
        // such as 0x80 gives 0 and is refused.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters. The length test
        // refuses a sequence cut off by the end of the text, which also keeps the loop below from
        // reading past it.
        if (length == 0 || (length == 2 && c < 0xC2) || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The file's last-write time as a zip entry's local date.
zip_fileinfo entryDate(const std::string &path) {
    zip_fileinfo info{};
    // The third value is the day of the week and the fourth the day, so this is 1 January 1980 at
    // midnight. It stays in force when the file's time cannot be read or converted.
    SYSTEMTIME local{1980, 1, 0, 1, 0, 0, 0, 0};
    if (Result<std::uint64_t> ticks = platform::fileLastWriteTicks(path)) {
        SYSTEMTIME converted{};
        // A zip date stores the year as 7 bits counted from 1980, so 2107 (1980 + 127) is the last
        // one it can hold; later years fall back to 1980 as well.
        if (platform::fileTimeToSystemTime(platform::fromTicks(toLocalTicks(*ticks)), &converted) &&
            converted.wYear >= 1980 && converted.wYear <= 2107)
            local = converted;
    }
    info.tmz_date.tm_sec = local.wSecond;
    info.tmz_date.tm_min = local.wMinute;
    info.tmz_date.tm_hour = local.wHour;
    info.tmz_date.tm_mday = local.wDay;
    // minizip counts months from 0 and SYSTEMTIME from 1, so March goes from 3 to 2. The year is
    // handed over in full.
    info.tmz_date.tm_mon = local.wMonth - 1u;
    info.tmz_date.tm_year = local.wYear;
    return info;
}

} // namespace

zipFile openZipForWriting(const std::string &path, int appendMode) { return zipOpen64(path.c_str(), appendMode); }

int closeZipForWriting(zipFile handle, const char *globalComment) { return zipClose(handle, globalComment); }

std::string zipEntryName(std::string_view path, std::string_view name, std::string_view folder) {
    std::string stored = name.empty() ? fileNamePart(path) : std::string(name);
    if (folder.empty())
        return stored;
    // The slash is always added, so the folder must come without one at its end: "docs" and
    // "a.txt" give "docs/a.txt".
    return std::string(folder) + "/" + stored;
}

bool addFileToZip(zipFile handle, const std::string &path, std::string_view name, std::string_view folder) {
    const std::string entry = zipEntryName(path, name, folder);
    zip_fileinfo info = entryDate(path);
    if (!fileReadable(path))
        return false; // a missing file is passed over: callers add optional files this way
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    Result<std::uint64_t> size = fileSize(path);
    // minizip must know this when the entry is started, before any data is seen, hence the size
    // query up front. When the size cannot be read, the entry is started without zip64.
    const int zip64 = size && *size >= kZip64Threshold ? 1 : 0;
    // A name with bytes above 0x7F that are not valid UTF-8, such as a Latin-1 one, stays
    // unmarked, so that readers are not told to decode it as UTF-8.
    const unsigned long flags = hasNonAscii(entry) && isValidUtf8(entry) ? kUtf8NameFlag : 0;
    // The negative window size selects raw deflate without a zlib header, the form zip entries
    // use. The null password means no encryption.
    if (zipOpenNewFileInZip4_64(handle, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                kDeflateLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags,
                                zip64) != ZIP_OK) {
        logLine("QP Warning: Error adding file");
        return false;
    }
    std::vector<char> block(kZipCopyBlock);
    bool failed = false;
    for (;;) {
        std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
        if (n > 0 && zipWriteInFileInZip(handle, block.data(), static_cast<unsigned>(n)) != ZIP_OK) {
            failed = true;
            break;
        }
        // A short read means end of file or a read error, and only ferror tells them apart. A file
        // of exactly 32000 bytes takes a third read that returns 0, for which no write is made.
        if (n < block.size()) {
            failed = std::ferror(file.get()) != 0;
            break;
        }
    }
    // The close stands first in the condition so that it runs even after a failed copy; with the
    // operands swapped, a failure would leave the entry open in the archive handle.
    if (zipCloseFileInZip(handle) != ZIP_OK || failed) {
        logLine("QP Warning: Error adding file");
        return false;
    }
    return true;
}

unzFile openZipForReading(const std::string &path) { return unzOpen64(path.c_str()); }

int readZipEntryInfo(unzFile handle, ZipEntryInfo *info, char *name, unsigned long nameSize, void *extraField,
                     unsigned long extraFieldSize, char *comment, unsigned long commentSize) {
    // minizip writes the entry's fields whether or not the caller wants
    // them: they go to a local copy, and to `info` only when one is given.
    unz_file_info entry{};
    const int result =
        unzGetCurrentFileInfo(handle, &entry, name, nameSize, extraField, extraFieldSize, comment, commentSize);
    // The copy is made whatever the result, so a caller must check the returned code before using
    // the fields.
    if (info)
        std::memcpy(info, &entry, sizeof entry);
    return result;
}

void walkZipEntries(const std::string &path) {
    unzFile handle = openZipForReading(path);
    if (!handle)
        return;
    // Name and information are overwritten for each entry and then dropped; the walk serves only
    // to have minizip read every entry's record.
    char name[256];
    int result = unzGoToFirstFile(handle);
    while (result == UNZ_OK) {
        unz_file_info info;
        if (unzGetCurrentFileInfo(handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        // After the last entry this returns a code other than UNZ_OK, which ends the loop. Both
        // that end and the break above reach the close below.
        result = unzGoToNextFile(handle);
    }
    unzClose(handle);
}

} // namespace qp::engine
