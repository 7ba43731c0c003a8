// libFuzzer target of the /ZFOLDERS folder list reader: each input is a
// whole list file. Checked: at most 500 folders are kept, each of class 1,
// 2 or 3, with a name shorter than a line and without '^'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/qpole/zimbra_folders.h"
#include "engine/fuzz/fuzz_job.h"

namespace {

using qp::fuzz::fuzzCheck;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-zimbra-folders");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-zimbra-folders");
    static const std::string path = job.folder("lists") + "zfolders.txt";
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));

    std::vector<qp::qpole::ZimbraFolder> folders;
    qp::qpole::loadZimbraFolders(path, folders);
    fuzzCheck(folders.size() <= qp::qpole::kMaxZimbraFolders, "the list keeps its limit");
    for (const qp::qpole::ZimbraFolder &folder : folders) {
        fuzzCheck(folder.FolderClass >= 1 && folder.FolderClass <= 3, "only contact, calendar and task folders");
        fuzzCheck(folder.Name.size() < qp::qpole::kZimbraLineLimit, "a name is shorter than its line");
        fuzzCheck(folder.Name.find('^') == std::string::npos, "a name ends at its first '^'");
    }
    return 0;
}
