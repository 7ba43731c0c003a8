/*
 * Loads a compound file into a tree of nodes through libgsf, hands out the bytes of its streams,
 * and writes the tree back as a new file that replaces the old one. Loading checks the header,
 * then walks the storages and notes stream sizes but no stream bytes; those are read later through
 * the libgsf object each node keeps. Saving prefers bytes held in a node to those in the file, and
 * commits the temporary file only once writing, padding and flushing have succeeded.
 */
#include "document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/com/guid.h"
#include "platform/compound_file/storage.h"
#include "platform/file_commit.h"

namespace qp::com::compound {

namespace {

constexpr std::array<unsigned char, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Upper bound of one read when a stream is copied: 150,000 bytes go in pieces of 65,536, 65,536
// and 18,928.
constexpr std::size_t kCopyChunk = 64 * 1024;

Status fault(HRESULT code, const std::string &message) { return Status::failure(message, code); }

// Takes over `error` and frees it, so the text is copied out first. A null error, or one without a
// message, gives `otherwise`.
std::string gerrorText(GError *error, const char *otherwise) {
    std::string text = error && error->message ? error->message : otherwise;
    if (error)
        g_error_free(error);
    return text;
}

CLSID classOf(GsfInfile *infile) {
    std::array<std::uint8_t, 16> bytes{};
    if (!GSF_IS_INFILE_MSOLE(infile) || !gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(infile), bytes.data()))
        return CLSID{};
    return guidFromStoredBytes(bytes);
}

// libgsf reports the damage it steps around (and the inputs it refuses
// mid-walk) through GLib's log, not to its caller: while a document loads,
// those messages are collected for this thread, put in plain words.
thread_local std::vector<std::string> *collected = nullptr;

// Recognises messages by fragments of libgsf's own wording. Any other message is cut to its first
// line; one without a line break stays whole.
std::string plainFault(const std::string &message) {
    if (message.find("seen_before->data") != std::string::npos)
        return "a directory entry refers to itself or to an entry already seen";
    if (message.find("entry < seen_before->len") != std::string::npos)
        return "a directory entry points past the directory";
    if (message.find("size <=") != std::string::npos)
        return "a stream is longer than the file";
    if (message.find("instead of a terminator") != std::string::npos)
        return "a chain of sectors loops or ends without its terminator";
    if (message.find("Invalid metabat") != std::string::npos || message.find("Invalid block") != std::string::npos)
        return "a chain of sectors leaves the file";
    return message.substr(0, message.find('\n'));
}

// Runs inside libgsf calls. With no load on this thread `collected` is null and the message is
// dropped; a fault already listed is not added again.
void collectGsfMessage(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
    if (collected && message) {
        std::string fault = plainFault(message);
        if (std::find(collected->begin(), collected->end(), fault) == collected->end())
            collected->push_back(fault);
    }
}

// GLib's handlers are process-wide, so they are installed once: the initialiser of a local static
// runs a single time even when several threads load together. The thread-local `collected` keeps
// their messages apart.
void routeGsfMessages() {
    static const bool routed = [] {
        for (const char *domain : {"libgsf:msole", "libgsf"})
            g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), collectGsfMessage, nullptr);
        return true;
    }();
    (void)routed;
}

// Reads the children of `infile` into `node`, storages recursively.
Status walk(GsfInfile *infile, Node &node, int depth, const std::string &where) {
    // The root is walked at depth 0, so storages up to 64 levels below it are read and one at
    // level 65 fails the whole load.
    if (depth > kMaxDepth)
        return fault(STG_E_DOCFILECORRUPT, where + ": storages nested deeper than " + std::to_string(kMaxDepth));
    int count = gsf_infile_num_children(infile);
    for (int i = 0; i < count; ++i) {
        auto child = std::make_shared<Node>();
        const char *name = gsf_infile_name_by_index(infile, i);
        child->name = name ? name : "";
        child->container = GRef<GsfInfile>(GSF_INFILE(g_object_ref(infile)));
        child->index = i;
        GsfInput *input = gsf_infile_child_by_index(infile, i);
        if (!input) {
            // The element stays in the tree with its fault instead of failing the load; openInput
            // reports the fault later. A save that meets it fails too, unless the node has been
            // given `data`.
            child->fault = "cannot read the element \"" + child->name + "\" (its chain of sectors is broken)";
        } else if (GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0) {
            // libgsf gives a child count of -1 for a stream, which can be an infile object too, so
            // the type test alone would not tell them apart.
            child->storage = true;
            child->infile = GRef<GsfInfile>(GSF_INFILE(input));
            child->clsid = classOf(child->infile.get());
            Status inner = walk(child->infile.get(), *child, depth + 1, where + "/" + child->name);
            if (!inner.ok())
                return inner;
        } else {
            gsf_off_t size = gsf_input_size(input);
            child->size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
            g_object_unref(input);
        }
        node.children.push_back(std::move(child));
    }
    return Status::success();
}

// The sector size the file's header gives, or nullopt when the file starts
// with no compound-file signature.
Result<unsigned> headerSectorSize(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Result<unsigned>::failure(path + ": " + std::strerror(errno), STG_E_FILENOTFOUND);
    std::array<unsigned char, 32> header{};
    std::size_t got = std::fread(header.data(), 1, header.size(), file);
    std::fclose(file);
    if (got < header.size() || !std::equal(kSignature.begin(), kSignature.end(), header.begin()))
        return Result<unsigned>::failure(path + ": not a compound file (no compound-file signature)",
                                         STG_E_INVALIDHEADER);
    // Little-endian exponent at offset 30: bytes 09 00 give 9 and so 512-byte sectors, 0C 00 give
    // 12 and so 4,096.
    unsigned shift = header[30] | (header[31] << 8);
    if (shift != 9 && shift != 12)
        return Result<unsigned>::failure(path + ": not a compound file (sector shift " + std::to_string(shift) + ")",
                                         STG_E_INVALIDHEADER);
    return 1u << shift;
}

// libgsf's writer, with 4,096-byte sectors, names one block allocation
// sector more than it writes when the table needs more than a few entries:
// the file ends before that last sector (all free entries), and readers
// refuse it. Fills the file up to the end of every table sector its header
// names, with the free entries (0xFF bytes) the missing sector holds.
Status completeTableSectors(std::FILE *file, unsigned sectorSize) {
    // The reads below go through the descriptor and would miss what stdio still buffers.
    if (std::fflush(file) != 0)
        return Status::failure(std::strerror(errno));
    int descriptor = fileno(file);
    std::array<unsigned char, 512> header{};
    if (pread(descriptor, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        return Status::failure("cannot read back the header written");
    auto word = [&](std::size_t at) {
        return std::uint32_t(header[at]) | std::uint32_t(header[at + 1]) << 8 | std::uint32_t(header[at + 2]) << 16 |
               std::uint32_t(header[at + 3]) << 24;
    };
    // The header lists at most 109 table sectors: the last number sits at 0x4C + 4 * 108 = 508 and
    // ends with the 512 bytes read, so the limit also keeps `word` inside `header`.
    std::uint32_t tableSectors = std::min<std::uint32_t>(word(0x2C), 109);
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < tableSectors; ++i) {
        std::uint32_t sector = word(0x4C + 4 * i);
        // Numbers from 0xFFFFFFFA up are markers of the format, not sectors. The header takes the
        // space of one sector, so sector 5 with 4,096-byte sectors ends at (5 + 2) * 4,096 =
        // 28,672.
        if (sector < 0xFFFFFFFA)
            end = std::max<std::uint64_t>(end, (std::uint64_t(sector) + 2) * sectorSize);
    }
    struct stat written {};
    if (fstat(descriptor, &written) != 0)
        return Status::failure(std::strerror(errno));
    if (static_cast<std::uint64_t>(written.st_size) >= end)
        return Status::success();
    std::vector<unsigned char> free(end - static_cast<std::uint64_t>(written.st_size), 0xFF);
    if (pwrite(descriptor, free.data(), free.size(), written.st_size) != static_cast<ssize_t>(free.size()))
        return Status::failure(std::strerror(errno));
    return Status::success();
}

} // namespace

std::shared_ptr<Node> Node::child(const std::string &childName) const {
    for (const auto &each : children) {
        // Element names compare without regard to case, as in the format.
        if (g_ascii_strcasecmp(each->name.c_str(), childName.c_str()) == 0)
            return each;
    }
    return nullptr;
}

Status Document::load() {
    routeGsfMessages();
    damage_.clear();
    // Set only while loadTree runs and reset on success and failure alike, so messages from later
    // stream reads do not reach damage_.
    collected = &damage_;
    Status loaded = loadTree();
    collected = nullptr;
    return loaded;
}

Status Document::loadTree() {
    Result<unsigned> sector = headerSectorSize(path_);
    if (!sector.ok())
        return sector.status();
    // Replaces the size given to the constructor, so that save keeps the sector size of the file.
    sectorSize_ = *sector;
    GError *error = nullptr;
    GRef<GsfInput> input(gsf_input_stdio_new(path_.c_str(), &error));
    if (!input)
        return fault(STG_E_FILENOTFOUND, path_ + ": " + gerrorText(error, "cannot open"));
    GRef<GsfInfile> infile(gsf_infile_msole_new(input.get(), &error));
    if (!infile)
        return fault(STG_E_DOCFILECORRUPT,
                     path_ + ": damaged compound file: " + gerrorText(error, "its header or tables cannot be read"));
    // Built aside and moved into root_ only after the walk succeeds, so a failed load keeps the
    // earlier tree and its changed_ mark.
    auto root = std::make_shared<Node>();
    root->storage = true;
    root->infile = infile;
    root->clsid = classOf(infile.get());
    Status walked = walk(infile.get(), *root, 0, path_);
    if (!walked.ok())
        return walked;
    root_ = std::move(root);
    fromFile_ = true;
    changed_ = false;
    return Status::success();
}

void Document::startEmpty() {
    root_ = std::make_shared<Node>();
    root_->storage = true;
    fromFile_ = false;
    changed_ = true;
}

// Success replaces root_, so nodes held from before no longer belong to the document. One never
// loaded or saved has no file to go back to: it becomes empty, and the changed mark startEmpty
// sets is taken back.
Status Document::revert() {
    if (!fromFile_) {
        startEmpty();
        changed_ = false;
        return Status::success();
    }
    return load();
}

Result<GRef<GsfInput>> Document::openInput(const Node &stream) const {
    // Tested before the container, because a broken element has a container as well and its
    // recorded fault should be the one reported.
    if (!stream.fault.empty())
        return Result<GRef<GsfInput>>::failure(path_ + ": " + stream.fault, STG_E_DOCFILECORRUPT);
    if (!stream.container)
        return Result<GRef<GsfInput>>::failure(path_ + ": the stream \"" + stream.name + "\" has no bytes in the file",
                                               STG_E_INVALIDHANDLE);
    GsfInput *input = gsf_infile_child_by_index(stream.container.get(), stream.index);
    if (!input)
        return Result<GRef<GsfInput>>::failure(path_ + ": cannot read the stream \"" + stream.name +
                                                   "\" (its chain of sectors is broken)",
                                               STG_E_DOCFILECORRUPT);
    return GRef<GsfInput>(input);
}

Result<std::string> Document::readWhole(const Node &stream) const {
    if (stream.data)
        return *stream.data;
    std::string bytes;
    // A stream made since the load has neither bytes nor container and reads as empty; a node with
    // a fault goes on to openInput, which returns the error.
    if (!stream.container && stream.fault.empty())
        return bytes;
    Result<GRef<GsfInput>> input = openInput(stream);
    if (!input.ok())
        return input.status();
    gsf_off_t left = gsf_input_size(input->get());
    while (left > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<gsf_off_t>(left, kCopyChunk));
        // Given no buffer, libgsf returns its own memory, valid only until the next read, so it is
        // appended at once. It returns null rather than fewer bytes, so a chunk must not exceed
        // what is left.
        const guint8 *read = gsf_input_read(input->get(), chunk, nullptr);
        if (!read)
            return Result<std::string>::failure(path_ + ": the stream \"" + stream.name +
                                                    "\" ends before its size (its chain of sectors is short)",
                                                STG_E_READFAULT);
        bytes.append(reinterpret_cast<const char *>(read), chunk);
        left -= static_cast<gsf_off_t>(chunk);
    }
    return bytes;
}

// Writes storages depth first and stops at the first failure. A stream with neither `data` nor a
// container becomes an empty stream.
Status Document::writeTo(GsfOutfile *outfile, const Node &storage, int depth) {
    if (depth > kMaxDepth)
        return fault(STG_E_CANTSAVE, path_ + ": storages nested deeper than " + std::to_string(kMaxDepth));
    for (const auto &child : storage.children) {
        GRef<GsfOutput> output(gsf_outfile_new_child(outfile, child->name.c_str(), child->storage ? 1 : 0));
        if (!output)
            return fault(STG_E_WRITEFAULT, path_ + ": cannot write the element \"" + child->name + "\"");
        if (child->storage) {
            std::array<std::uint8_t, 16> bytes = storedBytes(child->clsid);
            gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(output.get()), bytes.data());
            Status inner = writeTo(GSF_OUTFILE(output.get()), *child, depth + 1);
            if (!inner.ok())
                return inner;
        } else if (child->data) {
            if (!child->data->empty() && !gsf_output_write(output.get(), child->data->size(),
                                                           reinterpret_cast<const guint8 *>(child->data->data())))
                return fault(STG_E_WRITEFAULT, path_ + ": cannot write the stream \"" + child->name + "\"");
        } else if (child->container) {
            // Unchanged: copied from the file in chunks.
            Result<GRef<GsfInput>> input = openInput(*child);
            if (!input.ok())
                return input.status();
            gsf_off_t left = gsf_input_size(input->get());
            while (left > 0) {
                std::size_t chunk = static_cast<std::size_t>(std::min<gsf_off_t>(left, kCopyChunk));
                const guint8 *read = gsf_input_read(input->get(), chunk, nullptr);
                if (!read)
                    return fault(STG_E_READFAULT, path_ + ": the stream \"" + child->name +
                                                      "\" ends before its size (its chain of sectors is short)");
                if (!gsf_output_write(output.get(), chunk, read))
                    return fault(STG_E_WRITEFAULT, path_ + ": cannot write the stream \"" + child->name + "\"");
                left -= static_cast<gsf_off_t>(chunk);
            }
        }
        if (!gsf_output_close(output.get()))
            return fault(STG_E_WRITEFAULT, path_ + ": cannot write the element \"" + child->name + "\"");
    }
    return Status::success();
}

Status Document::save() {
    // Made beside the target so that the rename stays on one file system. mkstemp fills in the six
    // X in place, so `temporary` then holds the real name.
    std::string temporary = path_ + ".tmp-XXXXXX";
    int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return fault(STG_E_CANTSAVE, path_ + ": cannot make a temporary file beside it: " + std::strerror(errno));
    struct stat existing {};
    // mkstemp makes the file accessible to its owner only; it takes the permission bits of the
    // file it replaces, or 0644 when there is none.
    fchmod(descriptor, ::stat(path_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644);
    std::FILE *file = fdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        unlink(temporary.c_str());
        return fault(STG_E_CANTSAVE, path_ + ": " + std::strerror(errno));
    }
    Status written = Status::success();
    {
        // The last argument tells the sink to leave `file` open, as the padding and the flush
        // below still need it.
        GRef<GsfOutput> sink(gsf_output_stdio_new_FILE(temporary.c_str(), file, 1));
        GRef<GsfOutfile> outfile(gsf_outfile_msole_new_full(sink.get(), sectorSize_, 64));
        if (!outfile) {
            written = fault(STG_E_CANTSAVE, path_ + ": cannot start the compound file");
        } else {
            std::array<std::uint8_t, 16> bytes = storedBytes(root_->clsid);
            gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(outfile.get()), bytes.data());
            written = writeTo(outfile.get(), *root_, 0);
            // Closed even after a failed writeTo; testing written.ok() keeps the first error from
            // being overwritten by a later one.
            if (!gsf_output_close(GSF_OUTPUT(outfile.get())) && written.ok())
                written = fault(STG_E_WRITEFAULT, path_ + ": cannot finish the compound file");
        }
        // Closing the outfile closes its sink as well.
        if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get()) && written.ok())
            written = fault(STG_E_WRITEFAULT, path_ + ": cannot write " + temporary);
    }
    if (written.ok()) {
        // Comes after both closes, since libgsf completes the header as it finishes the file and
        // the padding is worked out from that header.
        Status completed = completeTableSectors(file, sectorSize_);
        if (!completed.ok())
            written = fault(STG_E_WRITEFAULT, path_ + ": " + temporary + ": " + completed.message());
    }
    if (written.ok()) {
        // Flushed before the commit, so the old file is not replaced by one whose bytes are still
        // on their way to disk.
        Status flushed = platform::flushToDisk(file);
        if (!flushed.ok())
            written = fault(STG_E_WRITEFAULT, path_ + ": " + flushed.message());
    }
    std::fclose(file);
    if (written.ok()) {
        Status committed = platform::commitFile(temporary, path_, platform::CommitMode::Replace);
        if (!committed.ok())
            written = fault(STG_E_CANTSAVE, path_ + ": " + committed.message());
    }
    // A failure before the commit leaves the file at path_ untouched, and changed_ keeps its
    // value, so the save can be tried again.
    if (!written.ok()) {
        unlink(temporary.c_str());
        return written;
    }
    changed_ = false;
    // From here on revert reloads the saved file, even for a document that began with startEmpty.
    fromFile_ = true;
    // The tree goes on reading unchanged streams from the old file, which
    // stays open; after a reload it reads from the new one.
    return Status::success();
}

} // namespace qp::com::compound
