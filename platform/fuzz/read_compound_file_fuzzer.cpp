// libFuzzer target of the compound-file reader: each input is a file that
// is opened, walked and every stream of it read. Checked: a refused file
// says why, naming the file; a stream that reads to its end gives as many
// bytes as its Stat says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/task_memory.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

using namespace qp::com;

// Writes each input to a file, opens it as a compound file and walks its tree of storages, reading
// the streams it can open. The entry point handles the refused case itself and passes an accepted
// root to readStorage, which calls itself for inner storages. Elements that cannot be opened are
// skipped, because a damaged input may rightly be refused; only a broken promise aborts. The COM
// pointers release everything before the final count of live objects.
void readStorage(IStorage *storage, int depth) {
    ComPtr<IEnumSTATSTG> elements;
    // Bounds the recursion whatever nesting the input describes: the root has depth 0, so depth 80
    // is still walked and 81 returns.
    if (depth > 80 ||
        FAILED(storage->EnumElements(0, nullptr, 0, reinterpret_cast<IEnumSTATSTG **>(elements.receive()))))
        return;
    STATSTG element;
    ULONG fetched = 0;
    while (elements->Next(1, &element, &fetched) == S_OK && fetched == 1) {
        // The name is copied first because the enumerator's text belongs to the caller and is
        // freed on the next line, while the open calls below still need it.
        std::u16string name = element.pwcsName ? std::u16string(element.pwcsName) : std::u16string();
        CoTaskMemFree(element.pwcsName);
        if (element.type == STGTY_STORAGE) {
            ComPtr<IStorage> inner;
            if (SUCCEEDED(storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                               reinterpret_cast<IStorage **>(inner.receive()))))
                readStorage(inner.get(), depth + 1);
            continue;
        }
        ComPtr<IStream> stream;
        if (FAILED(storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                       reinterpret_cast<IStream **>(stream.receive()))))
            continue;
        STATSTG stat;
        // STATFLAG_NONAME leaves the name out, so there is no text to free here.
        qp::fuzz::fuzzCheck(stream->Stat(&stat, STATFLAG_NONAME) == S_OK, "an open stream answers Stat");
        std::vector<char> buffer(4096);
        std::uint64_t total = 0;
        bool whole = true;
        for (;;) {
            ULONG got = 0;
            if (FAILED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got))) {
                // A failed read is allowed for a damaged file; it only turns off the size check
                // below, as the total is then incomplete.
                whole = false;
                break;
            }
            if (got == 0)
                break;
            total += got;
        }
        // A stream of 5000 bytes arrives as 4096, 904 and then 0, so the total must equal a cbSize
        // of 5000.
        qp::fuzz::fuzzCheck(!whole || total == stat.cbSize, "a stream read to its end gives its Stat size");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Static, so one folder serves the whole process and each input overwrites the file of the one
    // before.
    static qp::fuzz::FuzzFolder folder("read_compound_file");
    const std::string path = folder.path() + "input.cfb";
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));
    std::u16string name = Utf8ToWide(path);
    ComPtr<IStorage> root;
    HRESULT opened = StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                    reinterpret_cast<IStorage **>(root.receive()));
    if (FAILED(opened)) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        qp::fuzz::fuzzCheck(compoundFileError().rfind(path + ": ", 0) == 0, "a refused file says why, naming it");
        return 0;
    }
    readStorage(root.get(), 0);
    // The root must be released before the count below, or it would itself be counted as live.
    root.reset();
    qp::fuzz::fuzzCheck(liveObjectCount() == 0, "no object outlives the walk");
    return 0;
}
