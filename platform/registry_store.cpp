// The registry store: the tree of keys and values kept in memory
// (MemoryRegistryStore), the same tree kept in one file that every change
// rewrites under a lock (FileRegistryStore), and the store in use
// (registry()).
//
// The file store holds no tree of its own: each call reads the file into a
// MemoryRegistryStore, and each change reads it again under the exclusive
// lock, changes that tree and writes it back whole. The store is small (a
// few sign-in keys, the time-zone database), so correctness wins over speed.
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/ascii.h"
#include "platform/folders.h"
#include "platform/log_sink.h"

namespace qp::platform {

RegistryValue RegistryValue::fromText(std::string text) {
    RegistryValue value;
    value.type = RegistryValueType::Text;
    value.text = std::move(text);
    return value;
}

RegistryValue RegistryValue::fromNumber(std::uint32_t number) {
    RegistryValue value;
    value.type = RegistryValueType::Number;
    value.number = number;
    return value;
}

RegistryValue RegistryValue::fromBytes(std::vector<std::uint8_t> bytes) {
    RegistryValue value;
    value.type = RegistryValueType::Binary;
    value.bytes = std::move(bytes);
    return value;
}

// ---------------------------------------------------------------------------
// The tree

namespace {

// Names are compared with ASCII letters folded to upper case, which is also
// the order Windows enumerates registry names in; other bytes (UTF-8
// letters included) compare as they are.
std::string foldName(const std::string &name) { return upperAscii(name); }

} // namespace

std::vector<std::string> splitKeyPath(const std::string &keyPath) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= keyPath.size()) {
        std::size_t end = keyPath.find('\\', start);
        if (end == std::string::npos)
            end = keyPath.size();
        if (end > start)
            parts.push_back(keyPath.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

namespace {

struct RegistryNode {
    std::string name; // as created
    // Both maps are keyed by the folded name and hold the name as created.
    std::map<std::string, std::pair<std::string, RegistryValue>> values;
    std::map<std::string, std::unique_ptr<RegistryNode>> children;
};

RegistryNode *findNode(RegistryNode &root, const std::vector<std::string> &parts) {
    RegistryNode *node = &root;
    for (const std::string &part : parts) {
        auto it = node->children.find(foldName(part));
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

RegistryNode &makeNode(RegistryNode &root, const std::vector<std::string> &parts) {
    RegistryNode *node = &root;
    for (const std::string &part : parts) {
        std::unique_ptr<RegistryNode> &child = node->children[foldName(part)];
        if (!child) {
            child = std::make_unique<RegistryNode>();
            child->name = part;
        }
        node = child.get();
    }
    return *node;
}

// Keeps only the field the type uses, so that equal values compare equal
// and the text form (which writes only that field) loses nothing.
Result<RegistryValue> canonicalValue(const RegistryValue &value) {
    switch (value.type) {
    case RegistryValueType::Text: return RegistryValue::fromText(value.text);
    case RegistryValueType::Number: return RegistryValue::fromNumber(value.number);
    case RegistryValueType::Binary: return RegistryValue::fromBytes(value.bytes);
    }
    return Result<RegistryValue>::failure("unknown registry value type " +
                                          std::to_string(static_cast<std::uint32_t>(value.type)));
}

} // namespace

struct MemoryRegistryStore::Tree {
    std::mutex mutex;
    RegistryNode root;
};

MemoryRegistryStore::MemoryRegistryStore() : tree_(new Tree) {}
MemoryRegistryStore::~MemoryRegistryStore() { delete tree_; }

bool MemoryRegistryStore::keyExists(const std::string &keyPath) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    return findNode(tree_->root, splitKeyPath(keyPath)) != nullptr;
}

Status MemoryRegistryStore::createKey(const std::string &keyPath) {
    std::vector<std::string> parts = splitKeyPath(keyPath);
    if (parts.empty())
        return Status::failure("cannot create a key with an empty path");
    std::lock_guard<std::mutex> lock(tree_->mutex);
    makeNode(tree_->root, parts);
    return Status::success();
}

Status MemoryRegistryStore::deleteKey(const std::string &keyPath) {
    std::vector<std::string> parts = splitKeyPath(keyPath);
    if (parts.empty())
        return Status::failure("cannot delete the root of the registry");
    std::string last = foldName(parts.back());
    parts.pop_back();
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (RegistryNode *parent = findNode(tree_->root, parts))
        parent->children.erase(last);
    return Status::success();
}

std::optional<RegistryValue> MemoryRegistryStore::getValue(const std::string &keyPath, const std::string &valueName) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    RegistryNode *node = findNode(tree_->root, splitKeyPath(keyPath));
    if (!node)
        return std::nullopt;
    auto it = node->values.find(foldName(valueName));
    if (it == node->values.end())
        return std::nullopt;
    return it->second.second;
}

Status MemoryRegistryStore::setValue(const std::string &keyPath, const std::string &valueName,
                                     const RegistryValue &value) {
    std::vector<std::string> parts = splitKeyPath(keyPath);
    if (parts.empty())
        return Status::failure("cannot set a value in the root of the registry");
    Result<RegistryValue> canonical = canonicalValue(value);
    if (!canonical)
        return canonical.status();
    std::lock_guard<std::mutex> lock(tree_->mutex);
    RegistryNode &node = makeNode(tree_->root, parts);
    auto [it, inserted] = node.values.try_emplace(foldName(valueName), valueName, RegistryValue());
    it->second.second = std::move(canonical.value());
    return Status::success();
}

Status MemoryRegistryStore::deleteValue(const std::string &keyPath, const std::string &valueName) {
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (RegistryNode *node = findNode(tree_->root, splitKeyPath(keyPath)))
        node->values.erase(foldName(valueName));
    return Status::success();
}

std::vector<std::string> MemoryRegistryStore::subKeys(const std::string &keyPath) {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (RegistryNode *node = findNode(tree_->root, splitKeyPath(keyPath)))
        for (const auto &entry : node->children)
            names.push_back(entry.second->name);
    return names;
}

std::vector<std::pair<std::string, RegistryValue>> MemoryRegistryStore::values(const std::string &keyPath) {
    std::vector<std::pair<std::string, RegistryValue>> result;
    std::lock_guard<std::mutex> lock(tree_->mutex);
    if (RegistryNode *node = findNode(tree_->root, splitKeyPath(keyPath)))
        for (const auto &entry : node->values)
            result.push_back(entry.second);
    return result;
}

// ---------------------------------------------------------------------------
// The file

namespace {

// Far above any real store; a bigger file is damaged or not ours, and is
// not read into memory.
constexpr std::size_t kMaxStoreBytes = 64u << 20;

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::string folderOf(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the folder and its missing parents, private to the user (the
// data folder holds secrets).
Status makeFolders(const std::string &folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? Status::success() : Status::failure(folder + " exists and is not a folder");
    std::string parent = folderOf(folder);
    if (parent != folder && parent != "." && parent != "/") {
        Status made = makeFolders(parent);
        if (!made)
            return made;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::failure("cannot create folder " + folder + ": " + errorText(errno));
    return Status::success();
}

// Opens the lock file and takes the lock. Readers never create the lock
// file and read without a lock when it is missing or cannot be opened: the
// store file is only ever replaced by rename, so a reader sees either the
// old file or the new one whole; the shared lock makes a reader wait for a
// change in progress, so that it sees the change.
Result<FileDescriptor> lockStore(const std::string &path, bool exclusive) {
    std::string lockPath = path + ".lock";
    int fd = exclusive ? ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                       : ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && !exclusive)
        return FileDescriptor();
    if (fd < 0)
        return Result<FileDescriptor>::failure("cannot open lock file " + lockPath + ": " + errorText(errno));
    FileDescriptor lock(fd);
    struct stat info;
    if (exclusive && ::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0)
        (void)::fchmod(fd, 0600);
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR)
            return Result<FileDescriptor>::failure("cannot lock " + lockPath + ": " + errorText(errno));
    }
    return lock;
}

struct StoreFile {
    bool exists = false;
    std::string bytes;
};

Result<StoreFile> readStoreFile(const std::string &path) {
    StoreFile file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return file;
        return Result<StoreFile>::failure("cannot open: " + errorText(errno));
    }
    FileDescriptor guard(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return Result<StoreFile>::failure("cannot read its status: " + errorText(errno));
    if (!S_ISREG(info.st_mode))
        return Result<StoreFile>::failure("is not a regular file");
    file.exists = true;
    // Read to the end rather than trusting st_size, with a ceiling.
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Result<StoreFile>::failure("cannot read: " + errorText(errno));
        }
        if (got == 0)
            break;
        if (file.bytes.size() + static_cast<std::size_t>(got) > kMaxStoreBytes)
            return Result<StoreFile>::failure("is larger than " + std::to_string(kMaxStoreBytes >> 20) + " MiB");
        file.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return file;
}

Status writeAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return Status::failure(errorText(errno));
        }
        done += static_cast<std::size_t>(put);
    }
    return Status::success();
}

// Writes a temporary file beside the store (mode 0600 whatever the umask),
// flushes it to disk and renames it over the store, so the store is always
// either the old file or the new one whole. The caller holds the lock.
Status replaceStoreFile(const std::string &path, const std::string &bytes) {
    std::string temporary = path + ".tmp-XXXXXX";
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Status::failure("cannot create a temporary file beside it: " + errorText(errno));
    FileDescriptor guard(fd);
    auto fail = [&](const std::string &what, int error) {
        ::unlink(temporary.c_str());
        return Status::failure(what + " " + temporary + ": " + errorText(error));
    };
    if (::fchmod(fd, 0600) != 0)
        return fail("cannot set the mode of", errno);
    Status written = writeAll(fd, bytes);
    if (!written) {
        ::unlink(temporary.c_str());
        return Status::failure("cannot write " + temporary + ": " + written.message());
    }
    if (::fsync(fd) != 0)
        return fail("cannot flush", errno);
    guard.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("cannot rename over the store", errno);
    // Make the rename itself durable; a folder that cannot be flushed (some
    // file systems refuse) still holds the new file.
    int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return Status::success();
}

// A store that cannot be read is reported once per fault, not on every
// read; reading it successfully again forgets the fault.
std::mutex &unreadableMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::string> &unreadableStores() {
    static std::map<std::string, std::string> messages; // by store path
    return messages;
}

void noteStoreRead(const std::string &path, const Status &loaded) {
    std::lock_guard<std::mutex> lock(unreadableMutex());
    if (loaded) {
        unreadableStores().erase(path);
        return;
    }
    std::string message = "registry store " + path + ": " + loaded.message();
    auto [it, inserted] = unreadableStores().try_emplace(path, message);
    if (!inserted && it->second == message)
        return;
    it->second = message;
    logLine(message + "; reading it as empty");
}

// Reads the store under the shared lock into `tree`. On a fault the
// message says what and where, and `tree` may hold part of the store.
Status loadStore(const std::string &path, MemoryRegistryStore &tree) {
    Result<FileDescriptor> lock = lockStore(path, false);
    if (!lock)
        return lock.status();
    Result<StoreFile> file = readStoreFile(path);
    if (!file)
        return file.status();
    if (!file->exists)
        return Status::success();
    return importRegistryText(tree, file->bytes);
}

} // namespace

FileRegistryStore::FileRegistryStore(std::string path) : path_(std::move(path)) {}

void FileRegistryStore::withSnapshot(const std::function<void(RegistryStore &)> &reader) {
    MemoryRegistryStore tree;
    Status loaded = loadStore(path_, tree);
    noteStoreRead(path_, loaded);
    if (!loaded) {
        MemoryRegistryStore empty;
        reader(empty);
        return;
    }
    reader(tree);
}

Status FileRegistryStore::applyChanges(const std::function<Status(RegistryStore &)> &changes) {
    std::string context = "registry store " + path_;
    Status folder = makeFolders(folderOf(path_));
    if (!folder)
        return folder.withContext(context);
    Result<FileDescriptor> lock = lockStore(path_, true);
    if (!lock)
        return lock.status().withContext(context);
    Result<StoreFile> file = readStoreFile(path_);
    if (!file)
        return Status::failure(context + ": " + file.message() + "; not changed");
    MemoryRegistryStore tree;
    if (file->exists) {
        Status parsed = importRegistryText(tree, file->bytes);
        if (!parsed)
            return Status::failure(context + ": " + parsed.message() +
                                   "; the store is damaged and is left as it is (repair or remove it)");
    }
    Status changed = changes(tree);
    if (!changed)
        return changed;
    std::string text = exportRegistryText(tree);
    if (file->exists && text == file->bytes) {
        // Nothing changed; still tighten a store that others could read.
        struct stat info;
        if (::stat(path_.c_str(), &info) == 0 && (info.st_mode & 077) == 0)
            return Status::success();
    }
    Status written = replaceStoreFile(path_, text);
    if (!written)
        return written.withContext(context);
    return Status::success();
}

bool FileRegistryStore::keyExists(const std::string &keyPath) {
    bool exists = false;
    withSnapshot([&](RegistryStore &tree) { exists = tree.keyExists(keyPath); });
    return exists;
}

Status FileRegistryStore::createKey(const std::string &keyPath) {
    return applyChanges([&](RegistryStore &tree) { return tree.createKey(keyPath); });
}

Status FileRegistryStore::deleteKey(const std::string &keyPath) {
    return applyChanges([&](RegistryStore &tree) { return tree.deleteKey(keyPath); });
}

std::optional<RegistryValue> FileRegistryStore::getValue(const std::string &keyPath, const std::string &valueName) {
    std::optional<RegistryValue> value;
    withSnapshot([&](RegistryStore &tree) { value = tree.getValue(keyPath, valueName); });
    return value;
}

Status FileRegistryStore::setValue(const std::string &keyPath, const std::string &valueName,
                                   const RegistryValue &value) {
    return applyChanges([&](RegistryStore &tree) { return tree.setValue(keyPath, valueName, value); });
}

Status FileRegistryStore::deleteValue(const std::string &keyPath, const std::string &valueName) {
    return applyChanges([&](RegistryStore &tree) { return tree.deleteValue(keyPath, valueName); });
}

std::vector<std::string> FileRegistryStore::subKeys(const std::string &keyPath) {
    std::vector<std::string> names;
    withSnapshot([&](RegistryStore &tree) { names = tree.subKeys(keyPath); });
    return names;
}

std::vector<std::pair<std::string, RegistryValue>> FileRegistryStore::values(const std::string &keyPath) {
    std::vector<std::pair<std::string, RegistryValue>> result;
    withSnapshot([&](RegistryStore &tree) { result = tree.values(keyPath); });
    return result;
}

// ---------------------------------------------------------------------------
// The store in use

namespace {

std::mutex &registryMutex() {
    static std::mutex mutex;
    return mutex;
}

RegistryStore *&replacementStore() {
    static RegistryStore *store = nullptr;
    return store;
}

} // namespace

RegistryStore &registry() {
    std::lock_guard<std::mutex> lock(registryMutex());
    if (replacementStore())
        return *replacementStore();
    // One store object per data folder, kept for the life of the process:
    // a test may point QP_DATA_DIR elsewhere while a caller still holds the
    // reference it got before.
    static std::map<std::string, std::unique_ptr<FileRegistryStore>> stores;
    std::string path = folders().dataFolder() + "registry.dat";
    std::unique_ptr<FileRegistryStore> &store = stores[path];
    if (!store)
        store = std::make_unique<FileRegistryStore>(path);
    return *store;
}

void setRegistry(RegistryStore *replacement) {
    std::lock_guard<std::mutex> lock(registryMutex());
    replacementStore() = replacement;
}

} // namespace qp::platform
