// The copy of a storage tree between a message file and a compound-file
// image, one stream piece at a time. The compound-file layer works on
// files only, so the image passes through a temporary file of its own.
#include "platform/mapi/ole_object_storage.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/task_memory.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/mapi_error.h"

namespace qp::mapi {
namespace {

using com::ComPtr;

// Deeper nesting than a compound file may hold is a damaged object.
constexpr int kDeepestStorage = 64;
// looksLikeDocfile compares only these eight leading bytes, so a match shows what the bytes claim
// to be; whether the image can be read comes out later, in storageFromDocfile.
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// A new empty file in the temporary folder, removed when this goes.
class TemporaryFile {
public:
    // mkstemp picks an unused name and creates the file in one step. The descriptor is closed at
    // once because the users of the image open it again by its path. When this constructor throws,
    // the destructor does not run, and there is no file to remove.
    explicit TemporaryFile(const std::string &label) {
        std::error_code error;
        std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        if (error)
            folder = "/tmp";
        std::string pattern = (folder / "mapisim-objectXXXXXX").string();
        // mkstemp overwrites the six X's in place, so it needs a writable copy of the pattern that
        // ends in a NUL.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int descriptor = ::mkstemp(name.data());
        if (descriptor < 0)
            throw MapiError(MAPI_E_CALL_FAILED, label + ": no temporary file for an OLE object in " + folder.string() +
                                                    ": " + std::strerror(errno));
        ::close(descriptor);
        path_ = name.data();
    }
    // One object owns the file; a copy's destructor would remove it while the other still used it.
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile() {
        // The error_code form of remove reports a file error instead of throwing it, which matters
        // because this also runs while a MapiError unwinds.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A failure of the copy. What cannot be read from the object (or image)
// is MAPI_E_CORRUPT_DATA, so that a caller can tell a damaged source from
// a target that refused to be written (MAPI_E_CALL_FAILED).
[[noreturn]] void fail(const std::string &label, const std::string &what, HRESULT result,
                       HRESULT code = MAPI_E_CALL_FAILED) {
    char text[16];
    // HRESULT is signed, so the cast gives the plain bits, as in 0x80030002. Those ten characters
    // and the NUL take 11 of the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08X", std::uint32_t(result));
    std::string reason = com::compoundFileError();
    throw MapiError(code, label + ": the OLE object: " + what + " failed with " + text +
                              (reason.empty() ? "" : " (" + reason + ")"));
}

com::CLSID classOf(com::IStorage &storage, const std::string &label) {
    com::STATSTG facts{};
    HRESULT result = storage.Stat(&facts, com::STATFLAG_NONAME);
    if (com::FAILED(result))
        fail(label, "reading a storage's class", result, MAPI_E_CORRUPT_DATA);
    // STATFLAG_NONAME asks for no name, and CoTaskMemFree accepts the null that is then left here.
    com::CoTaskMemFree(facts.pwcsName);
    return facts.clsid;
}

// Failures on `from` are thrown as MAPI_E_CORRUPT_DATA and failures on `to` as MAPI_E_CALL_FAILED,
// so each call has to keep the code of its own side.
void copyStream(com::IStorage &from, com::IStorage &to, const std::u16string &name, const std::string &shown,
                const std::string &label) {
    ComPtr<com::IStream> source, target;
    HRESULT result = from.OpenStream(name.c_str(), nullptr, com::STGM_READ | com::STGM_SHARE_EXCLUSIVE, 0,
                                     reinterpret_cast<com::IStream **>(source.receive()));
    if (com::FAILED(result))
        fail(label, "opening the stream " + shown, result, MAPI_E_CORRUPT_DATA);
    result = to.CreateStream(name.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE | com::STGM_CREATE, 0, 0,
                             reinterpret_cast<com::IStream **>(target.receive()));
    if (com::FAILED(result))
        fail(label, "making the stream " + shown, result);
    // A stream of 150000 bytes can arrive as pieces of 65536, 65536 and 18928 bytes; the read that
    // then gets 0 ends the copy. An empty stream ends at its first read, after the target stream
    // was made, so it still exists in the copy.
    std::vector<char> piece(64 * 1024);
    for (;;) {
        ULONG got = 0;
        result = source->Read(piece.data(), ULONG(piece.size()), &got);
        if (com::FAILED(result))
            fail(label, "reading the stream " + shown, result, MAPI_E_CORRUPT_DATA);
        if (got == 0)
            return;
        // Write may take less than it was offered, so the rest is offered again from `at`. A write
        // of 0 bytes counts as a failure, since the loop would otherwise not end.
        for (ULONG at = 0; at < got;) {
            ULONG written = 0;
            result = target->Write(piece.data() + at, got - at, &written);
            if (com::FAILED(result) || written == 0)
                fail(label, "writing the stream " + shown, result);
            at += written;
        }
    }
}

// Every element of `from` into `to`, storages with their classes.
void copyTree(com::IStorage &from, com::IStorage &to, const std::string &label, int depth) {
    // Both outside callers start at depth 0, so storages up to 64 levels below the root are copied
    // and the 65th level throws. This also bounds the recursion on a damaged source.
    if (depth > kDeepestStorage)
        throw MapiError(MAPI_E_CORRUPT_DATA,
                        label + ": the OLE object nests storages deeper than " + std::to_string(kDeepestStorage));
    ComPtr<com::IEnumSTATSTG> elements;
    HRESULT result = from.EnumElements(0, nullptr, 0, reinterpret_cast<com::IEnumSTATSTG **>(elements.receive()));
    if (com::FAILED(result))
        fail(label, "listing a storage", result, MAPI_E_CORRUPT_DATA);
    struct Element {
        std::u16string name;
        std::string shown; // UTF-8, for messages
        DWORD type;
    };
    // The listing is finished before the first element is opened, so the enumerator is not being
    // advanced while the children are read.
    std::vector<Element> found;
    for (;;) {
        com::STATSTG element{};
        ULONG fetched = 0;
        if (elements->Next(1, &element, &fetched) != com::S_OK || fetched != 1)
            break;
        // The enumerator allocates the name and leaves it to the caller to free. Both text forms
        // are taken first, because elementNameUtf8 still reads the element.
        found.push_back({element.pwcsName ? std::u16string(element.pwcsName) : std::u16string(),
                         com::elementNameUtf8(element), element.type});
        com::CoTaskMemFree(element.pwcsName);
    }
    for (const Element &element : found) {
        if (element.type == com::STGTY_STREAM) {
            copyStream(from, to, element.name, element.shown, label);
            continue;
        }
        // Element types other than streams and storages are left out of the copy without an error.
        if (element.type != com::STGTY_STORAGE)
            continue;
        // Both pointers belong to this round of the loop, so a child and its copy are released
        // before the next sibling is opened.
        ComPtr<com::IStorage> source, target;
        result = from.OpenStorage(element.name.c_str(), nullptr, com::STGM_READ | com::STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                  reinterpret_cast<com::IStorage **>(source.receive()));
        if (com::FAILED(result))
            fail(label, "opening the storage " + element.shown, result, MAPI_E_CORRUPT_DATA);
        result =
            to.CreateStorage(element.name.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE | com::STGM_CREATE,
                             0, 0, reinterpret_cast<com::IStorage **>(target.receive()));
        if (com::FAILED(result))
            fail(label, "making the storage " + element.shown, result);
        // A newly made storage has a null class, so the class has to be carried over separately
        // from the elements.
        result = target->SetClass(classOf(*source.get(), label));
        if (com::FAILED(result))
            fail(label, "setting a storage's class", result);
        copyTree(*source.get(), *target.get(), label, depth + 1);
    }
}

} // namespace

// The size is tested first so that memcmp does not read past a shorter string.
bool looksLikeDocfile(const std::string &bytes) {
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

std::string docfileOfStorage(com::IStorage &object, const std::string &label) {
    TemporaryFile image(label);
    {
        // The inner block releases the root before the image is read back as a plain file; until
        // then it is held open with exclusive sharing.
        std::u16string wide = com::Utf8ToWide(image.path());
        ComPtr<com::IStorage> root;
        // The root is transacted, so what copyTree puts into it reaches the file only with the
        // Commit below. STGM_CREATE replaces the empty file that TemporaryFile made.
        HRESULT result = com::StgCreateDocfile(
            wide.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE | com::STGM_CREATE | com::STGM_TRANSACTED, 0,
            reinterpret_cast<com::IStorage **>(root.receive()));
        if (com::FAILED(result))
            fail(label, "making its image", result);
        result = root->SetClass(classOf(object, label));
        if (com::FAILED(result))
            fail(label, "setting its class", result);
        copyTree(object, *root.get(), label, 0);
        result = root->Commit(0);
        if (com::FAILED(result))
            fail(label, "writing its image", result);
    }
    std::ifstream in(image.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the buffer directly and do not set the stream's state, so this test
    // catches an image that could not be opened.
    if (!in.good() && !in.eof())
        throw MapiError(MAPI_E_CALL_FAILED, label + ": the OLE object's image cannot be read back");
    return bytes;
}

void storageFromDocfile(const std::string &docfile, com::IStorage &target, const std::string &label) {
    TemporaryFile image(label);
    {
        std::ofstream out(image.path(), std::ios::binary | std::ios::trunc);
        out.write(docfile.data(), std::streamsize(docfile.size()));
        // Closing before the test flushes the last buffered bytes, so a full disk shows up here
        // and not as a damaged image later.
        out.close();
        if (!out)
            throw MapiError(MAPI_E_CALL_FAILED,
                            label + ": the OLE object's image cannot be written to " + image.path());
    }
    std::u16string wide = com::Utf8ToWide(image.path());
    // `root` is declared after `image` and so is destroyed first: the storage is closed before its
    // file is removed.
    ComPtr<com::IStorage> root;
    HRESULT result = com::StgOpenStorage(wide.c_str(), nullptr, com::STGM_READ | com::STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                         reinterpret_cast<com::IStorage **>(root.receive()));
    if (com::FAILED(result))
        fail(label, "opening its image", result, MAPI_E_CORRUPT_DATA);
    // An image read only in part (damage stepped around) would lose the
    // rest: the caller keeps the bytes as they are instead.
    if (std::string damage = com::compoundFileError(); !damage.empty())
        throw MapiError(MAPI_E_CORRUPT_DATA, label + ": the OLE object's image is damaged: " + damage);
    // Up to here `target` is untouched, so a damaged image leaves it empty. A failure in copyTree
    // leaves the elements copied so far in it. Nothing is committed here, so a transacted target
    // still needs its owner's Commit.
    result = target.SetClass(classOf(*root.get(), label));
    if (com::FAILED(result))
        fail(label, "setting its class", result);
    copyTree(*root.get(), target, label, 0);
}

} // namespace qp::mapi
