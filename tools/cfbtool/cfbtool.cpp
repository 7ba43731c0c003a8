// cfbtool: the compound-file layer from the command line.
//
//   cfbtool list FILE        one line per element below the root, in walk
//                            order: path TAB "storage"|"stream" TAB size TAB
//                            the stream's SHA-1 or the storage's CLSID
//   cfbtool cat FILE PATH    a stream's bytes
//   cfbtool create FILE [--sector 512|4096] [--class CLSID]
//                       [--storage PATH ...] [--stream PATH=DATAFILE ...]
//                       [--class PATH=CLSID ...]  (a storage's class)
//
// Errors: one line naming the file and the fault, exit 1; wrong use, exit 2.
#include <nettle/sha1.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/task_memory.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"

namespace {

using namespace qp::com;

// The exit code comes back as the return value, so a caller can end with "return usage()" on any
// command-line error.
int usage() {
    std::fprintf(stderr,
                 "usage: cfbtool list FILE | cat FILE PATH | create FILE [--sector 512|4096] "
                 "[--class CLSID] [--storage PATH ...] [--stream PATH=DATAFILE ...] [--class PATH=CLSID ...]\n");
    return 2;
}

// Reports one fault on stderr and returns exit code 1. Text held by the compound-file layer wins
// and is printed alone; `file` and `fault` are used only when compoundFileError() is empty.
// Callers that stop pass the result on, while listStorage ignores it and goes on with the next
// element.
int fail(const std::string &file, const std::string &fault) {
    std::string reason = compoundFileError();
    std::fprintf(stderr, "cfbtool: %s\n", reason.empty() ? (file + ": " + fault).c_str() : reason.c_str());
    return 1;
}

// Two lower-case digits per byte with the leading zero kept, so 0x0a gives "0a"; `pair` has room
// for them and the terminator.
std::string hex(const std::uint8_t *bytes, std::size_t size) {
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// Splits at each "/" and keeps empty parts: "a/b" gives {"a", "b"}, "a/" gives {"a", ""}, and ""
// gives {""}. The result therefore holds at least one part, which cat relies on when it calls
// parts.back().
std::vector<std::string> splitPath(const std::string &path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        // For the last part `slash` is npos, and the huge count that results makes substr run to
        // the end of the text.
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// Prints the elements of `storage` below `prefix`; false when a stream
// could not be read (the rest is still listed).
bool listStorage(IStorage *storage, const std::string &prefix, const std::string &file) {
    ComPtr<IEnumSTATSTG> elements;
    if (FAILED(storage->EnumElements(0, nullptr, 0, reinterpret_cast<IEnumSTATSTG **>(elements.receive()))))
        return false;
    bool whole = true;
    STATSTG element;
    ULONG fetched = 0;
    // One element is asked for at a time, so any result but S_OK, including S_FALSE at the end,
    // stops the walk.
    while (elements->Next(1, &element, &fetched) == S_OK && fetched == 1) {
        // Both copies of the name must be taken before pwcsName is freed: the UTF-8 one is for
        // printing, the UTF-16 one for opening the element below.
        std::string name = elementNameUtf8(element);
        std::u16string wide = element.pwcsName ? std::u16string(element.pwcsName) : std::u16string();
        // The enumerator hands over ownership of the name, so it is freed here for each element,
        // before any of the `continue` paths.
        CoTaskMemFree(element.pwcsName);
        std::string path = prefix + name;
        if (element.type == STGTY_STORAGE) {
            // Printed before the storage is opened, so a storage comes ahead of its contents and
            // is listed even when it cannot be opened.
            std::printf("%s\tstorage\t0\t%s\n", path.c_str(), guidText(element.clsid).c_str());
            ComPtr<IStorage> inner;
            // Compound files require elements inside a storage to be opened with exclusive
            // sharing, even for reading.
            if (FAILED(storage->OpenStorage(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                            reinterpret_cast<IStorage **>(inner.receive())))) {
                fail(file, "cannot open the storage " + path);
                whole = false;
                continue;
            }
            // The recursive call stands on the left of && so that it still runs when an earlier
            // element has already made `whole` false. The prefix grows by one level: "A/" and "B"
            // list the contents under "A/B/".
            whole = listStorage(inner.get(), path + "/", file) && whole;
            continue;
        }
        ComPtr<IStream> stream;
        if (FAILED(storage->OpenStream(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                       reinterpret_cast<IStream **>(stream.receive())))) {
            fail(file, "cannot open the stream " + path);
            whole = false;
            continue;
        }
        // A fresh hash for each stream, fed block by block so that a large stream is not held in
        // memory whole.
        sha1_ctx context;
        sha1_init(&context);
        std::vector<std::uint8_t> buffer(64 * 1024);
        std::uint64_t total = 0;
        bool readable = true;
        for (;;) {
            ULONG got = 0;
            if (FAILED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got))) {
                readable = false;
                break;
            }
            // A successful read of zero bytes marks the end; a short read does not, and the loop
            // goes on.
            if (got == 0)
                break;
            sha1_update(&context, got, buffer.data());
            total += got;
        }
        // A stream that fails partway gets no line on stdout, so no size or digest of partial data
        // is shown.
        if (!readable) {
            fail(file, "cannot read the stream " + path);
            whole = false;
            continue;
        }
        std::uint8_t digest[SHA1_DIGEST_SIZE];
        sha1_digest(&context, SHA1_DIGEST_SIZE, digest);
        // The size is the count of bytes actually read and hashed, not the size the directory
        // entry states.
        std::printf("%s\tstream\t%llu\t%s\n", path.c_str(), static_cast<unsigned long long>(total),
                    hex(digest, sizeof digest).c_str());
    }
    return whole;
}

// The HRESULT is not passed on: a null pointer is how list and cat learn that the open failed.
ComPtr<IStorage> openRead(const std::string &file) {
    ComPtr<IStorage> root;
    std::u16string name = Utf8ToWide(file);
    StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                   reinterpret_cast<IStorage **>(root.receive()));
    return root;
}

int list(const std::string &file) {
    ComPtr<IStorage> root = openRead(file);
    if (!root)
        return fail(file, "cannot open");
    // Taken straight after the open, before the walk makes further calls into the layer. A file
    // can open and still leave text here; its elements are then listed, the text follows on
    // stderr, and the exit code is 1.
    std::string damage = compoundFileError();
    bool whole = listStorage(root.get(), "", file);
    if (!damage.empty())
        std::fprintf(stderr, "cfbtool: %s\n", damage.c_str());
    return whole && damage.empty() ? 0 : 1;
}

int cat(const std::string &file, const std::string &path) {
    ComPtr<IStorage> storage = openRead(file);
    if (!storage)
        return fail(file, "cannot open");
    std::vector<std::string> parts = splitPath(path);
    // Opens every part but the last as a storage: for "a/b/c" it goes into a, then b, and c is
    // left for OpenStream. A path without "/" skips the loop and names a stream of the root.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        ComPtr<IStorage> inner;
        std::u16string name = Utf8ToWide(parts[i]);
        if (FAILED(storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                        reinterpret_cast<IStorage **>(inner.receive()))))
            return fail(file, "no storage " + parts[i] + " in " + path);
        storage = inner;
    }
    ComPtr<IStream> stream;
    std::u16string name = Utf8ToWide(parts.back());
    if (FAILED(storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                   reinterpret_cast<IStream **>(stream.receive()))))
        return fail(file, "no stream " + path);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got)))
            return fail(file, "cannot read the stream " + path);
        if (got == 0)
            break;
        if (std::fwrite(buffer.data(), 1, got, stdout) != got)
            return fail(file, "cannot write to standard output");
    }
    // Output is buffered, so a full disk may show only at the flush; without this check the exit
    // code could be 0 for cut-off output.
    return std::fflush(stdout) == 0 ? 0 : fail(file, "cannot write to standard output");
}

// Works in two stages: all options are checked first, so wrong use returns before the file is
// touched; then the root is created, filled and committed.
int create(const std::string &file, const std::vector<std::string> &args) {
    unsigned sector = 512;
    std::optional<CLSID> clsid;
    std::vector<std::pair<bool, std::string>> elements; // (is storage, the path or path=data file)
    std::vector<std::pair<std::string, CLSID>> classes; // a storage's path and class
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Each option takes one value, so a trailing option without one is wrong use. The `++i`
        // below, together with the loop's own, moves on by two.
        if (i + 1 >= args.size())
            return usage();
        const std::string &option = args[i], &value = args[i + 1];
        ++i;
        if (option == "--sector") {
            // Comparing the text first means stoul only ever sees one of two valid numbers.
            if (value != "512" && value != "4096")
                return usage();
            sector = static_cast<unsigned>(std::stoul(value));
        } else if (option == "--class" && value.find('=') != std::string::npos) {
            // The form with "=" has to be tested before the plain one, which would take the whole
            // value for a CLSID. The split is at the first "=", so a storage path given here
            // cannot contain one.
            auto inner = parseGuid(value.substr(value.find('=') + 1));
            if (!inner)
                return usage();
            classes.emplace_back(value.substr(0, value.find('=')), *inner);
        } else if (option == "--class") {
            clsid = parseGuid(value);
            if (!clsid)
                return usage();
        } else if (option == "--storage") {
            elements.emplace_back(true, value);
        } else if (option == "--stream") {
            if (value.find('=') == std::string::npos)
                return usage();
            elements.emplace_back(false, value);
        } else {
            return usage();
        }
    }
    STGOPTIONS options;
    options.ulSectorSize = sector;
    std::u16string name = Utf8ToWide(file);
    ComPtr<IStorage> root;
    // In transacted mode the changes wait for the Commit at the end; an error return before it
    // releases the root uncommitted.
    if (FAILED(StgCreateStorageEx(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                  STGFMT_DOCFILE, 0, &options, nullptr, IID_IStorage, root.receive())))
        return fail(file, "cannot create");
    if (clsid && FAILED(WriteClassStg(root.get(), *clsid)))
        return fail(file, "cannot set the class");
    // Storages already made, by full path, with "" for the root. Each must be made only once,
    // because CreateStorage with STGM_CREATE replaces an element of the same name: for a/x and
    // a/y, a second "a" would discard x.
    std::map<std::string, ComPtr<IStorage>> storages;
    storages[""] = root;
    // The storage at `path`, made (with its parents) when missing.
    auto storageAt = [&](const std::string &path, auto &self) -> ComPtr<IStorage> {
        // A lambda cannot name itself, so it is passed in as `self`. For "a/b" it asks for "a",
        // which asks for ""; that is found in the map and ends the recursion.
        auto found = storages.find(path);
        if (found != storages.end())
            return found->second;
        std::size_t slash = path.rfind('/');
        std::string parentPath = slash == std::string::npos ? "" : path.substr(0, slash);
        ComPtr<IStorage> parent = self(parentPath, self);
        if (!parent)
            return {};
        ComPtr<IStorage> made;
        std::u16string leaf = Utf8ToWide(slash == std::string::npos ? path : path.substr(slash + 1));
        if (FAILED(parent->CreateStorage(leaf.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                         reinterpret_cast<IStorage **>(made.receive()))))
            return {};
        storages[path] = made;
        return made;
    };
    // Elements are made in command-line order. A stream's parents are made on demand, so no
    // --storage is needed for them.
    for (const auto &[isStorage, entry] : elements) {
        if (isStorage) {
            if (!storageAt(entry, storageAt))
                return fail(file, "cannot make the storage " + entry);
            continue;
        }
        // Splits at the first "=": "x/y=d/e.bin" writes the file d/e.bin to stream y of storage x.
        // Later "=" signs belong to the data file's name.
        std::string path = entry.substr(0, entry.find('=')), dataFile = entry.substr(entry.find('=') + 1);
        std::size_t slash = path.rfind('/');
        ComPtr<IStorage> parent = storageAt(slash == std::string::npos ? "" : path.substr(0, slash), storageAt);
        if (!parent)
            return fail(file, "cannot make the storage of " + path);
        ComPtr<IStream> stream;
        std::u16string leaf = Utf8ToWide(slash == std::string::npos ? path : path.substr(slash + 1));
        if (FAILED(parent->CreateStream(leaf.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                        reinterpret_cast<IStream **>(stream.receive()))))
            return fail(file, "cannot make the stream " + path);
        std::FILE *data = std::fopen(dataFile.c_str(), "rb");
        if (!data)
            return fail(dataFile, std::strerror(errno));
        std::vector<char> buffer(64 * 1024);
        std::size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), data)) > 0)
            stream->Write(buffer.data(), static_cast<ULONG>(got), nullptr);
        // fread returns 0 both at the end and on an error, so ferror tells them apart; it must be
        // asked before fclose ends the use of `data`.
        bool readFailed = std::ferror(data);
        std::fclose(data);
        if (readFailed)
            return fail(dataFile, "cannot read");
    }
    // storageAt also makes a storage that is named only here. An empty path, as in "=CLSID", means
    // the root and replaces a class set by the plain --class.
    for (const auto &[path, storageClass] : classes) {
        ComPtr<IStorage> storage = storageAt(path, storageAt);
        if (!storage || FAILED(WriteClassStg(storage.get(), storageClass)))
            return fail(file, "cannot set the class of " + path);
    }
    // Lets go of the map's references before the commit; `root` holds its own and stays usable.
    storages.clear();
    if (FAILED(root->Commit(STGC_DEFAULT)))
        return fail(file, "cannot write");
    return 0;
}

} // namespace

// Argument counts are exact for list and cat, so extra arguments lead to the usage text. "create
// FILE" alone is valid and makes a compound file with no elements.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "list")
        return list(args[1]);
    if (args.size() == 3 && args[0] == "cat")
        return cat(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "create")
        return create(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    return usage();
}
