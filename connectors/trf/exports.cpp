// The entry points of the Transport File connector (qptrf.so): thin shims
// over the session, the writer and the cipher. Each catches everything, so
// no exception leaves the library, and answers with its failure result.
#include <zlib.h>

#include <span>
#include <string>

#include "base/text_buffer.h"
#include "connectors/kit/entry_point.h"
#include "connectors/trf/reader.h"
#include "connectors/trf/search_report.h"
#include "connectors/trf/session.h"
#include "connectors/trf/viewer_lists.h"
#include "connectors/trf/viewer_render.h"
#include "connectors/trf/viewer_search.h"
#include "connectors/trf/viewer_shell.h"
#include "connectors/trf/writer.h"
#include "qp/codes.h"
#include "qp/com_log.h"
#include "qp/connector.h"
#include "qp/qptrf.h"

using namespace qp::trf;
using qp::connector::entryPoint;

namespace {

// The plain work area of a sealed block and the sealing area's extra room.
constexpr std::size_t WorkAreaSize = BlockPlainLimit;
// CompCrypt gets a bare pointer and hands the sealer a span of this size, so its caller must
// supply a destination at least this long.
constexpr std::size_t SealingAreaSize = WorkAreaSize + CipherBlockSize;

// Every entry point runs in the kit's guard under this name.
constexpr const char *kConnector = "Transport File connector";

// The work folder text with its final "/".
std::string workFolder(const char *workDir) {
    // A null or empty folder stays empty, because adding "/" would turn it into the root
    // directory. "/tmp/w" becomes "/tmp/w/", while "/tmp/w/" is left alone.
    std::string folder = workDir ? workDir : "";
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

// ---- Session ----

QP_EXTERN_C int Logon(char *, char *password, char *database, char *misc, char *, char *, char *, char *, int *, char *,
                      char *logonInfo, int, int param, int reader, int adrType, char *, StatusCallback callback) {
    // Of the long fixed parameter list only the named arguments are used. An exception is answered
    // with LogonBadDatabase, so the caller sees a failed logon. The braces fill the request by
    // position, so their order matters.
    return entryPoint(kConnector, LogonBadDatabase, [&] {
        return logon(session(), {password, database, misc, logonInfo, param, reader, adrType, callback});
    });
}

QP_EXTERN_C int Logoff(int) {
    return entryPoint(kConnector, 0, [] { return logoff(session()); });
}

// Answers 0 without looking at its arguments or the session.
QP_EXTERN_C int TestFile(char *, char *) { return 0; }

QP_EXTERN_C int GetLogonParameters(int, int, char *, char *userLabel, char *passwordLabel, char *databaseLabel,
                                   char *miscLabel, char *checkLabel, char *, char *, char *defaultDatabase, char *,
                                   char *browseFilter, int *, char *switchList) {
    return entryPoint(kConnector, 1, [&] {
        return getLogonParameters(session(), {userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel,
                                              defaultDatabase, browseFilter, switchList});
    });
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int) {
    return entryPoint(kConnector, 0, [&] { return initRead(session(), record); });
}

// Nothing is released here; the session stays as it is until Logoff.
QP_EXTERN_C int CloseRead(int) { return 0; }

// ---- Reading ----

QP_EXTERN_C int GetFolderNames(char *, FolderNameCallback callback) {
    return entryPoint(kConnector, 0, [&] { return getFolderNames(session(), callback); });
}

QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    return entryPoint(kConnector, 1, [&] { return getTrueFolder(session(), folderNumber, path); });
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int filter1, int filter2, int maxAttachSize, int, int, char *workDir,
                              int *itemsOut, int *attachmentsOut, StatusCallback statusCallback) {
    // Cleared before the guarded call, so that a conversion ended by an exception leaves zeros and
    // not the caller's old values. Either pointer may be null when the caller wants no count.
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    // The result is 0 whether the conversion returns or throws; what was converted is reported
    // through the two counts.
    return entryPoint(kConnector, 0, [&] {
        ReadRun run{{record, writeMsg, writeText, filterText, maxAttachSize, statusCallback},
                    filter1,
                    filter2,
                    workFolder(workDir)};
        ReadOutcome outcome = convertFolder(session(), run, folderNumber);
        if (itemsOut)
            *itemsOut = outcome.itemsOut;
        if (attachmentsOut)
            *attachmentsOut = outcome.attachmentsOut;
        return 0;
    });
}

QP_EXTERN_C int GetTFMessage(MessageRecord *record, unsigned int offset, char *workDir) {
    return entryPoint(kConnector, 0, [&] { return getTFMessage(session(), record, offset, workFolder(workDir)); });
}

// ---- Writing ----

QP_EXTERN_C int InitWrite(MessageRecord *, char *folderName, int, int folderType) {
    // Opens the folder in the shared session that WriteMsg then stores into and CloseWrite closes.
    // A null name is passed on as an empty one, and an exception gives 1.
    return entryPoint(kConnector, 1, [&] { return openFolder(session(), folderName ? folderName : "", folderType); });
}

QP_EXTERN_C int WriteMsg(MessageRecord *record, char *, char *workDir, int) {
    // An exception is answered with WriteMsgStopFolder rather than a plain error number, which is
    // the value WriteAddr uses too.
    return entryPoint(kConnector, WriteMsgStopFolder, [&] { return storeItem(session(), record, workDir); });
}

QP_EXTERN_C int CloseWrite(int) {
    return entryPoint(kConnector, 0, [] { return closeWrittenFolder(session()); });
}

// Contacts, calendars and tasks differ from InitWrite only in taking the folder name from the
// session and in a fixed folder type. All four go through openFolder on the same session, so the
// matching close calls can share CloseWrite.
QP_EXTERN_C int InitConvertAddr(int) {
    return entryPoint(kConnector, 1, [] { return openFolder(session(), session().contactFolderName, FolderContacts); });
}
QP_EXTERN_C int InitConvertCals(int) {
    return entryPoint(kConnector, 1,
                      [] { return openFolder(session(), session().calendarFolderName, FolderCalendar); });
}
QP_EXTERN_C int InitConvertTasks(int) {
    return entryPoint(kConnector, 1, [] { return openFolder(session(), session().taskFolderName, FolderTasks); });
}
QP_EXTERN_C int WriteAddr(MessageRecord *record, char *, char *workDir) {
    return entryPoint(kConnector, WriteMsgStopFolder, [&] { return storeItem(session(), record, workDir); });
}
// WriteAddr already runs in the guard, so this needs none of its own. The null stands for an
// argument WriteAddr ignores.
QP_EXTERN_C int WriteCals(MessageRecord *record, char *, char *workDir) { return WriteAddr(record, nullptr, workDir); }
QP_EXTERN_C int WriteTasks(MessageRecord *record, char *, char *workDir) { return WriteAddr(record, nullptr, workDir); }
// CloseWrite ignores its argument, so the 0 carries no meaning.
QP_EXTERN_C int CloseConvertAddr(void) { return CloseWrite(0); }
QP_EXTERN_C int CloseConvertCals(void) { return CloseWrite(0); }
QP_EXTERN_C int CloseConvertTasks(void) { return CloseWrite(0); }

QP_EXTERN_C int CreateTRF(char *path, char *password) {
    // -2 is the answer to an exception; otherwise the result of createTransportFile is passed on
    // unchanged.
    return entryPoint(kConnector, -2,
                      [&] { return createTransportFile(session(), path ? path : "", password ? password : ""); });
}

// ---- Cipher ----

QP_EXTERN_C int InitTwofish(char *password) {
    // Works on the session whose cipher the four calls below use, so it belongs before them. A
    // failed derivation is logged and gives -1, as an exception does, though the latter skips this
    // log line. The key check itself is not handed out.
    return entryPoint(kConnector, -1, [&] {
        auto check = makeFileKey(session(), password ? password : "");
        if (!check) {
            com_Log("QP Error: %s", check.message().c_str());
            return -1;
        }
        return 0;
    });
}

QP_EXTERN_C int EncryptBlock(unsigned char *buffer, int length) {
    return entryPoint(kConnector, 0, [&] {
        // The sign is tested before the cast, since -1 would become an enormous size. A null
        // buffer or a length of 0 or less changes nothing, and the result is 0 in every case.
        if (buffer && length > 0)
            session().cipher.encrypt(std::span(buffer, static_cast<std::size_t>(length)));
        return 0;
    });
}

QP_EXTERN_C int DecryptBlock(unsigned char *buffer, int length) {
    return entryPoint(kConnector, 0, [&] {
        // The same conditions as in EncryptBlock; the bytes are changed in place.
        if (buffer && length > 0)
            session().cipher.decrypt(std::span(buffer, static_cast<std::size_t>(length)));
        return 0;
    });
}

QP_EXTERN_C int CompCrypt(unsigned char *source, unsigned char *destination, int sourceLength, int *compressedLength,
                          int *storedLength) {
    return entryPoint(kConnector, Z_STREAM_ERROR, [&] {
        // Both lengths are cleared before the arguments are checked, so a refused call or an
        // exception leaves 0 in whichever of them was given.
        if (compressedLength)
            *compressedLength = 0;
        if (storedLength)
            *storedLength = 0;
        // A null source is accepted only with length 0, which seals an empty block. Negative
        // lengths are refused here because the cast below would make them huge.
        if (!destination || !compressedLength || !storedLength || sourceLength < 0 || (!source && sourceLength > 0))
            return Z_STREAM_ERROR;
        SealedLengths lengths;
        std::span<const std::uint8_t> plain(source, static_cast<std::size_t>(sourceLength));
        // The lengths are copied out whatever the result is, so the caller must look at the result
        // before using them.
        int result = session().sealer.seal(session().cipher, plain, std::span(destination, SealingAreaSize), lengths);
        *compressedLength = static_cast<int>(lengths.compressed);
        *storedLength = static_cast<int>(lengths.stored);
        return result;
    });
}

QP_EXTERN_C int UnCompCrypt(unsigned char *stored, unsigned char *destination, int compressedLength, int *plainLength,
                            int storedLength) {
    return entryPoint(kConnector, Z_STREAM_ERROR, [&] {
        if (plainLength)
            *plainLength = 0;
        // Unlike in CompCrypt, a null `stored` is refused even when its length is 0.
        if (!stored || !destination || !plainLength || compressedLength < 0 || storedLength < 0)
            return Z_STREAM_ERROR;
        std::size_t length = 0;
        // Needs both lengths CompCrypt gave: the stored one bounds the input, the compressed one
        // is passed beside it. The destination must have room for WorkAreaSize bytes, whatever
        // length is expected, since the span claims that much.
        int result = session().sealer.open(session().cipher, std::span(stored, static_cast<std::size_t>(storedLength)),
                                           static_cast<std::size_t>(compressedLength),
                                           std::span(destination, WorkAreaSize), length);
        *plainLength = static_cast<int>(length);
        return result;
    });
}

// ---- The outside viewer ----

static_assert(QP_TRF_ROW_TEXT_SIZE == RowTextBufferSize && QP_TRF_DATE_TEXT_SIZE == DateTextBufferSize &&
                  QP_TRF_SIZE_TEXT_SIZE == SizeTextBufferSize && QP_TRF_SUBJECT_TEXT_SIZE == SubjectTextBufferSize,
              "the viewer's buffer sizes are those the library writes");

QP_EXTERN_C int GetFolderMsgList(int folderIndex) {
    return entryPoint(kConnector, 0, [&] { return getFolderMsgList(session(), folderIndex); });
}

QP_EXTERN_C int FetchItemData(int row, char *party, char *title, char *date, char *size, int *attachments,
                              int listSelector) {
    return entryPoint(kConnector, 0, [&] {
        // The braces fill the row's buffers by position, so their order must stay that of the
        // struct's fields.
        return fetchItemData(session(), row, {party, title, date, size, attachments}, listSelector);
    });
}

QP_EXTERN_C int SortItems(int sortKey, int listSelector) {
    return entryPoint(kConnector, 0, [&] { return sortItems(session(), sortKey, listSelector); });
}

QP_EXTERN_C int SearchMessages(char *text, int mode, int scope, int caseSensitive, int, QpSearchProgress progress) {
    return entryPoint(kConnector, 0, [&] {
        // Any nonzero `scope` or `caseSensitive` counts as true, and a null text is searched for
        // as an empty one. The unnamed argument is ignored.
        return searchMessages(session(), {text ? text : "", mode, scope != 0, caseSensitive != 0, progress});
    });
}

QP_EXTERN_C int FetchItemText(int row, char *htmlPath, char *subject, char *workDir, int listSelector) {
    return entryPoint(kConnector, 0, [&] {
        // The paths are made into text with null as empty, but `subject` is passed as the bare
        // pointer it came as.
        return fetchItemText(session(), row, htmlPath ? htmlPath : "", subject, workFolder(workDir), listSelector);
    });
}

QP_EXTERN_C int tfshow_Shell(char *path) {
    return entryPoint(kConnector, 0, [&] { return tfshowShell(session(), path ? path : ""); });
}

QP_EXTERN_C int tfshow_fcopy(char *source, char *destination) {
    return entryPoint(kConnector, -1, [&] {
        // The source is tested first, so two null paths give -1, the same value as an exception;
        // -2 means that only the destination is null.
        if (!source)
            return -1;
        if (!destination)
            return -2;
        return tfshowCopy(source, destination);
    });
}

// ---- The search report ----

static_assert(QP_TRF_COUNT_TEXT_SIZE == SearchCountTextSize, "the count text's size is the one the library writes");

QP_EXTERN_C int TFSearch(char *source, char *output, char *password, char *filterFile,
                         QpSearchReportProgress progress) {
    return entryPoint(kConnector, SearchCannotOpen, [&] {
        // Works on the search report's own state, not on the session, so it needs no Logon before
        // it. `output` goes on unchanged, null included, while the other texts turn null into an
        // empty string.
        return tfSearch(searchReport(), {source ? source : "", output, password ? password : "",
                                         filterFile ? filterFile : "", progress});
    });
}
