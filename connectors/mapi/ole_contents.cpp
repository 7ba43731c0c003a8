// The OLE contents extractor.
#include "connectors/mapi/ole_contents.h"

#include <cerrno>
#include <cstring>

#include "base/file_handle.h"
#include "platform/com/task_memory.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Walks the top level of an attachment's storage and copies a stream with the contents name to a
// file, noting whether the bytes begin like a bitmap. extractOleContents enumerates the elements
// and opens them by name, and writeContents does the copy through the body buffer shared in the
// state. A walk that ends early still returns what was found up to then.
constexpr const char *kContentsName = "CONTENTS";
// The body buffer in the state must hold at least this many bytes.
constexpr std::size_t kChunk = 16384;

unsigned long bitsOf(HRESULT result) { return static_cast<ULONG>(result); }

// The match is case-sensitive and takes any single character in front: "\001CONTENTS" has 9
// characters, 8 + 1, and is compared from index 1.
bool isContentsName(const std::string &name) {
    const std::size_t length = std::strlen(kContentsName);
    return name == kContentsName || (name.size() == length + 1 && name.compare(1, length, kContentsName) == 0);
}

// An element's statistics whose name is freed with it.
struct Element {
    com::STATSTG facts{};
    ~Element() { com::CoTaskMemFree(facts.pwcsName); }
};

// The stream's bytes into `path`; 1 when they begin with "BM".
int writeContents(ExhState &state, com::IStream *stream, const std::string &path) {
    FileHandle file = openFile(path, "wb");
    if (!file) {
        com_Log("QP Warning: %s: cannot write the OLE contents (%s)", path.c_str(), std::strerror(errno));
        return 0;
    }
    // This buffer belongs to the state, so whatever it held before the call is overwritten.
    std::vector<char> &buffer = state.bodies.body;
    std::string start;
    for (;;) {
        ULONG got = 0;
        const HRESULT read = stream->Read(buffer.data(), kChunk, &got);
        if (com::FAILED(read)) {
            com_Log("QP Warning: Error %lu reading the OLE contents", bitsOf(read));
            break;
        }
        if (got == 0)
            break;
        // A read may return a single byte, so the first two are gathered across reads: after a
        // read of 1 byte, the next adds min(got, 1).
        if (start.size() < 2)
            start.append(buffer.data(), std::min<std::size_t>(got, 2 - start.size()));
        if (std::fwrite(buffer.data(), 1, got, file.get()) != got)
            break;
    }
    if (!closeWritten(file))
        com_Log("QP Warning: %s: cannot write the OLE contents (%s)", path.c_str(), std::strerror(errno));
    return start == "BM" ? 1 : 0;
}

} // namespace

int extractOleContents(ExhState &state, com::IStorage *storage, const std::string &path) {
    com::ComPtr<com::IEnumSTATSTG> elements;
    if (!storage ||
        com::FAILED(storage->EnumElements(0, nullptr, 0, reinterpret_cast<com::IEnumSTATSTG **>(elements.receive()))))
        return 0;
    int bitmap = 0;
    for (;;) {
        // Made anew for each pass, so the name is freed on `continue` and `break` too, yet lives
        // until the open calls below have used it.
        Element element;
        ULONG fetched = 0;
        // Next reports the end with S_FALSE, which SUCCEEDED would accept, so the test is for S_OK
        // itself.
        if (elements->Next(1, &element.facts, &fetched) != com::S_OK || fetched != 1)
            break;
        const std::string name = com::elementNameUtf8(element.facts);
        if (element.facts.type == com::STGTY_STORAGE) {
            com::ComPtr<com::IStorage> sub;
            const HRESULT opened = storage->OpenStorage(element.facts.pwcsName, nullptr, com::STGM_SHARE_EXCLUSIVE,
                                                        nullptr, 0, reinterpret_cast<com::IStorage **>(sub.receive()));
            if (com::FAILED(opened)) {
                com_Log("QP Warning: error %lu on OpenStorage (sub)", bitsOf(opened));
                break;
            }
            continue;
        }
        if (element.facts.type != com::STGTY_STREAM || !isContentsName(name))
            continue;
        com::ComPtr<com::IStream> stream;
        const HRESULT opened = storage->OpenStream(element.facts.pwcsName, nullptr, com::STGM_SHARE_EXCLUSIVE, 0,
                                                   reinterpret_cast<com::IStream **>(stream.receive()));
        // Unlike a sub-storage that fails to open, a failing stream is only passed over and the
        // walk goes on.
        if (com::FAILED(opened)) {
            com_Log("QP Warning: Error in OpenStream: %lu", bitsOf(opened));
            continue;
        }
        if (writeContents(state, stream.get(), path))
            bitmap = 1;
    }
    return bitmap;
}

} // namespace qp::exh
