// The message-file writer of the mail-file store connector.
#include "connectors/qppop/message_file_writer.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/system_reason.h"
#include "base/text_buffer.h"
#include "connectors/kit/failure.h"
#include "connectors/qppop/folder_names.h"
#include "connectors/qppop/interrupted_write.h"
#include "connectors/qppop/unfinished_files.h"
#include "platform/directory_alias.h"
#include "platform/file_commit.h"
#include "platform/process_id.h"
#include "qp/codes.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "qp/migrated_marker.h"
#include "toolkit/message_builder.h"

namespace qp::qppop {

namespace {

// The builder's boundary seed for the messages this connector writes.
constexpr const char *kBoundarySeed = MigratedMarkerBoundary "/00";

// The message file's stream buffer (StoreState::OutputBuffer).
constexpr std::size_t kOutputBuffer = 64 * 1024;

// com_Remove_BadChars of a text: "/", "\", "." and the other characters that
// cannot stand in a file name become "_".
std::string withoutBadChars(std::string_view text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    com_Remove_BadChars(buffer.data());
    return buffer.data();
}

bool fileExists(const std::string &path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string hexDigest(const MessageRecord &record) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : record.Fields.ItemDigest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return out;
}

// The engine's name makers hand back paths in QP_PATH_BUFFER bytes: a
// folder longer than this is named to them by a short alias, so that
// deep folders (paths up to 4,096 bytes) still get their files named.
constexpr std::size_t kEngineNamedFolder = 250;

// The path `make` chooses in `directory` (it is given the folder as the
// engine may take it), in `directory` itself; "" when it chose none.
template <typename MakePath>
std::string pathNamedByEngine(const std::string &directory, MakePath make) {
    if (directory.size() <= kEngineNamedFolder)
        return make(directory);
    auto alias = platform::DirectoryAlias::open(directory);
    if (!alias) {
        com_Log("QP Warning: %s", alias.message().c_str());
        return {};
    }
    const std::string path = make(alias->path());
    if (path.compare(0, alias->path().size(), alias->path()) != 0)
        return {};
    return directory + path.substr(alias->path().size());
}

// The target folder's levels (split at "^", empty ones dropped) as a path
// relative to the folder tree's root, ending in "/" unless empty. A level
// longer than a file name may be is cut so that it stays unique.
std::string levelPath(const std::string &cleanedName) {
    std::string path;
    std::size_t start = 0;
    while (start <= cleanedName.size()) {
        std::size_t end = cleanedName.find('^', start);
        if (end == std::string::npos)
            end = cleanedName.size();
        if (end > start) {
            const std::string level = cleanedName.substr(start, end - start);
            const std::string fitted = fittedName(level, kMaxLevelName);
            if (fitted != level)
                com_Log("QP Warning: the folder name %s is longer than %zu bytes; it is written as %s", level.c_str(),
                        kMaxLevelName, fitted.c_str());
            path += fitted + "/";
        }
        start = end + 1;
    }
    return path;
}

// The path of the item's file in `directory`, by the first naming rule
// that applies; `replace` says whether an existing file of that name is
// the same item. "" when no name can be made.
std::string chooseFilePath(StoreState &state, MessageRecord &record, const std::string &workDir,
                           const std::string &directory, const std::string &extension, bool &replace) {
    const StoreSwitches &s = state.switches;
    replace = false;
    if (s.d86) {
        const std::string suffix = "." + extension;
        const std::string made = pathNamedByEngine(directory, [&](const std::string &folder) {
            char path[QP_PATH_BUFFER] = "", name[QP_PATH_BUFFER] = "";
            return com_Make_Unique_Fname(folder.c_str(), path, name, suffix.c_str()) == 0 ? std::string(path)
                                                                                          : std::string();
        });
        if (!made.empty())
            return made;
        // Every time-based name of this second is taken: the item's own
        // name below still finds a free one.
    } else if (s.d119) {
        com_MsgIsDuplicate(&record, workDir.c_str(), DuplicateDigestOnly, state.OutputFolder.c_str());
        replace = true;
        return directory + hexDigest(record) + "." + extension;
    }
    if (s.d205) {
        const std::string name = itemFileName(record::text(record.Fields.UID));
        if (!name.empty())
            return freeFilePath(directory, name, extension);
    }
    const std::string name = itemFileName(record::text(record.Fields.ItemFileName));
    if (!name.empty())
        return freeFilePath(directory, name, extension);
    return pathNamedByEngine(directory, [&](const std::string &folder) {
        char path[QP_PATH_BUFFER] = "";
        return com_UniqueFname(&record, folder.c_str(), extension.c_str(), path) == 0 ? std::string(path)
                                                                                      : std::string();
    });
}

// Notes a message file renamed into place and not yet on disk; flushes
// what waits once it is enough (UnflushedFiles::full).
void noteUnflushed(StoreState &state, const std::string &path, off_t bytes) {
    state.UnflushedOutput.add(path, bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0);
    if (state.UnflushedOutput.full())
        (void)flushWrittenFiles(state);
}

// Opens a new file (never an existing one) for writing; `error` gets the
// system's reason when it cannot. A folder that is not there (it could not
// be made when the folder was started, or went since) is made again, so
// that the reason is the folder's own: a full file system is told as such,
// not as a missing folder.
std::FILE *openNewFile(const std::string &path, const std::string &directory, int &error) {
    std::FILE *file = std::fopen(path.c_str(), "wbx");
    error = file ? 0 : errno;
    std::error_code exists;
    if (file || error != ENOENT || std::filesystem::is_directory(directory, exists))
        return file;
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made) {
        error = made.value();
        return nullptr;
    }
    file = std::fopen(path.c_str(), "wbx");
    error = file ? 0 : errno;
    return file;
}

// An item the target cannot take for a reason that every later item meets
// too: the folder stops, and with it the job, with the file and the reason.
int targetFull(const std::string &path, int error) {
    return connector::writeMsgResult(
        connector::logFailure(connector::Outcome::target("cannot write " + pathReason(path, error))));
}

// The message file a killed run wrote for this item (its note names the
// item's folder and digest) before the duplicate store recorded it; "" when
// there is none. The file was renamed into place whole, so it is the item.
std::string writtenBeforeItsRecord(StoreState &state, const std::string &workDir, const std::string &directory,
                                   const std::string &digest) {
    if (digest.empty())
        return {};
    const auto noted = state.WriteNote.takeLeft(workDir, state.NoteFolder, digest);
    if (!noted || noted->place.compare(0, directory.size(), directory) != 0)
        return {};
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(noted->place, error)) ? noted->place
                                                                                                  : std::string();
}

} // namespace

void folderWritten(StoreState &state) { state.WriteNote.folderClosed(state.NoteFolder); }

int flushWrittenFiles(StoreState &state) {
    if (state.UnflushedOutput.empty())
        return 0;
    const std::size_t files = state.UnflushedOutput.size();
    if (Status flushed = state.UnflushedOutput.flush(); !flushed) {
        com_Log("QP Error: the %zu message files written last could not all be put on disk: %s", files,
                flushed.message().c_str());
        return 1;
    }
    return 0;
}

std::string outputExtension(const StoreState &state) {
    const StoreSwitches &s = state.switches;
    std::string extension = state.MessageExtension;
    if (s.eml)
        extension = "EML";
    if (s.cms)
        extension = "CMS";
    if (s.mim)
        extension = "MIM";
    if (s.iml)
        extension = "IML";
    return extension;
}

std::string itemFileName(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos)
        name.remove_prefix(cut + 1);
    std::string out = cutUtf8(name, kMaxItemName);
    if (out == "." || out == "..")
        out.clear();
    return out;
}

std::string freeFilePath(const std::string &directory, const std::string &base, const std::string &extension) {
    const std::string ending = extension.empty() ? std::string() : "." + extension;
    std::string path = directory + base + ending;
    for (int n = 2; fileExists(path); ++n) {
        if (n > 9999)
            return {};
        path = directory + base + "(" + std::to_string(n) + ")" + ending;
    }
    return path;
}

int initWrite(StoreState &state, const std::string &folderName) {
    state.NoteFolder = folderName;
    state.WriterProcessId = 0;
    const std::string cleaned = withoutBadChars(folderName);
    if (state.switches.d293) {
        state.PstFolder = levelPath(cleaned);
        if (!state.PstFolder.empty())
            state.PstFolder.pop_back();
        return 0;
    }
    if (!state.switches.writeTree) {
        com_mkdir(state.UserDirectory.c_str());
        state.OutputFolder = state.UserDirectory;
        return 0;
    }
    const std::string path = state.UserDirectory + levelPath(cleaned);
    if (path.size() > kMaxOutputFolder) {
        com_Log("QP Warning: output folder path too long, folder not written: %s", path.c_str());
        return 1;
    }
    com_mkdir(path.c_str());
    state.OutputFolder = path;
    return 0;
}

int writeMessageFile(StoreState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir,
                     const std::string &directory, std::string &path) {
    if (state.switches.dedup && state.CheckedOutputFolders.count(directory) == 0)
        state.InterruptedWriteCandidates[directory] = newestMessageFile(directory);
    removeUnfinishedFiles(state.CheckedOutputFolders, directory);
    // The item's digest as the engine's test computed it, before /D119
    // computes one of its own into the record.
    const std::string digest =
        state.switches.dedup && !state.switches.d293 ? connector::noteDigest(record) : std::string();
    if (std::string earlier = writtenBeforeItsRecord(state, workDir, directory, digest); !earlier.empty()) {
        com_Log("QP Info: message file %s was written by an interrupted run and is not written again", earlier.c_str());
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(earlier, error);
        path = earlier;
        noteUnflushed(state, path, error ? 0 : static_cast<off_t>(bytes));
        return WriteMsgWritten;
    }
    com_CharConvert(&record, workDir.c_str());
    const std::string extension = outputExtension(state);
    bool replace = false;
    path = chooseFilePath(state, record, workDir, directory, extension, replace);
    // Written under a temporary name and renamed once whole (see
    // unfinished_files.h). A new name is taken only while it is free, so
    // that nothing that appeared since it was chosen is replaced.
    if (state.WriterProcessId == 0)
        state.WriterProcessId = platform::processId();
    const std::string temporary = path.empty() ? std::string() : unfinishedFilePath(path, state.WriterProcessId);
    int openError = 0;
    std::FILE *file = temporary.empty() ? nullptr : openNewFile(temporary, directory, openError);
    if (!file) {
        if (connector::failsEveryLaterWrite(openError))
            return targetFull(path, openError);
        com_Log("QP Warning: unable to open output file '%s', try /D75 or /D86",
                path.empty() ? directory.c_str() : path.c_str());
        return WriteMsgItemFailed;
    }
    // The state's buffer: a message up to its size goes out in one write,
    // a larger one in few (the stream would otherwise ask the file system
    // for its block size and write 4 KiB at a time).
    state.OutputBuffer.resize(kOutputBuffer);
    (void)std::setvbuf(file, state.OutputBuffer.data(), _IOFBF, state.OutputBuffer.size());
    toolkit::Write_RFC822_Msg(&record, file, kBoundarySeed, workDir.c_str(), writeText.c_str());
    const off_t bytes = ftello(file);
    // The reason of the write that failed: the stream's own, else the close's.
    const bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    int writeError = failed ? errno : 0;
    const bool closed = std::fclose(file) == 0;
    if (!closed && writeError == 0)
        writeError = errno;
    if (!closed || failed) {
        std::remove(temporary.c_str());
        if (connector::failsEveryLaterWrite(writeError))
            return targetFull(path, writeError);
        com_Log("QP Warning: unable to write output file '%s': %s", path.c_str(), systemReason(writeError).c_str());
        return WriteMsgItemFailed;
    }
    if (auto candidate = state.InterruptedWriteCandidates.find(directory);
        candidate != state.InterruptedWriteCandidates.end() && !candidate->second.empty()) {
        const std::string earlier = std::exchange(candidate->second, std::string());
        if (sameFileBytes(temporary, earlier)) {
            std::remove(temporary.c_str());
            com_Log("QP Info: message file %s was written by an interrupted run and is not written again",
                    earlier.c_str());
            path = earlier;
            noteUnflushed(state, path, bytes);
            return WriteMsgWritten;
        }
    }
    if (!digest.empty())
        (void)state.WriteNote.noteInFlight(workDir, {state.NoteFolder, digest, path});
    if (Status committed = platform::commitFile(
            temporary, path, replace ? platform::CommitMode::Replace : platform::CommitMode::KeepExisting);
        !committed) {
        std::remove(temporary.c_str());
        if (connector::failsEveryLaterWrite(committed.code()))
            return targetFull(path, committed.code());
        com_Log("QP Warning: unable to write output file '%s': %s", path.c_str(), committed.message().c_str());
        return WriteMsgItemFailed;
    }
    noteUnflushed(state, path, bytes);
    return WriteMsgWritten;
}

namespace {

// Copies a written message file into another user's tree, whole or not at
// all as the file itself was written.
bool copyMessageFile(StoreState &state, const std::string &from, const std::string &directory, const std::string &to) {
    removeUnfinishedFiles(state.CheckedOutputFolders, directory);
    const std::string temporary = unfinishedFilePath(to);
    const bool copied =
        com_fcopy(from.c_str(), temporary.c_str()) >= 0 &&
        platform::commitFile(temporary, to,
                             state.switches.d119 ? platform::CommitMode::Replace : platform::CommitMode::KeepExisting);
    if (!copied) {
        std::remove(temporary.c_str());
        return false;
    }
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(to, error);
    noteUnflushed(state, to, error ? 0 : static_cast<off_t>(bytes));
    return true;
}

} // namespace

int writeMsg(StoreState &state, MessageRecord &record, const std::string &writeText, const std::string &workDir) {
    if (record.Fields.ObjectType == ObjectNoop)
        return WriteMsgWritten;
    std::string path;
    if (!state.switches.d293)
        return writeMessageFile(state, record, writeText, workDir, state.OutputFolder, path);

    // The listed users among the recipients, each once, in recipient order.
    std::vector<const std::string *> users;
    const int count = record.Fields.RecipientCount;
    for (int i = 0; i < count && i < RecordRecipientSlots; ++i) {
        const RecipientRecord *recipient = record.Recipients[i];
        if (!recipient)
            continue;
        const std::string_view address = record::text(recipient->Address);
        for (const std::string &user : state.PstUserList) {
            if (!equalsNoCase(user, address))
                continue;
            bool seen = false;
            for (const std::string *u : users)
                seen = seen || u == &user;
            if (!seen)
                users.push_back(&user);
            break;
        }
    }
    // The builder removes the item's part files as it writes, so the item
    // is built once and the file copied into each further user's tree.
    std::string first;
    int result = WriteMsgWritten;
    for (const std::string *user : users) {
        std::string directory = state.UserDirectory + withoutBadChars(*user) + "/" + state.PstFolder;
        if (directory.back() != '/')
            directory += '/';
        com_mkdir(directory.c_str());
        if (first.empty()) {
            if (const int written = writeMessageFile(state, record, writeText, workDir, directory, path);
                written != WriteMsgWritten)
                return written;
            first = path;
            continue;
        }
        const std::string name = std::filesystem::path(first).stem().string();
        const std::string copy = state.switches.d119 ? directory + std::filesystem::path(first).filename().string()
                                                     : freeFilePath(directory, name, outputExtension(state));
        if (copy.empty() || !copyMessageFile(state, first, directory, copy)) {
            com_Log("QP Warning: unable to open output file '%s', try /D75 or /D86", copy.c_str());
            result = WriteMsgItemFailed;
        }
    }
    return result;
}

} // namespace qp::qppop
