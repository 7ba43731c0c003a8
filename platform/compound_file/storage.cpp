// The storage, stream and enumerator objects over a Document, and the entry
// points that open and create compound files.
#include "platform/compound_file/storage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/text_buffer.h"
#include "base/thread_text.h"
#include "document.h"
#include "platform/com/com_object.h"
#include "platform/com/memory_stream.h"
#include "platform/com/task_memory.h"

namespace qp::com {

namespace {

using compound::Document;
using compound::Node;

// This thread's last failure (a fixed buffer: base/thread_text.h).
thread_local FixedThreadText<1024> lastError;

// Keeps the message for compoundFileError() and picks the result. A negative code is already a
// failing HRESULT and passes through unchanged; zero or a positive code becomes `otherwise`.
// Success is not tested for here, so callers pass only failed statuses.
HRESULT failWith(const Status &status, HRESULT otherwise) {
    lastError = status.message();
    return status.code() < 0 ? static_cast<HRESULT>(status.code()) : otherwise;
}

std::string utf8Of(const char16_t *text) {
    if (!text)
        return {};
    // The length is counted by hand up to the zero unit, because the GLib call below takes it as a
    // number of UTF-16 units.
    std::size_t length = 0;
    while (text[length])
        ++length;
    // Returns null for malformed UTF-16, such as a lone surrogate; the caller then gets an empty
    // string, the same as for a null `text`.
    gchar *converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), static_cast<glong>(length), nullptr,
                                       nullptr, nullptr);
    std::string out = converted ? converted : "";
    g_free(converted);
    return out;
}

// The reverse of utf8Of, for names handed out in a STATSTG. The buffer comes from CoTaskMemAlloc
// because the receiver frees it with CoTaskMemFree. Null means the UTF-8 was malformed or memory
// ran out.
char16_t *taskName(const std::string &utf8) {
    glong units = 0;
    gunichar2 *wide = g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr, &units, nullptr);
    if (!wide)
        return nullptr;
    // `units` leaves out the terminator, so one more is added: "abc" gives 3 units and an 8-byte
    // buffer. A character outside the basic plane counts as two units.
    auto *out = static_cast<char16_t *>(CoTaskMemAlloc((static_cast<std::size_t>(units) + 1) * sizeof(char16_t)));
    if (out) {
        std::memcpy(out, wide, static_cast<std::size_t>(units) * sizeof(char16_t));
        out[units] = 0;
    }
    g_free(wide);
    return out;
}

// Overwrites the whole structure first, so a name still held in it from an earlier call must be
// freed beforehand. pwcsName stays null under STATFLAG_NONAME or when the node has no name.
void fillStat(STATSTG *statistics, const Node &node, DWORD mode, DWORD flags) {
    *statistics = STATSTG{};
    statistics->type = node.storage ? STGTY_STORAGE : STGTY_STREAM;
    // Once a stream's bytes are in memory their length counts, as writes may have changed it;
    // before that the size recorded in the node is used. Storages report 0.
    statistics->cbSize = node.storage ? 0 : (node.data ? node.data->size() : node.size);
    statistics->clsid = node.clsid;
    statistics->grfMode = mode;
    if (flags != STATFLAG_NONAME && !node.name.empty())
        statistics->pwcsName = taskName(node.name);
}

// A name the format can hold: 1 to 31 UTF-16 units, none of "/\:!".
bool validName(const char16_t *name) {
    if (!name || !*name)
        return false;
    std::size_t length = 0;
    for (; name[length]; ++length)
        if (name[length] == u'/' || name[length] == u'\\' || name[length] == u':' || name[length] == u'!')
            return false;
    // With its terminator a name of 31 units takes 32 * 2 = 64 bytes, the whole name field of a
    // directory entry.
    return length <= 31;
}

// Walks a copy of the child list taken when the enumerator was made, so adding or removing
// elements meanwhile neither shifts the position nor invalidates it. The nodes themselves are
// shared: a stream that has grown since reports its new size, and a removed node stays alive until
// the enumerator goes.
class NodeEnumerator final : public ComObject<IEnumSTATSTG> {
public:
    explicit NodeEnumerator(std::vector<std::shared_ptr<Node>> elements, std::size_t at = 0)
        : elements_(std::move(elements)), at_(at) {}
    HRESULT Next(ULONG count, STATSTG *elements, ULONG *fetched) override {
        if (!elements && count)
            return E_POINTER;
        ULONG filled = 0;
        // Both counters advance together, so a short answer still moves the position. With 3
        // elements, at_ = 2 and count = 2, one entry is filled, at_ becomes 3 and the result is
        // S_FALSE.
        for (; filled < count && at_ < elements_.size(); ++filled, ++at_)
            fillStat(&elements[filled], *elements_[at_], STGM_READ, STATFLAG_DEFAULT);
        if (fetched)
            *fetched = filled;
        return filled == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // at_ never exceeds the element count, so this cannot wrap. Skip(5) with 2 left moves to
        // the end and returns S_FALSE.
        std::size_t left = elements_.size() - at_;
        at_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        at_ = 0;
        return S_OK;
    }
    // The copy starts at the current position, not at the first element, and the two advance
    // independently afterwards.
    HRESULT Clone(IEnumSTATSTG **copy) override {
        if (!copy)
            return E_POINTER;
        *copy = new NodeEnumerator(elements_, at_);
        return S_OK;
    }

private:
    ~NodeEnumerator() override = default;
    std::vector<std::shared_ptr<Node>> elements_;
    std::size_t at_;
};

// A stream read straight from the file through libgsf (read-only opens).
class InputStream final : public ComObject<IStream> {
public:
    InputStream(std::shared_ptr<Document> document, std::shared_ptr<Node> node, compound::GRef<GsfInput> input)
        : document_(std::move(document)), node_(std::move(node)), input_(std::move(input)) {}
    // Reads from position_ and stops at the end of the stream. Reaching the end is no error: the
    // result is S_OK with fewer bytes, or none, in *read.
    HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && count)
            return E_POINTER;
        gsf_off_t size = gsf_input_size(input_.get());
        if (position_ >= static_cast<std::uint64_t>(size) || count == 0)
            return S_OK;
        // Never asks for more than is left, since gsf_input_read fails on a short read instead of
        // returning part. With size 100, position 90 and count 50, `take` is 10.
        ULONG take = static_cast<ULONG>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(size) - position_));
        // Seeks before every read because position_, not the input's own offset, is the position
        // that counts. gsf_input_seek returns true on failure, hence the test without a negation.
        if (gsf_input_seek(input_.get(), static_cast<gsf_off_t>(position_), G_SEEK_SET) ||
            !gsf_input_read(input_.get(), take, static_cast<guint8 *>(buffer))) {
            lastError = document_->path() + ": the stream \"" + node_->name +
                        "\" ends before its size (its chain of sectors is short)";
            return STG_E_READFAULT;
        }
        // Moved only after a successful read, so a failed one leaves the position where it was and
        // *read at 0.
        position_ += take;
        if (read)
            *read = take;
        return S_OK;
    }
    HRESULT Write(const void *, ULONG, ULONG *written) override {
        if (written)
            *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *position) override {
        // An unknown origin gives -1, which the check below rejects together with a move to before
        // the start. In a stream of 100 bytes, -10 from the end gives 90, while -101 fails and
        // leaves the position alone. Positions past the end are accepted; Read returns no bytes
        // there.
        std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                            : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(position_)
                            : origin == STREAM_SEEK_END ? static_cast<std::int64_t>(gsf_input_size(input_.get()))
                                                        : -1;
        if (base < 0 || (move < 0 && base + move < 0))
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move);
        if (position)
            *position = position_;
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t) override { return STG_E_ACCESSDENIED; }
    HRESULT CopyTo(IStream *target, std::uint64_t count, std::uint64_t *read, std::uint64_t *written) override {
        return copyStream(this, target, count, read, written);
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Stat(STATSTG *statistics, DWORD flags) override {
        if (!statistics)
            return E_POINTER;
        fillStat(statistics, *node_, STGM_READ, flags);
        // Replaces the size fillStat took from the node with that of the open input, the one Read
        // and Seek go by.
        statistics->cbSize = static_cast<std::uint64_t>(gsf_input_size(input_.get()));
        return S_OK;
    }

    // The copy loop for both stream classes, built only on Read and Write, so the two ends may be
    // of different kinds. It starts at the source's current position and advances it. The totals
    // grow piece by piece, so after a failure they still tell how far the copy got.
    static HRESULT copyStream(IStream *source, IStream *target, std::uint64_t count, std::uint64_t *read,
                              std::uint64_t *written) {
        if (read)
            *read = 0;
        if (written)
            *written = 0;
        if (!target)
            return E_POINTER;
        std::vector<char> buffer(64 * 1024);
        // Copies in pieces of at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928. The
        // minimum is taken in 64 bits before the cast, so a huge `count` is not cut down to its
        // low half.
        while (count > 0) {
            ULONG got = 0, put = 0;
            HRESULT result =
                source->Read(buffer.data(), static_cast<ULONG>(std::min<std::uint64_t>(count, buffer.size())), &got);
            if (FAILED(result))
                return result;
            // The source ended before `count` was reached. This still ends in S_OK, so a caller
            // can pass a very large count to copy everything that remains.
            if (got == 0)
                break;
            if (read)
                *read += got;
            result = target->Write(buffer.data(), got, &put);
            // Added before the result is checked, so bytes the target took ahead of a failure are
            // counted too.
            if (written)
                *written += put;
            if (FAILED(result))
                return result;
            count -= got;
        }
        return S_OK;
    }

private:
    ~InputStream() override = default;
    // Shared ownership keeps the document alive while a stream is open, even after the storage it
    // came from is released.
    std::shared_ptr<Document> document_;
    std::shared_ptr<Node> node_;
    compound::GRef<GsfInput> input_;
    std::uint64_t position_ = 0;
};

// A stream of a writable document: its bytes in memory, part of the tree the
// root's Commit writes.
class NodeStream final : public ComObject<IStream> {
public:
    NodeStream(std::shared_ptr<Document> document, std::shared_ptr<Node> node)
        : document_(std::move(document)), node_(std::move(node)) {}
    HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
        if (read)
            *read = 0;
        if (!buffer && count)
            return E_POINTER;
        // The node's bytes must already be loaded. Storage sees to that before it makes a
        // NodeStream: CreateStream sets an empty string and OpenStream reads the content in.
        const std::string &data = *node_->data;
        if (position_ >= data.size())
            return S_OK;
        ULONG take = static_cast<ULONG>(std::min<std::uint64_t>(count, data.size() - position_));
        std::memcpy(buffer, data.data() + position_, take);
        position_ += take;
        if (read)
            *read = take;
        return S_OK;
    }
    HRESULT Write(const void *buffer, ULONG count, ULONG *written) override {
        if (written)
            *written = 0;
        if (!buffer && count)
            return E_POINTER;
        std::string &data = *node_->data;
        if (position_ + count > kMemoryStreamLimit)
            return STG_E_INSUFFICIENTMEMORY;
        // Writing past the end first grows the string, and the gap is filled with zeros. With 10
        // bytes, position 15 and count 5, the size becomes 20 and bytes 10 to 14 are zero.
        if (position_ + count > data.size())
            data.resize(position_ + count);
        std::memcpy(data.data() + position_, buffer, count);
        position_ += count;
        // The node's size is kept equal to the length of its bytes, and the document is marked
        // changed so that a direct root saves it when released.
        node_->size = data.size();
        document_->markChanged();
        if (written)
            *written = count;
        return S_OK;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t *position) override {
        std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                            : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(position_)
                            : origin == STREAM_SEEK_END ? static_cast<std::int64_t>(node_->data->size())
                                                        : -1;
        if (base < 0 || (move < 0 && base + move < 0))
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move);
        if (position)
            *position = position_;
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t size) override {
        if (size > kMemoryStreamLimit)
            return STG_E_INSUFFICIENTMEMORY;
        // Growing adds zero bytes and shrinking drops the tail. position_ is left alone, so after
        // shrinking it may lie past the end, where Read returns nothing.
        node_->data->resize(size);
        node_->size = size;
        document_->markChanged();
        return S_OK;
    }
    HRESULT CopyTo(IStream *target, std::uint64_t count, std::uint64_t *read, std::uint64_t *written) override {
        return InputStream::copyStream(this, target, count, read, written);
    }
    // Nothing to do: writes go straight into the shared node, and they reach the file only when
    // the root storage saves the document.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT Stat(STATSTG *statistics, DWORD flags) override {
        if (!statistics)
            return E_POINTER;
        fillStat(statistics, *node_, STGM_READWRITE, flags);
        return S_OK;
    }

private:
    ~NodeStream() override = default;
    std::shared_ptr<Document> document_;
    std::shared_ptr<Node> node_;
    std::uint64_t position_ = 0;
};

// A view of one storage node in a shared Document. Inner storages and streams made from it hold
// the same Document, so their changes land in one tree, and only the object with root_ set writes
// or reverts it.
class Storage final : public ComObject<IStorage> {
public:
    Storage(std::shared_ptr<Document> document, std::shared_ptr<Node> node, bool root)
        : document_(std::move(document)), node_(std::move(node)), root_(root) {}

    HRESULT CreateStream(const char16_t *name, DWORD mode, DWORD, DWORD, IStream **stream) override {
        if (!stream)
            return E_POINTER;
        *stream = nullptr;
        if (!document_->writable())
            return STG_E_ACCESSDENIED;
        if (!validName(name))
            return STG_E_INVALIDNAME;
        // Under STGM_CREATE an existing element, even a storage with children, gives way to a new
        // node. A stream still open on the old node keeps its bytes but is no longer part of the
        // tree.
        std::shared_ptr<Node> node = replaceable(utf8Of(name), mode);
        if (!node)
            return STG_E_FILEALREADYEXISTS;
        node->storage = false;
        // Sets an empty string rather than leaving the bytes unset, because NodeStream uses them
        // without checking.
        node->data = std::string();
        document_->markChanged();
        *stream = new NodeStream(document_, node);
        return S_OK;
    }
    HRESULT OpenStream(const char16_t *name, void *, DWORD, DWORD, IStream **stream) override {
        if (!stream)
            return E_POINTER;
        *stream = nullptr;
        std::shared_ptr<Node> node = node_->child(utf8Of(name));
        if (!node || node->storage)
            return STG_E_FILENOTFOUND;
        if (document_->writable()) {
            // The content is read once, on the first open. Later opens share the same bytes, so
            // they see each other's writes; reading again would overwrite changes not yet saved.
            if (!node->data) {
                Result<std::string> bytes = document_->readWhole(*node);
                if (!bytes.ok())
                    return failWith(bytes.status(), STG_E_READFAULT);
                node->data = std::move(*bytes);
            }
            *stream = new NodeStream(document_, node);
            return S_OK;
        }
        // A read-only document opens an input for the stream instead of loading it, so its bytes
        // are read only when Read asks for them.
        Result<compound::GRef<GsfInput>> input = document_->openInput(*node);
        if (!input.ok())
            return failWith(input.status(), STG_E_READFAULT);
        *stream = new InputStream(document_, node, *input);
        return S_OK;
    }
    HRESULT CreateStorage(const char16_t *name, DWORD mode, DWORD, DWORD, IStorage **storage) override {
        if (!storage)
            return E_POINTER;
        *storage = nullptr;
        if (!document_->writable())
            return STG_E_ACCESSDENIED;
        if (!validName(name))
            return STG_E_INVALIDNAME;
        std::shared_ptr<Node> node = replaceable(utf8Of(name), mode);
        if (!node)
            return STG_E_FILEALREADYEXISTS;
        node->storage = true;
        document_->markChanged();
        *storage = new Storage(document_, node, false);
        return S_OK;
    }
    HRESULT OpenStorage(const char16_t *name, IStorage *, DWORD, char16_t **, DWORD, IStorage **storage) override {
        if (!storage)
            return E_POINTER;
        *storage = nullptr;
        std::shared_ptr<Node> node = node_->child(utf8Of(name));
        if (!node || !node->storage)
            return STG_E_FILENOTFOUND;
        *storage = new Storage(document_, node, false);
        return S_OK;
    }
    HRESULT Commit(DWORD) override {
        // On an inner or read-only storage this succeeds without writing. On the root it saves
        // whether the document is direct or transacted.
        if (!root_ || !document_->writable())
            return S_OK;
        Status saved = document_->save();
        return saved.ok() ? S_OK : failWith(saved, STG_E_CANTSAVE);
    }
    HRESULT Revert() override {
        if (!root_ || !document_->writable())
            return S_OK;
        Status reverted = document_->revert();
        if (!reverted.ok())
            return failWith(reverted, STG_E_READFAULT);
        // Takes the root from the document again, so that this object works on the tree the
        // document holds after the revert.
        node_ = document_->root();
        return S_OK;
    }
    HRESULT EnumElements(DWORD, void *, DWORD, IEnumSTATSTG **elements) override {
        if (!elements)
            return E_POINTER;
        *elements = new NodeEnumerator(node_->children);
        return S_OK;
    }
    HRESULT DestroyElement(const char16_t *name) override {
        if (!document_->writable())
            return STG_E_ACCESSDENIED;
        if (!name)
            return STG_E_INVALIDNAME;
        std::string wanted = utf8Of(name);
        auto &children = node_->children;
        for (auto child = children.begin(); child != children.end(); ++child) {
            // Names are compared without regard to case for ASCII letters only: "Data" matches
            // "DATA", but "é" and "É" differ. replaceable() uses the same comparison, so creating
            // and destroying agree on what counts as the same name.
            if (g_ascii_strcasecmp((*child)->name.c_str(), wanted.c_str()) == 0) {
                // Erasing invalidates the iterator, so the loop must be left at once. Removing a
                // storage's node takes its whole subtree out of the document.
                children.erase(child);
                document_->markChanged();
                return S_OK;
            }
        }
        return STG_E_FILENOTFOUND;
    }
    HRESULT SetClass(REFCLSID clsid) override {
        if (!document_->writable())
            return STG_E_ACCESSDENIED;
        node_->clsid = clsid;
        document_->markChanged();
        return S_OK;
    }
    HRESULT Stat(STATSTG *statistics, DWORD flags) override {
        if (!statistics)
            return E_POINTER;
        fillStat(statistics, *node_, document_->writable() ? STGM_READWRITE : STGM_READ, flags);
        // The root reports the path of the file as its name instead of the name of its node.
        if (root_ && flags != STATFLAG_NONAME) {
            std::string name = document_->path();
            statistics->pwcsName = taskName(name);
        }
        return S_OK;
    }

private:
    ~Storage() override {
        // A direct document is written when its root goes; a transacted one
        // keeps only what was committed.
        if (root_ && document_->writable() && !document_->transacted() && document_->changed()) {
            // A destructor has no result to return, so a failed save shows only in
            // compoundFileError(). A caller that needs the result calls Commit before the last
            // Release.
            Status saved = document_->save();
            if (!saved.ok())
                lastError = saved.message();
        }
    }

    // A fresh child of the name, replacing an existing one under STGM_CREATE;
    // nullptr when one exists and may not be replaced.
    std::shared_ptr<Node> replaceable(const std::string &name, DWORD mode) {
        auto &children = node_->children;
        auto fresh = std::make_shared<Node>();
        fresh->name = name;
        for (auto &child : children) {
            if (g_ascii_strcasecmp(child->name.c_str(), name.c_str()) == 0) {
                if (!(mode & STGM_CREATE))
                    return nullptr;
                // `child` is a reference into the list, so the new node takes the old one's place
                // and the order of the elements stays the same. The caller sets the kind of the
                // node and marks the document changed.
                child = fresh;
                return fresh;
            }
        }
        children.push_back(fresh);
        return fresh;
    }

    std::shared_ptr<Document> document_;
    std::shared_ptr<Node> node_;
    bool root_;
};

// The common path behind the three entry points. It clears the thread's message first, so text
// left after a success can only come from this call.
HRESULT openOrCreate(const char16_t *name, DWORD mode, bool create, unsigned sectorSize, IStorage **storage) {
    lastError.clear();
    if (!storage)
        return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    if (!name || !*name) {
        lastError = "no file name given";
        return STG_E_INVALIDNAME;
    }
    std::string path = utf8Of(name);
    DWORD access = mode & 0x3;
    // The low two bits hold the access: 0 read, 1 write, 2 both. Write-only and the undefined
    // value 3 are refused.
    if (access == STGM_WRITE || access > STGM_READWRITE) {
        lastError = path + ": unsupported access mode";
        return STG_E_INVALIDFLAG;
    }
    // A newly created document is writable whatever the access bits say; an opened one needs
    // STGM_READWRITE.
    bool writable = create || access == STGM_READWRITE;
    auto document = std::make_shared<Document>(path, writable, (mode & STGM_TRANSACTED) != 0, sectorSize);
    if (create) {
        std::error_code error;
        // The overload with an error code does not throw when the path cannot be examined; it then
        // reports false and creation goes on.
        if (!(mode & STGM_CREATE) && std::filesystem::exists(path, error)) {
            lastError = path + ": the file exists";
            return STG_E_FILEALREADYEXISTS;
        }
        document->startEmpty();
    } else {
        Status loaded = document->load();
        if (!loaded.ok()) {
            // Adds the first recorded damage to the message while keeping the code, so failWith
            // still returns the specific result.
            if (!document->damage().empty())
                loaded = Status::failure(loaded.message() + " (" + document->damage().front() + ")", loaded.code());
            return failWith(loaded, STG_E_DOCFILECORRUPT);
        }
        // The open succeeds with whatever could be read. The message is set all the same, so a
        // caller learns of the damage only by asking compoundFileError() after S_OK.
        if (!document->damage().empty())
            lastError = path + ": damaged compound file, read what could be read: " + document->damage().front();
    }
    *storage = new Storage(document, document->root(), true);
    return S_OK;
}

} // namespace

HRESULT StgOpenStorage(const char16_t *name, IStorage *, DWORD mode, char16_t **, DWORD, IStorage **storage) {
    return openOrCreate(name, mode, false, 512, storage);
}

HRESULT StgCreateDocfile(const char16_t *name, DWORD mode, DWORD, IStorage **storage) {
    return openOrCreate(name, mode, true, 512, storage);
}

HRESULT StgCreateStorageEx(const char16_t *name, DWORD mode, DWORD format, DWORD, STGOPTIONS *options, void *,
                           REFIID riid, void **storage) {
    if (!storage)
        return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    // Both formats lead to the same kind of file; other formats and interfaces are refused before
    // the path is looked at.
    if ((format != STGFMT_DOCFILE && format != STGFMT_STORAGE) || riid != IID_IStorage)
        return STG_E_INVALIDPARAMETER;
    // Without options the sectors have 512 bytes, as in StgCreateDocfile.
    unsigned sectorSize = options ? options->ulSectorSize : 512;
    if (sectorSize != 512 && sectorSize != 4096)
        return STG_E_INVALIDPARAMETER;
    // A typed local is needed because an IStorage ** cannot stand in for the void ** of the
    // caller. It stays null when openOrCreate fails, so *storage is then null too.
    IStorage *made = nullptr;
    HRESULT result = openOrCreate(name, mode, true, sectorSize, &made);
    *storage = made;
    return result;
}

HRESULT WriteClassStg(IStorage *storage, REFCLSID clsid) {
    if (!storage)
        return E_POINTER;
    return storage->SetClass(clsid);
}

std::string compoundFileError() { return lastError.str(); }

std::string elementNameUtf8(const STATSTG &element) { return utf8Of(element.pwcsName); }

} // namespace qp::com
