// Engine exports of the file, path, string and language-file services: thin
// shims over engine/utilities/time_utils, file_utils, path_utils, unique_names,
// string_utils, address_list, csv_reader and language_file.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "engine/translation/address_list.h"
#include "engine/utilities/csv_reader.h"
#include "engine/utilities/file_utils.h"
#include "engine/utilities/language_file.h"
#include "engine/utilities/path_utils.h"
#include "engine/utilities/string_utils.h"
#include "engine/utilities/time_utils.h"
#include "engine/utilities/unique_names.h"
#include "platform/filetime.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"

using namespace qp::engine;

namespace {

// Gives C callers helpers for dates, files, paths, strings, CSV lines and the language file:
// arguments become views or strings, a service computes a value, and the value is copied back.
// Many edits happen in the caller's own buffer through writeBack, while others copy with a fixed
// size that the caller's buffer must really have. Result conventions differ between exports, so
// check each one: com_FileExists answers 1 for yes, whereas com_GetFileSize answers 1 for failure.
std::string_view view(const char *text) { return text ? std::string_view(text) : std::string_view(); }
// Owned counterpart of view, for the copy exports, which keep both paths for their failure
// messages.
std::string text(const char *value) { return value ? std::string(value) : std::string(); }

// Writes a result that is never longer than the text it replaces (or that
// the caller's buffer is documented to hold) back into the caller's buffer.
void writeBack(char *buffer, std::string_view result) {
    // The size comes from the result, not from the buffer: "abc" writes 4 bytes with the
    // terminator. Before routing another service through here, make sure its result cannot outgrow
    // the caller's buffer.
    if (buffer)
        qp::copyToBuffer(buffer, result.size() + 1, result);
}

} // namespace

// ---- Time and dates ----

QP_EXTERN_C int com_Create_FileTime(int month, int day, int year, int hour, int minute, int second,
                                    FILETIME *fileTime) {
    return runGuarded("com_Create_FileTime", 0, [&] {
        // Values that form no date leave fileTime as it was, and the answer is 0 either way.
        if (auto built = fileTimeFromCalendar(month, day, year, hour, minute, second); built && fileTime)
            *fileTime = *built;
        return 0;
    });
}

QP_EXTERN_C int com_FormatFILETIME(FILETIME fileTime, char *buffer) {
    return runGuarded("com_FormatFILETIME", 0, [&] {
        if (!buffer)
            return 0;
        // The buffer is read before it is written, so it must hold terminated text on entry.
        // Comparing 8 characters covers the seven letters and the terminator: "SpellIt" selects
        // the spelled style, "SpellItNow" falls back to the locale's style.
        FileTimeStyle style = std::strncmp(buffer, "SpellIt", 8) == 0
                                  ? FileTimeStyle::Spelled
                                  : fileTimeStyleForLocale(currentJob().globals.locale);
        // The caller must provide 32 bytes, whatever the buffer held on entry.
        qp::copyToBuffer(buffer, 32, formatFileTime(fileTime, style));
        return 0;
    });
}

QP_EXTERN_C int com_SetFileDate(const char *path, int month, int day, int year, int hour, int minute, int second) {
    return runGuarded("com_SetFileDate", 0, [&] {
        auto date = fileTimeFromCalendar(month, day, year, hour, minute, second);
        if (path && date)
            (void)setFileDate(path, qp::platform::toTicks(*date)); // a file that cannot be written is left alone
        return 0;
    });
}

QP_EXTERN_C int com_SetTime(const SYSTEMTIME *time) {
    return runGuarded("com_SetTime", EINVAL, [&] {
        // Here 0 means the clock was set and anything else is an error code, so a missing time
        // must not answer 0.
        if (!time)
            return EINVAL;
        qp::Status status = setMachineClock(*time);
        if (status.ok())
            return 0;
        logFormat("QP Warning: unable to set the system time: %s", status.message().c_str());
        // A failed status may carry the code 0, which the caller would read as success; EINVAL
        // takes its place.
        return status.code() != 0 ? status.code() : EINVAL;
    });
}

// ---- Files ----

QP_EXTERN_C int com_FileExists(const char *path) {
    return runGuarded("com_FileExists", 0, [&] { return path && fileReadable(path) ? 1 : 0; });
}

QP_EXTERN_C int com_GetFileSize(const char *path, int *size) {
    return runGuarded("com_GetFileSize", 1, [&] {
        // Set first, so each failure path below leaves a size of 0.
        if (size)
            *size = 0;
        // A path of 1023 characters is accepted and one of 1024 is refused, with the same result
        // as an unreadable size.
        if (!path || std::strlen(path) > 1023)
            return 1;
        qp::Result<std::uint64_t> bytes = fileSize(path);
        if (!bytes)
            return 1;
        // The upper half is dropped without a sign in the result: a 5 GiB file is reported as
        // 1073741824 with the answer 0.
        if (size)
            *size = static_cast<int>(static_cast<std::uint32_t>(*bytes)); // the low 32 bits
        return 0;
    });
}

QP_EXTERN_C long com_fcopy(const char *source, const char *destination) {
    // The return type is spelled out because the branches return both long and int, which a lambda
    // cannot deduce to one type.
    return runGuarded("com_fcopy", -2L, [&]() -> long {
        std::string from = text(source), to = text(destination);
        CopyResult copy = copyFile(from, to, CreateMode::Replace, 16384);
        switch (copy.failure) {
        // The byte count is the success answer, so 0 means an empty file was copied. Failures are
        // negative: -1 if the source could not be opened, -2 for the rest.
        case CopyResult::None: return static_cast<long>(copy.bytes);
        case CopyResult::OpenSource:
            logFormat("QP Info: unable to open input file: %s, error=%d", from.c_str(), copy.error);
            return -1;
        case CopyResult::OpenDestination:
            logFormat("QP Info: unable to open output file: %s (input %s), error=%d", to.c_str(), from.c_str(),
                      copy.error);
            return -2;
        case CopyResult::Read:
        case CopyResult::Write:
            logFormat("QP Info: unable to copy to output file: %s (input %s), error=%d", to.c_str(), from.c_str(),
                      copy.error);
            return -2;
        }
        // Catches a failure value outside the listed cases, so it still reads as a failed copy.
        return -2;
    });
}

QP_EXTERN_C int com_Unifcopy(const char *source, const char *destination) {
    return runGuarded("com_Unifcopy", -2, [&] {
        std::string from = text(source), to = text(destination);
        CopyResult copy = copyFile(from, to, CreateMode::Replace, 2000);
        // Success is 0 here, not a byte count as in com_fcopy, and a source that cannot be opened
        // also gives -2.
        if (copy.ok())
            return 0;
        logBlockCopyFailure(copy, from, to);
        return -2;
    });
}

QP_EXTERN_C int com_mkdir(const char *path) {
    return runGuarded("com_mkdir", -1, [&] { return makeFolders(view(path)); });
}

QP_EXTERN_C int com_ValidateOutputDir(const char *path, int directoryFlag) {
    return runGuarded("com_ValidateOutputDir", 0,
                      [&] { return outputFolderUsable(view(path), directoryFlag != 0) ? 1 : 0; });
}

QP_EXTERN_C int com_Find_String(const char *path, const char *text, char *context, int caseFlag) {
    return runGuarded("com_Find_String", 0, [&] {
        if (!path || !text)
            return 0;
        std::optional<std::string> found = findTextInFile(path, text, caseFlag != 0);
        // A miss leaves the context buffer as it was.
        if (!found)
            return 0;
        qp::copyToBuffer(context, QP_FIND_CONTEXT_BUFFER, *found);
        return 1;
    });
}

// ---- Paths and file names ----

QP_EXTERN_C int com_AppendSlash(char *path) {
    return runGuarded("com_AppendSlash", 0, [&] {
        if (path) {
            // Built separately because the path can grow: 5 characters may become 6, which takes 7
            // bytes with the terminator.
            std::string result = appendSlash(path);
            qp::copyToBuffer(path, result.size() + 1, result); // the caller's buffer holds one more byte
        }
        return 0;
    });
}

QP_EXTERN_C int com_StripExtension(char *path) {
    return runGuarded("com_StripExtension", 0, [&] {
        writeBack(path, stripExtension(view(path)));
        return 0;
    });
}

QP_EXTERN_C int com_ExtractFileParts(const char *path, char *base, char *extension) {
    return runGuarded("com_ExtractFileParts", 0, [&] {
        FileParts parts = splitFileParts(view(path));
        // Either output may be null, as writeBack then does nothing.
        writeBack(base, parts.base);
        writeBack(extension, parts.extension);
        return 0;
    });
}

QP_EXTERN_C int com_ExtractFileExt(const char *path, char *extension) {
    return runGuarded("com_ExtractFileExt", 0, [&] {
        std::optional<std::string> found = fileTypeExtension(view(path));
        // Written even when no extension is found, so the caller sees an empty text and not a
        // leftover. The buffer must hold 251 bytes.
        qp::copyToBuffer(extension, 251, found.value_or(""));
        return found ? 1 : 0;
    });
}

QP_EXTERN_C int com_ExtractFileName(const char *path, char *name) {
    // The guarded failure answer equals the normal one, so the result does not tell whether the
    // name was written.
    return runGuarded("com_ExtractFileName", 1, [&] {
        writeBack(name, fileNamePart(view(path)));
        return 1;
    });
}

QP_EXTERN_C int com_ExtractFileDir(const char *path, char *directory) {
    return runGuarded("com_ExtractFileDir", 1, [&] {
        writeBack(directory, directoryPart(view(path)));
        return 1;
    });
}

QP_EXTERN_C int com_ConvertUNC(char *path) {
    return runGuarded("com_ConvertUNC", 0, [&] {
        // 319 characters and a terminator fill the 320 bytes used for the copy below; a longer
        // path is refused before any conversion.
        if (!path || std::strlen(path) > 319)
            return 0;
        std::optional<std::string> converted = convertRemotePath(path);
        // Without a conversion the path stays as it was, and 0 tells the caller so.
        if (!converted)
            return 0;
        qp::copyToBuffer(path, 320, *converted);
        return 1;
    });
}

QP_EXTERN_C int com_ExpandEnv(char *text) {
    return runGuarded("com_ExpandEnv", 0, [&] {
        // Expanding variables can lengthen the text, so writeBack does not fit here; the buffer
        // must hold 512 bytes however short the input is.
        if (text)
            qp::copyToBuffer(text, 512, expandEnvironment(text));
        return 0;
    });
}

QP_EXTERN_C int com_MakeValidDosName(char *name, int slashFlag) {
    return runGuarded("com_MakeValidDosName", 0, [&] {
        writeBack(name, cleanFileName(view(name), slashFlag != 0));
        return 0;
    });
}

QP_EXTERN_C int com_Remove_BadChars(char *text) {
    return runGuarded("com_Remove_BadChars", 0, [&] {
        writeBack(text, removeBadChars(view(text)));
        return 0;
    });
}

QP_EXTERN_C int com_Make_Unique_Fname(const char *directory, char *path, char *name, const char *suffix) {
    return runGuarded("com_Make_Unique_Fname", 1, [&] {
        // Path and name are handed back whether or not the name is free. The result 0 means free,
        // and 1 warns the caller that it is not.
        TimeName made = makeTimeName(view(directory), view(suffix));
        qp::copyToBuffer(path, QP_PATH_BUFFER, made.path);
        qp::copyToBuffer(name, QP_PATH_BUFFER, made.name);
        return made.free ? 0 : 1;
    });
}

QP_EXTERN_C int com_UniqueFname(MessageRecord *record, const char *folder, const char *extension, char *path) {
    return runGuarded("com_UniqueFname", 1, [&] {
        // Without a record the name is built from these default fields, so a null record is not an
        // error in itself.
        ItemNameFields item;
        if (record) {
            const ItemFields &fields = record->Fields;
            item.subject = qp::record::text(fields.Subject);
            item.uid = qp::record::text(fields.UID);
            item.senderName = qp::record::text(fields.SenderName);
            item.messageDateTicks = qp::record::ticks(fields.MessageDate);
        }
        const EngineSwitches &options = currentJob().switches;
        // Filled by position from the job's switches, so the same item can get another name in a
        // job with other settings.
        ItemNameRules rules{options.d205, options.uniqueNameChoice, options.uniqueNameParts};
        std::optional<std::string> made = uniqueItemPath(item, rules, view(folder), view(extension));
        // Emptied when no path could be made, so an earlier path in the buffer cannot be mistaken
        // for a new one.
        qp::copyToBuffer(path, QP_PATH_BUFFER, made.value_or(""));
        return made ? 0 : 1;
    });
}

QP_EXTERN_C int com_Smart_Rename(const char *partName, const char *folder, const char *newFolder, const char *shortName,
                                 char *outPath) {
    return runGuarded("com_Smart_Rename", 0, [&] {
        MovedPart moved = movePartFile(view(partName), view(folder), view(newFolder), view(shortName));
        // The path is written even if nothing was moved, so the result must be checked as well.
        qp::copyToBuffer(outPath, QP_PATH_BUFFER, moved.path);
        return moved.moved ? 1 : 0;
    });
}

// ---- Strings ----

QP_EXTERN_C int com_ltrim(char *text) {
    return runGuarded("com_ltrim", 0, [&] {
        writeBack(text, trimLeft(view(text)));
        return 0;
    });
}

QP_EXTERN_C int com_rtrim(char *text) {
    return runGuarded("com_rtrim", 0, [&] {
        writeBack(text, trimRight(view(text)));
        return 0;
    });
}

// Handles leading blanks only; com_rmspaces removes blanks throughout the text, and
// com_deldupspaces collapses runs of them.
QP_EXTERN_C int com_delspaces(char *text) {
    return runGuarded("com_delspaces", 0, [&] {
        writeBack(text, removeLeadingBlanks(view(text)));
        return 0;
    });
}

QP_EXTERN_C int com_rmspaces(char *text) {
    return runGuarded("com_rmspaces", 0, [&] {
        writeBack(text, removeBlanks(view(text)));
        return 0;
    });
}

QP_EXTERN_C int com_deldupspaces(char *text) {
    return runGuarded("com_deldupspaces", 0, [&] {
        writeBack(text, collapseBlanks(view(text)));
        return 0;
    });
}

// Does the same edit as com_LineTerminate, and differs from it only in answering 1 where that one
// answers 0.
QP_EXTERN_C int com_StripCR(char *text) {
    return runGuarded("com_StripCR", 1, [&] {
        writeBack(text, stripLineEnd(view(text)));
        return 1;
    });
}

QP_EXTERN_C int com_LineTerminate(char *text) {
    return runGuarded("com_LineTerminate", 0, [&] {
        writeBack(text, stripLineEnd(view(text)));
        return 0;
    });
}

QP_EXTERN_C int com_Normalize(char *text) {
    return runGuarded("com_Normalize", 0, [&] {
        // With d5 set, the text is left untouched and the answer is still 0.
        if (!currentJob().switches.d5)
            writeBack(text, normalizeCase(view(text)));
        return 0;
    });
}

QP_EXTERN_C int com_strcat(char *destination, const char *source) {
    return runGuarded("com_strcat", 0, [&] {
        if (destination && source) {
            // The caller guarantees room for both texts.
            std::size_t length = std::strlen(destination), added = std::strlen(source);
            // The extra byte carries the terminator: appending "cd" to "ab" moves 3 bytes to
            // offset 2. Because both lengths are measured first and memmove allows overlap, a text
            // can even be appended to itself.
            std::memmove(destination + length, source, added + 1);
        }
        return 0;
    });
}

QP_EXTERN_C int com_strlen(const char *text) {
    return runGuarded("com_strlen", 0, [&] { return text ? static_cast<int>(std::strlen(text)) : 0; });
}

QP_EXTERN_C int com_strncpy(char *destination, const char *source, int maximum) {
    return runGuarded("com_strncpy", 0, [&] {
        // maximum counts characters and the terminator comes on top, so 10 needs an 11-byte
        // buffer. Zero or a negative value stands for 256 and needs 257 bytes.
        std::size_t limit = maximum > 0 ? static_cast<std::size_t>(maximum) : 256;
        qp::copyToBuffer(destination, limit + 1, view(source));
        return 0;
    });
}

QP_EXTERN_C int com_strsub(char *text, const char *pattern, const char *replacement) {
    return runGuarded("com_strsub", 0, [&] {
        if (!text)
            return 0;
        std::string result(text);
        // Without a match the text is not rewritten. With one, only the first occurrence is
        // replaced, and the copy below relies on a buffer of 2048 bytes.
        if (!replaceFirst(result, view(pattern), view(replacement)))
            return 0;
        qp::copyToBuffer(text, 2048, result);
        return 1;
    });
}

// Takes the replacement first and the text last, the reverse of com_strsub. It replaces every
// match without regard to case, and its result does not tell whether there was one.
QP_EXTERN_C int com_SubStr(const char *replacement, const char *pattern, char *text) {
    return runGuarded("com_SubStr", 0, [&] {
        if (text) {
            std::string result = replaceAllNoCase(text, view(pattern), view(replacement));
            qp::copyToBuffer(text, result.size() + 1, result); // the caller's buffer holds the result
        }
        return 0;
    });
}

QP_EXTERN_C char *strstri(const char *text, const char *pattern, const char *mode) {
    return runGuarded("strstri", static_cast<char *>(nullptr), [&]() -> char * {
        if (!text || !pattern)
            return nullptr;
        // Only the presence of mode counts: any non-null pointer, even to an empty string, passes
        // true.
        std::size_t at = findText(text, pattern, mode != nullptr);
        // The answer points into the caller's own text, so it must not be freed and lives only as
        // long as that text.
        return at == std::string_view::npos ? nullptr : const_cast<char *>(text + at);
    });
}

// A failed search reads as "not found".
QP_EXTERN_C int com_SearchBuf(const char *buffer, const char *pattern, int length, int caseFlag) {
    return runGuarded("com_SearchBuf", -1, [&] {
        // A negative length is refused here because the conversion to size_t below would turn it
        // into a huge one.
        if (!buffer || !pattern || length < 0)
            return -1;
        // The explicit length means the buffer needs no terminator and may contain zero bytes. A
        // match at the very start gives 0, which is why a miss has to be -1.
        std::size_t at = findText(std::string_view(buffer, static_cast<std::size_t>(length)), pattern, caseFlag != 0);
        return at == std::string_view::npos ? -1 : static_cast<int>(at);
    });
}

QP_EXTERN_C int com_DeSlash(char *text) {
    return runGuarded("com_DeSlash", 0, [&] {
        writeBack(text, resolveBackslashes(view(text)));
        return 0;
    });
}

QP_EXTERN_C int com_Remove_Quotes(char *text) {
    return runGuarded("com_Remove_Quotes", 0, [&] {
        writeBack(text, removeQuotes(view(text)));
        return 0;
    });
}

QP_EXTERN_C int com_Add_Quotes(char *text) {
    return runGuarded("com_Add_Quotes", 0, [&] {
        // Doubling quotes can lengthen the text, so a fixed size of 16384 bytes is required in
        // place of writeBack.
        if (text)
            qp::copyToBuffer(text, 16384, doubleQuotes(text));
        return 0;
    });
}

QP_EXTERN_C int com_Extract_Adr(char **cursor, char *address) {
    return runGuarded("com_Extract_Adr", 0, [&] {
        if (!cursor || !*cursor) {
            // A missing list still clears the address, so a loop does not see the previous one
            // again.
            qp::copyToBuffer(address, QP_ADDRESS_BUFFER, "");
            return 0;
        }
        std::string_view list(*cursor);
        // Counts from the current cursor, not from the start of the whole list. If the call moves
        // it to 8, the caller's cursor advances 8 characters and the next call continues there.
        std::size_t position = 0;
        ListAddress taken = takeListAddress(list, position);
        qp::copyToBuffer(address, QP_ADDRESS_BUFFER, taken.address);
        *cursor += position;
        // The result speaks of what follows, not of this address: the last address can arrive
        // together with 0, so callers should use it before testing the result.
        return taken.more ? 1 : 0;
    });
}

QP_EXTERN_C int com_Parse_CSV_Line(const char *line, char *field, int *position) {
    return runGuarded("com_Parse_CSV_Line", 1, [&] {
        // A negative position would become a huge offset in the conversion below.
        if (!line || !position || *position < 0)
            return 1;
        std::string_view text(line);
        std::size_t at = static_cast<std::size_t>(*position);
        // Moves at past the field it read. The caller starts with 0 in position and passes the
        // same variable again for the next field.
        std::optional<std::string> read = readCsvField(text, at);
        // With nothing read, field and position both stay as they were, and 1 ends the caller's
        // loop.
        if (!read)
            return 1;
        writeBack(field, *read);
        *position = static_cast<int>(at);
        return 0;
    });
}

// ---- Language file ----

QP_EXTERN_C int com_LoadLanguage(const char *key, char *text, int size) {
    return runGuarded("com_LoadLanguage", 0, [&] {
        // The size must be positive before it is converted: -1 would otherwise become an enormous
        // limit.
        if (!key || !text || size <= 0)
            return 0;
        std::optional<std::string> entry =
            loadLanguageText(languageFilePath(currentJob().globals.systemDir), key, static_cast<std::size_t>(size));
        // A key without an entry leaves the caller's text in place, so a default can be put there
        // beforehand; the result is 0 in both cases.
        if (entry)
            qp::copyToBuffer(text, static_cast<std::size_t>(size), *entry);
        return 0;
    });
}
