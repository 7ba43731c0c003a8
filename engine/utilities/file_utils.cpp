// File services behind the engine's file exports.
#include "engine/utilities/file_utils.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/system_reason.h"
#include "engine/log/job_log.h"
#include "engine/utilities/path_utils.h"
#include "platform/file_times.h"

namespace qp::engine {

namespace fs = std::filesystem;

namespace {

using FilePointer = FileHandle;

// Does the engine's file work on stdio streams and std::filesystem, from probing and copying to a
// streaming text search. Functions that read a file turn folders away first, because on POSIX
// systems opening a directory for reading can succeed and fail only at the first read. Filesystem
// queries take an error_code, so a failed query gives a value instead of an exception. A copy
// reports the stage that failed with its error number, and a separate function turns that into a
// log line.
bool isFolder(const std::string &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

bool fileReadable(const std::string &path) {
    if (path.empty() || isFolder(path))
        return false;
    return openFile(path, "rb") != nullptr;
}

bool pathTaken(const std::string &path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

Result<std::uint64_t> fileSize(const std::string &path) {
    if (isFolder(path))
        return Result<std::uint64_t>::failure(path + " is a folder");
    // The open is only a check that the file can be read; the size itself comes from the file
    // system below.
    FilePointer file = openFile(path, "rb");
    if (!file)
        return Result<std::uint64_t>::failure("cannot open " + path, errno);
    // The size the file system keeps: a seek to the end would read the
    // file's last block into the stream's buffer.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return Result<std::uint64_t>::failure("cannot read " + path, ec.value());
    return static_cast<std::uint64_t>(size);
}

CopyResult copyFile(const std::string &source, const std::string &destination, CreateMode mode, std::size_t blockSize) {
    CopyResult result;
    const bool sourceIsFolder = isFolder(source);
    // Cleared so that an error left by an earlier call is not reported as this open's.
    errno = 0;
    FilePointer in = sourceIsFolder ? nullptr : openFile(source, "rb");
    if (!in) {
        result.failure = CopyResult::OpenSource;
        result.error = sourceIsFolder ? EISDIR : errno;
        return result;
    }
    // Copying a file onto itself would truncate it before it is read.
    std::error_code sameError;
    // This also catches two names for one file through hard or symbolic links. A destination that
    // does not exist yet compares as different.
    if (fs::equivalent(source, destination, sameError)) {
        result.failure = CopyResult::OpenDestination;
        result.error = EINVAL;
        return result;
    }
    // "x" is C11's exclusive creation: it fails when anything stands at the
    // path, so two callers naming into one folder never share a file.
    FilePointer out = openFile(destination, mode == CreateMode::New ? "wbx" : "wb");
    if (!out) {
        result.failure = CopyResult::OpenDestination;
        result.error = errno;
        return result;
    }
    std::vector<char> block(blockSize);
    for (;;) {
        std::size_t n = std::fread(block.data(), 1, block.size(), in.get());
        if (n > 0 && std::fwrite(block.data(), 1, n, out.get()) != n) {
            result.failure = CopyResult::Write;
            result.error = errno;
            break;
        }
        result.bytes += n;
        // A short read means end of file or an error. With 100-byte blocks, a 150-byte file ends
        // on the second pass, while a 200-byte file needs a third that reads 0. The block size
        // must be above zero, or no read would ever count as short.
        if (n < block.size()) {
            if (std::ferror(in.get())) {
                result.failure = CopyResult::Read;
                result.error = errno;
            }
            break;
        }
    }
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
    // release() keeps the handle from closing the stream again, and an earlier failure keeps its
    // own stage and error.
    if (std::fclose(out.release()) != 0 && result.ok()) {
        result.failure = CopyResult::Write;
        result.error = errno;
    }
    // In New mode this call created the file, so the partial copy can go. A failed exclusive open
    // returned earlier, so somebody else's file is not removed here; in the other mode the
    // destination is left as it stands.
    if (!result.ok() && mode == CreateMode::New)
        std::remove(destination.c_str());
    return result;
}

// A successful copy logs nothing, so this can be called without checking the result first.
void logBlockCopyFailure(const CopyResult &copy, const std::string &source, const std::string &destination) {
    switch (copy.failure) {
    case CopyResult::None: break;
    case CopyResult::OpenSource:
        logFormat("QP Warning: unable to open (unicode) input file: %s, error=%d", source.c_str(), copy.error);
        break;
    case CopyResult::OpenDestination:
        logFormat("QP Warning: unable to open (unicode) output file: %s, error=%d", destination.c_str(), copy.error);
        break;
    case CopyResult::Read:
        logFormat("QP Warning: unable to read (unicode) input file: %s, error=%d", source.c_str(), copy.error);
        break;
    case CopyResult::Write:
        logFormat("QP Warning: unable to write (unicode) output file: %s, error=%d",
                  pathReason(destination, copy.error).c_str(), copy.error);
        break;
    }
}

int makeFolders(std::string_view path) {
    if (path.empty() || path.size() > kMaxMakePath)
        return -1;
    // Holds the outcome of the latest attempt only. create_directory gives false for a folder that
    // already exists, so the function returns 0 when the final folder was newly made and -1 when
    // it was there before or could not be made.
    int last = -1;
    auto create = [&last](std::string_view folder) {
        std::error_code ec;
        last = fs::create_directory(fs::path(std::string(folder)), ec) && !ec ? 0 : -1;
    };
    // "/a/b/c" tries "/a/", "/a/b/" and then, after the loop, "/a/b/c"; the slash at index 0 is
    // the root and is skipped.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        if (slash > 0)
            create(path.substr(0, slash + 1));
    if (path.back() != '/')
        create(path);
    return last;
}

bool outputFolderUsable(std::string_view path, bool directoryOnly) {
    std::string folder = directoryPart(path);
    // A directory part as long as the whole path means that no file name follows it.
    if (!directoryOnly && folder.size() == path.size())
        return false;
    for (int i = 0; i < 100; ++i) {
        std::string name = i == 0 ? "test.tmp" : "test" + std::to_string(i) + ".tmp";
        std::string probe = folder + name;
        // Exclusive creation keeps the probe from overwriting or removing a file already there.
        // Only a taken name moves on to the next, up to "test99.tmp"; any other error means that
        // nothing can be created here.
        FilePointer file = openFile(probe, "wbx");
        if (file) {
            file.reset();
            // The probe is closed before it is removed, and a folder where it cannot be removed
            // does not count as usable.
            return std::remove(probe.c_str()) == 0;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

std::optional<std::string> findTextInFile(const std::string &path, std::string_view text, bool exact) {
    std::string pattern(text.substr(0, kMaxFindText));
    if (pattern.empty() || isFolder(path))
        return std::nullopt;
    if (!exact)
        for (char &c : pattern)
            c = upperAscii(c);
    FilePointer file = openFile(path, "rb");
    if (!file)
        return std::nullopt;

    // Failure table of the pattern, so that a partial match that fails can
    // fall back to the longest prefix still matching ("aab" in "aaab").
    std::vector<std::size_t> fallback(pattern.size(), 0);
    // Each entry is the length of the longest proper prefix that also ends at that position: "aab"
    // gives 0, 1, 0.
    for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k])
            k = fallback[k - 1];
        if (pattern[i] == pattern[k])
            ++k;
        fallback[i] = k;
    }

    // Holds the last kFindContextBytes bytes as read, before line ends and case are changed for
    // matching, so the context shows the file's own text.
    std::deque<char> ring;
    auto keep = [&ring](char c) {
        ring.push_back(c);
        if (ring.size() > kFindContextBytes)
            ring.pop_front();
    };
    std::size_t matched = 0;
    bool found = false;
    int byte;
    while (!found && (byte = std::fgetc(file.get())) != EOF) {
        char c = static_cast<char>(byte);
        keep(c);
        // Skipping CR and reading LF as a blank lets "foo bar" match across a line break.
        if (c == '\r')
            continue;
        if (c == '\n')
            c = ' ';
        if (!exact)
            c = upperAscii(c);
        // The loop stops at a full match, so the index stays inside the pattern. For "aab" in
        // "aaab", the third "a" drops the count from 2 to 1 and raises it to 2 again, and "b"
        // completes the match.
        while (matched > 0 && c != pattern[matched])
            matched = fallback[matched - 1];
        if (c == pattern[matched])
            ++matched;
        found = matched == pattern.size();
    }
    if (!found)
        return std::nullopt;
    // Up to 20 bytes after the match join the context, pushing out the oldest ones once the ring
    // is full.
    for (int i = 0; i < 20 && (byte = std::fgetc(file.get())) != EOF; ++i)
        keep(static_cast<char>(byte));
    std::string context;
    for (char c : ring)
        context += (c >= 0x20 && c <= 0x7E) ? c : '.';
    return context;
}

Status setFileDate(const std::string &path, std::uint64_t ticks) {
    // "r+b" tests for write access without truncating the file or creating a missing one.
    if (isFolder(path) || !openFile(path, "r+b"))
        return Status::failure("cannot open " + path + " for writing", errno);
    return platform::setFileTimes(path, ticks);
}

} // namespace qp::engine
