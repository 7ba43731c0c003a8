// A library that tests load into qpcmd (LD_PRELOAD) to stop it at an exact
// point, as a crash or a kill -9 would, so that the point is the same on
// every run and on every machine. The point is named by QP_CRASH_AT:
//
//   after-close:<N>:<path ending>    after the N-th fclose of a file opened
//                                    for writing whose path ends so (the
//                                    duplicate store: item N is written and
//                                    recorded as migrated)
//   before-close:<N>:<path part>     at the N-th fclose of a file opened for
//                                    writing whose path holds the text,
//                                    before what the stream still buffers
//                                    reaches the file (a message file being
//                                    written)
//   after-rename:<N>:<path ending>   after the N-th rename into a path
//                                    that ends so (a message file put in
//                                    place, not yet recorded as migrated)
//   torn-item:<N>:<path ending>      at the N-th write into such a file that
//                                    begins with the Transport File's item
//                                    signature and is longer than an item
//                                    header alone (the writing of item N, not
//                                    a link to it), after half of it is
//                                    written
//
// The process ends with SIGKILL, which nothing can catch or clean up after.
// Everything else passes through to the next library untouched.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

enum class Kind { None, AfterClose, BeforeClose, AfterRename, TornItem };

struct Rule {
    Kind kind = Kind::None;
    long count = 0;
    std::string path;
};

const Rule &rule() {
    static const Rule parsed = [] {
        Rule out;
        const char *text = std::getenv("QP_CRASH_AT");
        if (!text)
            return out;
        std::string setting = text;
        std::size_t first = setting.find(':'),
                    second = first == std::string::npos ? first : setting.find(':', first + 1);
        if (second == std::string::npos)
            return out;
        std::string kind = setting.substr(0, first);
        out.count = std::atol(setting.substr(first + 1, second - first - 1).c_str());
        out.path = setting.substr(second + 1);
        out.kind = kind == "after-close"    ? Kind::AfterClose
                   : kind == "before-close" ? Kind::BeforeClose
                   : kind == "after-rename" ? Kind::AfterRename
                   : kind == "torn-item"    ? Kind::TornItem
                                            : Kind::None;
        return out;
    }();
    return parsed;
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool watched(const std::string &path) {
    const Rule &r = rule();
    return r.kind == Kind::BeforeClose ? path.find(r.path) != std::string::npos : endsWith(path, r.path);
}

std::mutex guard;
std::unordered_set<FILE *> watchedStreams;
long events = 0;

[[noreturn]] void die() {
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

template <typename Function>
Function next(const char *name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

FILE *noteOpen(FILE *stream, const char *path, const char *mode) {
    if (stream && path && mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a')) && watched(path)) {
        std::lock_guard<std::mutex> lock(guard);
        watchedStreams.insert(stream);
    }
    return stream;
}

std::string pathOfDescriptor(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool tearsHere(int fd, const void *data, size_t size) {
    static const char signature[] = "^*2M|$(;";
    if (rule().kind != Kind::TornItem || size <= 16 || std::memcmp(data, signature, 8) != 0)
        return false;
    if (!watched(pathOfDescriptor(fd)))
        return false;
    std::lock_guard<std::mutex> lock(guard);
    return ++events == rule().count;
}

// After a rename that put a file in place: the end of the process at the
// N-th rename into a watched path.
void afterRename(int result, const char *to) {
    if (result != 0 || rule().kind != Kind::AfterRename || !to || !watched(to))
        return;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(guard);
        last = ++events == rule().count;
    }
    if (last)
        die();
}

using PositionalWrite = ssize_t (*)(int, const void *, size_t, off_t);

// The write, or half of it and the end of the process.
ssize_t writeOrTear(PositionalWrite real, int fd, const void *data, size_t size, off_t offset) {
    if (tearsHere(fd, data, size)) {
        (void)real(fd, data, size / 2, offset);
        die();
    }
    return real(fd, data, size, offset);
}

} // namespace

extern "C" {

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
    bool counted = false, last = false;
    {
        std::lock_guard<std::mutex> lock(guard);
        if (watchedStreams.erase(stream) != 0) {
            counted = true;
            last = ++events == rule().count;
        }
    }
    if (counted && last && rule().kind == Kind::BeforeClose)
        die();
    int result = real(stream);
    if (counted && last && rule().kind == Kind::AfterClose)
        die();
    return result;
}

int rename(const char *from, const char *to) {
    static auto real = next<int (*)(const char *, const char *)>("rename");
    const int result = real(from, to);
    afterRename(result, to);
    return result;
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) {
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    const int result = real(fromFolder, from, toFolder, to, flags);
    afterRename(result, to);
    return result;
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) {
    static auto real = next<PositionalWrite>("pwrite");
    return writeOrTear(real, fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset) {
    static auto real = next<PositionalWrite>("pwrite64");
    return writeOrTear(real, fd, data, size, offset);
}

} // extern "C"
