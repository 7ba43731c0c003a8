// libFuzzer target of the duplicate store file. Each input is a store file
// ("md5.dat"): it is loaded, every digest it holds is looked up, one new
// digest is recorded and the file loaded again. Checked: each whole
// 16-byte block of the file is found at or before its own entry, and the
// digest recorded is found after the reload, whatever the file held before.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/checks/duplicate_store.h"
#include "engine/fuzz/fuzz_job.h"
#include "engine/job/switches.h"
#include "engine/services/digest.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("load-duplicate-store");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    static const std::string folder = qp::fuzz::fuzzJob("load-duplicate-store").folder("store");
    const std::string path = folder + "md5.dat";
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    qp::fuzz::writeFileBytes(path, bytes);

    qp::engine::EngineSwitches switches = qp::engine::defaultSwitches();
    switches.mdSize = 16;
    qp::engine::DuplicateStore store;
    fuzzCheck(qp::engine::loadDuplicateStore(store, path, folder, switches), "a store file loads");
    const std::size_t blocks = size / qp::engine::kStoreRecordSize;
    fuzzCheck(store.entries.size() == blocks, "every whole block of the file is an entry");
    for (std::size_t i = 0; i < blocks; ++i) {
        qp::engine::Md5Digest digest;
        std::memcpy(digest.data(), data + i * digest.size(), digest.size());
        const auto found = qp::engine::findDigest(store, digest);
        fuzzCheck(found && *found <= i && store.entries[*found] == digest, "each stored digest is found");
    }

    // A digest no block holds: the MD5 of the file with a byte added.
    const qp::engine::Md5Digest added = qp::engine::md5Of(std::string(bytes) + "+");
    fuzzCheck(qp::engine::addDigest(store, added, path, "fuzz@example.org"), "a digest is recorded");
    qp::engine::DuplicateStore reloaded;
    fuzzCheck(qp::engine::loadDuplicateStore(reloaded, path, folder, switches), "the store file loads again");
    fuzzCheck(qp::engine::findDigest(reloaded, added).has_value(), "a recorded digest is found after a reload");
    return 0;
}
