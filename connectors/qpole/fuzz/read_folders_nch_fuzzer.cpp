// libFuzzer target of the folders.nch reader: each input is a whole index.
// Checked: one record per whole 624 bytes after the header, names inside
// their fields, and store file names that name no other folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/qpole/folder_list.h"
#include "engine/fuzz/fuzz_job.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qp::qpole;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const auto records = parseFoldersNch(bytes);
    const std::size_t expected =
        size < kFoldersNchHeaderSize ? 0 : (size - kFoldersNchHeaderSize) / kFoldersNchRecordSize;
    fuzzCheck(records.size() == expected, "one record per whole record's bytes");
    for (const FoldersNchRecord &record : records) {
        fuzzCheck(record.folderName.size() <= kFoldersNchFileNameOffset, "a folder name stays in its field");
        fuzzCheck(record.storeFileName.size() <= kFoldersNchRecordSize - kFoldersNchFileNameOffset,
                  "a file name stays in its field");
        const std::string name = storeFileNameOnly(record.storeFileName);
        fuzzCheck(name.find_first_of("/\\") == std::string::npos && name != "." && name != "..",
                  "a store file stays inside the store folder");
    }
    return 0;
}
