// The registry: a store of keys and values (text, 32-bit number, binary)
// kept in one file in the data folder ("registry.dat").
//
// Key paths are backslash-separated texts such as
// "HKEY_CURRENT_USER\Software\Quorvane Corp." (they are registry names, not
// file paths); key and value names are compared without regard to case but
// keep the case they were created with. Enumeration is in a stable order
// (sorted without regard to case). Every change is written at once: under an
// exclusive lock on the file's lock file, the store is read again, changed,
// written to a temporary file and renamed over the old one, so concurrent
// jobs never lose each other's values and a crash never leaves half a file.
// The file is created with mode 0600: it holds refresh keys and secrets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qp::platform {

enum class RegistryValueType : std::uint32_t {
    Text = 1,   // REG_SZ
    Binary = 3, // REG_BINARY
    Number = 4  // REG_DWORD
};

struct RegistryValue {
    RegistryValueType type = RegistryValueType::Text;
    std::string text;                // Text
    std::uint32_t number = 0;        // Number
    std::vector<std::uint8_t> bytes; // Binary

    static RegistryValue fromText(std::string text);
    static RegistryValue fromNumber(std::uint32_t number);
    static RegistryValue fromBytes(std::vector<std::uint8_t> bytes);
    bool operator==(const RegistryValue &) const = default;
};

// Key paths tolerate doubled, leading and trailing backslashes ("A\\B\" is
// "A\B"); the empty path is the root above the top-level keys, which exists,
// can be enumerated and holds no values. A value name may be empty (the
// key's default value).
class RegistryStore {
public:
    virtual ~RegistryStore() = default;

    // True when the key exists (always for the root).
    virtual bool keyExists(const std::string &keyPath) = 0;
    // Creates the key and any missing parents; fails for the root.
    virtual Status createKey(const std::string &keyPath) = 0;
    // Deletes the key with its values and sub-keys; a missing key is success.
    virtual Status deleteKey(const std::string &keyPath) = 0;
    // The value, or nothing when the key or the value is missing.
    virtual std::optional<RegistryValue> getValue(const std::string &keyPath, const std::string &valueName) = 0;
    // Creates the key when missing; an existing value keeps its name's case.
    virtual Status setValue(const std::string &keyPath, const std::string &valueName, const RegistryValue &value) = 0;
    // A missing value or key is success.
    virtual Status deleteValue(const std::string &keyPath, const std::string &valueName) = 0;
    // Names of the direct sub-keys, in stable order; empty for a missing key.
    virtual std::vector<std::string> subKeys(const std::string &keyPath) = 0;
    // Values of the key, in stable order; empty for a missing key.
    virtual std::vector<std::pair<std::string, RegistryValue>> values(const std::string &keyPath) = 0;

    // Runs `changes` as one change of the store: the file store runs it
    // under one lock against the store read once, and writes the file once,
    // only when `changes` succeeds (all or nothing). Returns the failure of
    // `changes` or of the write. Here: simply calls it.
    virtual Status applyChanges(const std::function<Status(RegistryStore &)> &changes) { return changes(*this); }
    // Calls `reader` with the whole store as it is now (the file store reads
    // its file once, so a walk over many keys is cheap and consistent). The
    // store given to `reader` lives only during the call. Here: the store.
    virtual void withSnapshot(const std::function<void(RegistryStore &)> &reader) { reader(*this); }
};

// The store in a file. `path` is the store file; its lock file is path + ".lock".
// Every call reads the file again. A store file that cannot be read or
// parsed reads as empty (and is logged once through logLine); changes to it
// fail and leave it untouched, so a damaged store is never overwritten.
class FileRegistryStore : public RegistryStore {
public:
    explicit FileRegistryStore(std::string path);
    bool keyExists(const std::string &keyPath) override;
    Status createKey(const std::string &keyPath) override;
    Status deleteKey(const std::string &keyPath) override;
    std::optional<RegistryValue> getValue(const std::string &keyPath, const std::string &valueName) override;
    Status setValue(const std::string &keyPath, const std::string &valueName, const RegistryValue &value) override;
    Status deleteValue(const std::string &keyPath, const std::string &valueName) override;
    std::vector<std::string> subKeys(const std::string &keyPath) override;
    std::vector<std::pair<std::string, RegistryValue>> values(const std::string &keyPath) override;
    Status applyChanges(const std::function<Status(RegistryStore &)> &changes) override;
    void withSnapshot(const std::function<void(RegistryStore &)> &reader) override;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Test double: the same behaviour, kept in memory.
class MemoryRegistryStore : public RegistryStore {
public:
    MemoryRegistryStore();
    ~MemoryRegistryStore() override;
    MemoryRegistryStore(const MemoryRegistryStore &) = delete;
    MemoryRegistryStore &operator=(const MemoryRegistryStore &) = delete;
    bool keyExists(const std::string &keyPath) override;
    Status createKey(const std::string &keyPath) override;
    Status deleteKey(const std::string &keyPath) override;
    std::optional<RegistryValue> getValue(const std::string &keyPath, const std::string &valueName) override;
    Status setValue(const std::string &keyPath, const std::string &valueName, const RegistryValue &value) override;
    Status deleteValue(const std::string &keyPath, const std::string &valueName) override;
    std::vector<std::string> subKeys(const std::string &keyPath) override;
    std::vector<std::pair<std::string, RegistryValue>> values(const std::string &keyPath) override;

private:
    struct Tree;
    Tree *tree_;
};

// The names of a key path's levels: "A\\B\", "\A\B" and "A\B" all give
// {"A", "B"}; "" gives none (the root).
std::vector<std::string> splitKeyPath(const std::string &keyPath);

// The text form of a store (what the qpreg tool imports and exports, and
// what the store file holds); the format is documented in
// docs/formats/registry-store.md.
// Export: the key `rootKey` with everything below it (the whole store for
// ""), under their full paths; only the header line when the key is missing.
std::string exportRegistryText(RegistryStore &store, const std::string &rootKey = "");
// Import: merges the text into the store (creates keys, sets values, never
// deletes). The whole text is checked first; on a fault nothing is changed
// and the message says "line N: what is wrong".
Status importRegistryText(RegistryStore &store, const std::string &text);

// The store in use: a FileRegistryStore at <data folder>/registry.dat, made
// on first use, unless a test set its own.
RegistryStore &registry();
// nullptr restores the file store; the caller keeps ownership.
void setRegistry(RegistryStore *replacement);

} // namespace qp::platform
