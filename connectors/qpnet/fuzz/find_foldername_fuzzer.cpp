// libFuzzer target of reading a folder name from a Mork summary: each
// input is a whole summary file. Checked: the name is never empty, holds at
// most kFolderNameLimit bytes and never the level separator "^".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/qpnet/mork_folder_name.h"
#include "engine/fuzz/fuzz_job.h"

namespace {

using qp::fuzz::fuzzCheck;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("find-foldername");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("find-foldername");
    static const std::string path = job.folder("profile") + "Inbox.msf";
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));
    const std::string name = qp::qpnet::FindFoldername(path, false);
    fuzzCheck(!name.empty(), "a folder always has a name");
    fuzzCheck(name.size() <= qp::qpnet::kFolderNameLimit, "a name fits a folder entry");
    fuzzCheck(name.find('^') == std::string::npos, "a name holds no level separator");
    return 0;
}
