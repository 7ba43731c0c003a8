// Logon, logoff, the logon dialog's texts and file creation.
#include "connectors/trf/session.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/database_text.h"
#include "base/text_buffer.h"
#include "connectors/trf/file_key.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/writer.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/random_bytes.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"

namespace qp::trf {

namespace {
// Sizes of the console's logon-dialog buffers this connector fills.
constexpr std::size_t LabelBufferSize = 32;
constexpr std::size_t PathBufferSize = FilePathLimit + 1;

// Slot of the engine's global settings that holds the target system number.
constexpr int TargetSystemSlot = 5;

// Building a std::string from a null pointer is undefined, so optional arguments pass through here
// and null reads as empty.
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// Overwrites a secret before its memory is given back.
void wipe(std::string &secret) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores. It must precede clear(), after which size() is 0 and the loop would do nothing.
    volatile char *bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

// Header and key go together, because the key was made with that header's salt. Afterwards
// makeFileKey refuses to work until a new header is set; filePath and password stay as they are.
void forgetFile(SessionState &state) {
    state.headerKnown = false;
    state.cipher.clear();
}
// The files a writer continued this one in past its size limit ("<base>-2.trf"
// and on, beside it) hold items that are read only from them: one warning
// names each, so a reader of the first file alone knows what it leaves.
void warnOfContinuations(const std::string &path) {
    // The search stops at the first missing number: with -2, -3 and -5 present, only -2 and -3 are
    // named. A check that fails counts as missing, since the error_code form does not throw.
    for (int counter = 2;; ++counter) {
        const std::string next = splitBaseName(path, 2) + "-" + std::to_string(counter) + ".trf";
        std::error_code error;
        if (!std::filesystem::is_regular_file(next, error))
            return;
        com_Log("QP Warning: %s continues %s past its size limit; its items are there, not here: run a job with it "
                "as the source too",
                next.c_str(), path.c_str());
    }
}

} // namespace

SessionState &session() {
    static SessionState state;
    return state;
}

void debugLog(const SessionState &state, const std::string &line) {
    // The line goes through "%s", so a percent sign in a path or folder name is not read as a
    // format.
    if (state.switches.debug)
        com_Log("debug: %s", line.c_str());
}

Result<std::array<std::uint8_t, KeyCheckSize>> makeFileKey(SessionState &state, std::string_view password) {
    using KeyCheck = std::array<std::uint8_t, KeyCheckSize>;
    // Cleared before anything can fail, so an early return never leaves the previous file's key in
    // use.
    state.cipher.clear();
    if (!state.headerKnown)
        return Result<KeyCheck>::failure("no Transport File is open, so there is no salt to make its key with");
    auto material = deriveFileKey(password, state.header.salt());
    if (!material)
        return material.status();
    Status keyed = state.cipher.setKey(material->key);
    // Zeroed before the result is tested, so the key bytes are wiped on the failure path as well.
    // The check value remains: createTransportFile stores it in the header, while logon compares
    // it with the stored one.
    material->key.fill(0);
    if (!keyed)
        return keyed;
    return material->check;
}

// Why a Transport File could not be opened or created (`what`), with what
// to do about it: another job holding the file is told apart from a path
// that does not lead to one.
void logOpenFailure(const std::string &path, const Status &failure, const char *what) {
    // The two special codes are tested first because strerror would not say what to do about them.
    // Code 0 means that the failure carries no system error, so its own message is logged instead.
    if (failure.code() == platform::ExclusiveFile::NotRegularFile)
        com_Log("QP Error: %s is not a regular file", path.c_str());
    else if (failure.code() == EWOULDBLOCK)
        com_Log("QP Error: %s is in use by another job; wait until that job ends, or name another Transport File",
                path.c_str());
    else if (failure.code() != 0)
        com_Log("QP Error: cannot %s Transport File %s: %s; check the path and its permissions", what, path.c_str(),
                std::strerror(failure.code()));
    else
        com_Log("QP Error: cannot %s Transport File %s: %s", what, path.c_str(), failure.message().c_str());
}

std::string withTrfExtension(std::string_view path) {
    std::string text(path);
    // Neither part can be longer than the whole path, so size + 1 bytes, NUL included, are enough
    // for each.
    std::vector<char> base(text.size() + 1, '\0'), extension(text.size() + 1, '\0');
    com_ExtractFileParts(text.c_str(), base.data(), extension.data());
    return std::string(base.data()) + ".trf";
}

Result<HeaderImage> readHeader(const platform::ExclusiveFile &file) {
    HeaderImage header;
    auto got = file.readAt(0, header.bytes);
    if (!got)
        return got.status();
    // Only the length is tested here. Marker and version are left to the caller, and logon tests
    // both before it makes a key.
    if (*got < HeaderSize)
        return Result<HeaderImage>::failure(file.path() + " is too short to be a Transport File (" +
                                            std::to_string(*got) + " bytes)");
    return header;
}

int createTransportFile(SessionState &state, std::string_view path, std::string_view password) {
    std::string target = withTrfExtension(path);
    std::string newPassword(keyPassword(password)); // `password` may be the session's own
    // logon passes state.filePath itself as `path`, so the view must not be read after this
    // assignment; target was built from it beforehand.
    state.filePath = target;
    wipe(state.password);
    state.password = std::move(newPassword);
    // Dropping the old header and key this early means that each failure below leaves the session
    // without a file, as the header promises.
    forgetFile(state);
    if (target.size() > FilePathLimit) {
        com_Log("QP Error: the Transport File path is longer than %zu characters: %s", FilePathLimit, target.c_str());
        return -2;
    }

    std::array<std::uint8_t, SaltSize> salt{};
    if (Status random = platform::randomBytes(salt); !random) {
        com_Log("QP Error: cannot make a key for %s: %s", target.c_str(), random.message().c_str());
        return -2;
    }
    // The check depends on the key, and the key on the salt in the header. So the header is built
    // with an empty check first, and the real one is filled in once makeFileKey has returned it.
    std::array<std::uint8_t, KeyCheckSize> noCheck{};
    state.header = newHeader(platform::clock().nowTicks(), salt, noCheck);
    state.headerKnown = true;
    auto check = makeFileKey(state, state.password);
    if (!check) {
        forgetFile(state);
        com_Log("QP Error: cannot make a key for %s: %s", target.c_str(), check.message().c_str());
        return -2;
    }
    std::copy(check->begin(), check->end(), state.header.keyCheck().begin());

    // Opening truncates, so it comes only after the salt and key have been made: a failure in
    // those steps leaves an existing file as it was.
    auto file = platform::ExclusiveFile::open(target, platform::FileAccess::CreateTruncate);
    if (!file) {
        forgetFile(state);
        logOpenFailure(target, file.status(), "create");
        return -2;
    }
    Status written = file->writeAt(0, state.header.bytes);
    // The file is closed even when the write failed, and a failed close also counts as a failed
    // creation. If both fail, the write's message is the one logged.
    Status closed = file->close();
    if (!written || !closed) {
        forgetFile(state);
        com_Log("QP Error: cannot write the new Transport File: %s", (!written ? written : closed).message().c_str());
        return -2;
    }
    state.writer.fileChecked = true; // nothing in a new file to mend
    loadFolderList(state);
    return 0;
}

int logon(SessionState &state, const LogonArguments &arguments) {
    std::string database = textOf(arguments.database), misc = textOf(arguments.misc);
    com_Log("in TRF logon, Param=%d, Database=%s, Misc=%s, AdrType=%d", arguments.param,
            shownDatabaseText(database).c_str(), misc.c_str(), arguments.adrType);
    // The probe call ends here, before any part of the session is changed.
    if (arguments.param == 0)
        return LogonContinue;

    com_Log("Running qptrf.so, compile time %s", __DATE__ " " __TIME__);
    state.statusCallback = arguments.statusCallback;
    // The switches must be read before the test of vaultSource, which is one of them.
    applyTrfSwitches(state.switches, jobParameterTokens());
    if (state.switches.vaultSource) {
        com_Log("QP Error: when reading from Google Vault, only outputs are PST and MBOX");
        return LogonNoConnection;
    }

    // Only the daylight bias is kept; the plain bias is received because the call delivers both.
    int bias = 0, daylightBias = 0;
    com_GetTZInfo("", &bias, &daylightBias, nullptr, nullptr); // the job's own biases for an unnamed zone
    state.daylightBias = daylightBias;
    state.targetSystem = com_GetGlobal(TargetSystemSlot, nullptr);
    // The previous password goes even if this logon fails at one of the checks below.
    wipe(state.password);
    if (arguments.logonInfo)
        arguments.logonInfo[0] = '\0';

    // adrType chooses the folder that the text names: 99 the calendar, 100 the tasks, any other
    // value the contacts. An empty text keeps the name already in the session.
    if (!misc.empty()) {
        std::string name = cutUtf8(misc, ClassFolderNameLimit);
        if (arguments.adrType == 99)
            state.calendarFolderName = name;
        else if (arguments.adrType == 100)
            state.taskFolderName = name;
        else
            state.contactFolderName = name;
    }

    if (database.empty()) {
        com_Log("QP Error: must enter valid name for transport file");
        return LogonBadDatabase;
    }
    char extension[251];
    // Only a path without an extension is extended: "job" becomes "job.trf", while "job.dat" is
    // tried as it stands.
    bool extended = !com_ExtractFileExt(database.c_str(), extension);
    if (extended)
        database += ".trf";
    // Measured after the extension is added: 251 characters plus ".trf" make 255 and pass, 252
    // make 256 and are refused. This also ensures that the copy back into the caller's buffer
    // fits.
    if (database.size() > FilePathLimit) {
        com_Log("QP Error: the Transport File path is longer than %zu characters: %s", FilePathLimit, database.c_str());
        return LogonBadDatabase;
    }
    if (extended && arguments.database)
        copyToBuffer(arguments.database, PathBufferSize, database); // the caller's text names the file now

    // A reader writes nothing to the folder, so only a writer's path has to pass this test.
    if (arguments.reader == 0 && !com_ValidateOutputDir(database.c_str(), 0))
        return LogonBadDatabase;

    state.filePath = database;
    // These describe the file of the previous logon. A flag left true would let the writer append
    // to this file without its check, and an old salvage scan would list another file's items.
    state.writer.fileChecked = false;
    state.readerRole = arguments.reader != 0;
    state.salvage.reset();
    std::string password(keyPassword(textOf(arguments.password)));
    state.password = password;
    wipe(password);

    auto file = platform::ExclusiveFile::open(state.filePath, platform::FileAccess::ReadExisting);
    if (!file) {
        const int code = file.status().code();
        // A writer takes a failed open as a file still to be made, except when another job holds
        // it or the path is no regular file; creating would be wrong for both. A reader fails in
        // every case.
        if (arguments.reader == 0 && code != EWOULDBLOCK && code != platform::ExclusiveFile::NotRegularFile)
            return createTransportFile(state, state.filePath, state.password) == 0 ? LogonOk : LogonBadDatabase;
        logOpenFailure(state.filePath, file.status(), "open");
        return LogonBadDatabase;
    }
    auto header = readHeader(*file);
    (void)file->close();
    // Done before the result of the read is looked at, so a header that cannot be read does not
    // leave the previous file's header and key behind.
    forgetFile(state);
    if (!header) {
        com_Log("QP Error: %s", header.message().c_str());
        return LogonBadDatabase;
    }
    state.header = *header;
    state.headerKnown = true;

    std::string root = state.header.rootText();
    state.rootFolderName = root.empty() ? "root" : root;

    // A version of 0 stands for text that gives no version, so it is refused together with a wrong
    // marker instead of being reported below as a file that is too old.
    int version = versionNumber(state.header.versionText());
    if (state.header.marker() != HeaderMarker || version == 0) {
        com_Log("QP Error: %s is not a Transport File or its header is damaged; name a Transport File this system "
                "wrote",
                state.filePath.c_str());
        return LogonBadDatabase;
    }
    if (version < OldestReadableVersion) {
        com_Log("QP Error: to open this file, you must use the version of QP that created it (%d): %s", version,
                state.filePath.c_str());
        return LogonBadDatabase;
    }

    auto check = makeFileKey(state, state.password);
    if (!check) {
        com_Log("QP Error: cannot make the key of %s: %s", state.filePath.c_str(), check.message().c_str());
        return LogonBadDatabase;
    }
    // A wrong password still yields a usable key, so only this comparison reveals it. The schedule
    // is cleared so that nothing is read or written with that key, while the header stays known
    // and makeFileKey can be called again.
    if (!keyCheckMatches(*check, state.header.keyCheck())) {
        state.cipher.clear();
        com_Log("QP Error: bad password");
        return LogonBadPassword;
    }
    // Needs the key just made, because the folder names in the file are sealed.
    loadFolderList(state);
    if (state.readerRole)
        warnOfContinuations(state.filePath);
    return LogonOk;
}

int logoff(SessionState &state) {
    // Logged before the lists are emptied, otherwise the counts would all be 0.
    com_Log("In TRF Logoff, nfolder=%d, nMsgs=%d, nSMsgs=%d", static_cast<int>(state.folderList.size()),
            static_cast<int>(state.viewer.messageList.size()), static_cast<int>(state.viewer.searchResults.size()));
    state.folderList.clear();
    state.viewer = ViewerLists();
    freeRendering(state.render);
    return 0;
}

int initRead(SessionState &state, MessageRecord *record) {
    // The switch overrides the name that logon took from the file, and the session keeps the new
    // name for later calls. A null record is allowed and changes only the session.
    if (state.switches.rootName)
        state.rootFolderName = *state.switches.rootName;
    if (record)
        qp::record::setText(record->Fields.GroupFolder, state.rootFolderName);
    return 0;
}

int getLogonParameters(SessionState &state, const LogonParameterTexts &texts) {
    applyTrfSwitches(state.switches, jobParameterTokens());
    copyToBuffer(texts.passwordLabel, LabelBufferSize, "Password:");
    copyToBuffer(texts.databaseLabel, LabelBufferSize, "Transport File:");
    copyToBuffer(texts.browseFilter, LabelBufferSize, "F,Transport files (*.trf)|*.trf");
    // Size 1 leaves room for the NUL alone, so these buffers need to hold no more than one byte.
    for (char *empty : {texts.userLabel, texts.miscLabel, texts.checkLabel, texts.switchList})
        copyToBuffer(empty, 1, "");
    // Text already in the field is kept. An empty field gets default.trf in the home folder, or
    // "/userid.trf" when no home folder is known.
    if (texts.defaultDatabase && texts.defaultDatabase[0] == '\0') {
        std::string documents = platform::folders().homeFolder();
        copyToBuffer(texts.defaultDatabase, PathBufferSize,
                     documents.empty() ? std::string("/userid.trf") : documents + "default.trf");
    }
    return 0;
}

} // namespace qp::trf
