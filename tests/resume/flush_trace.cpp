// A library that tests load into qpcmd (LD_PRELOAD) to record, in order,
// the moments that decide what survives a power loss: each file renamed
// into place, each file or folder flushed to disk, and each record of the
// duplicate store. One line per event goes to the file named by
// QP_FLUSH_TRACE:
//
//   rename <final path>   a rename (or the link that stands in for one)
//                         into a name that does not begin with "."
//   fsync <path>          fsync or fdatasync of a file or folder
//   syncfs <path>         syncfs through an open file or folder (its whole
//                         file system)
//   record <path>         the close of a stream opened for appending or
//                         writing whose path ends in "md5.dat"
//
// Paths are as the program named them for renames, as the system names the
// open file (/proc/self/fd) for the others. Everything passes through to
// the next library untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

std::mutex guard;
std::unordered_set<FILE *> storeStreams;

template <typename Function>
Function next(const char *name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void note(const std::string &line) {
    static const int fd = [] {
        const char *path = std::getenv("QP_FLUSH_TRACE");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

std::string pathOfDescriptor(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

void noteRename(int result, const char *to) {
    if (result != 0 || !to)
        return;
    const char *slash = std::strrchr(to, '/');
    const char *name = slash ? slash + 1 : to;
    if (name[0] != '.')
        note(std::string("rename ") + to);
}

bool endsWith(const char *text, const char *end) {
    const std::size_t a = std::strlen(text), b = std::strlen(end);
    return a >= b && std::strcmp(text + a - b, end) == 0;
}

FILE *noteOpen(FILE *stream, const char *path, const char *mode) {
    if (stream && path && mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a')) && endsWith(path, "md5.dat")) {
        std::lock_guard<std::mutex> lock(guard);
        storeStreams.insert(stream);
    }
    return stream;
}

} // namespace

extern "C" {

int rename(const char *from, const char *to) {
    static auto real = next<int (*)(const char *, const char *)>("rename");
    const int result = real(from, to);
    noteRename(result, to);
    return result;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) {
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    const int result = real(fromDir, from, toDir, to, flags);
    noteRename(result, to);
    return result;
}

int link(const char *from, const char *to) {
    static auto real = next<int (*)(const char *, const char *)>("link");
    const int result = real(from, to);
    noteRename(result, to);
    return result;
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    if (result == 0)
        note("fsync " + pathOfDescriptor(fd));
    return result;
}

int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    const int result = real(fd);
    if (result == 0)
        note("fsync " + pathOfDescriptor(fd));
    return result;
}

int syncfs(int fd) {
    static auto real = next<int (*)(int)>("syncfs");
    const int result = real(fd);
    if (result == 0)
        note("syncfs " + pathOfDescriptor(fd));
    return result;
}

FILE *fopen(const char *path, const char *mode) {
    static auto real = next<FILE *(*)(const char *, const char *)>("fopen");
    return noteOpen(real(path, mode), path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    static auto real = next<FILE *(*)(const char *, const char *)>("fopen64");
    return noteOpen(real(path, mode), path, mode);
}

int fclose(FILE *stream) {
    static auto real = next<int (*)(FILE *)>("fclose");
    bool store = false;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(guard);
        store = storeStreams.erase(stream) != 0;
    }
    if (store)
        path = pathOfDescriptor(::fileno(stream));
    const int result = real(stream);
    if (store)
        note("record " + path);
    return result;
}

} // extern "C"
