// The document behind a compound file's storage objects: its tree of
// storages and streams as read from the file through libgsf, the changes
// made since, and the writing of the whole tree to a temporary file beside
// the file, renamed over it. Internal to platform/compound_file/.
#pragma once

#include <gsf/gsf.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/com/guid.h"

namespace qp::com::compound {

// Takes over one reference of a GObject and drops it when it goes.
template <typename Object>
class GRef {
public:
    GRef() = default;
    explicit GRef(Object *object) : object_(object) {}
    GRef(const GRef &other) : object_(other.object_) {
        if (object_)
            g_object_ref(object_);
    }
    GRef &operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_)
            g_object_unref(object_);
    }
    Object *get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    Object *object_ = nullptr;
};

// One element: a storage with its children, or a stream.
struct Node {
    std::string name; // UTF-8
    bool storage = false;
    CLSID clsid{};
    std::vector<std::shared_ptr<Node>> children;
    // Read from the file: a storage's own infile; a stream's container and
    // its index there. A stream the file could not describe keeps `fault`.
    GRef<GsfInfile> infile;
    GRef<GsfInfile> container;
    int index = -1;
    std::string fault;
    // A stream's size, and its bytes once opened for writing.
    std::uint64_t size = 0;
    std::optional<std::string> data;

    std::shared_ptr<Node> child(const std::string &childName) const;
};

// The deepest storage nesting read or written (deeper ones are a fault).
inline constexpr int kMaxDepth = 64;

class Document {
public:
    Document(std::string path, bool writable, bool transacted, unsigned sectorSize)
        : path_(std::move(path)), writable_(writable), transacted_(transacted), sectorSize_(sectorSize) {}

    // Reads the tree of the file at path(). Damage stepped around (elements
    // left out, chains cut) is kept in damage().
    Status load();
    const std::vector<std::string> &damage() const { return damage_; }
    // An empty tree (a new file).
    void startEmpty();
    // Writes the tree to a temporary file beside path() and renames it over.
    Status save();
    // Back to the file as it is (or empty for a file not yet written).
    Status revert();

    // A stream's whole bytes (for writing, or the save of an unchanged one).
    Result<std::string> readWhole(const Node &stream) const;
    // A new input on a stream's bytes in the file.
    Result<GRef<GsfInput>> openInput(const Node &stream) const;

    const std::string &path() const { return path_; }
    bool writable() const { return writable_; }
    bool transacted() const { return transacted_; }
    const std::shared_ptr<Node> &root() const { return root_; }
    void markChanged() { changed_ = true; }
    bool changed() const { return changed_; }

private:
    Status loadTree();
    Status writeTo(GsfOutfile *outfile, const Node &storage, int depth);

    std::string path_;
    bool writable_;
    bool transacted_;
    unsigned sectorSize_;
    bool fromFile_ = false;
    bool changed_ = false;
    std::shared_ptr<Node> root_;
    std::vector<std::string> damage_;
};

} // namespace qp::com::compound
