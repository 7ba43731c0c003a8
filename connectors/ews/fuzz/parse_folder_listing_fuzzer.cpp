// libFuzzer target of the EWS folder listing: the input's first byte
// chooses the side (reader or writer) and the class switches, the rest is a
// stored FindFolder listing read by ParseFolders. Checked: the table never
// exceeds its limit, every entry has a name and an id, and each full path
// ends in the entry's own name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "connectors/ews/folder_listing.h"
#include "engine/fuzz/fuzz_job.h"

namespace {

using qp::fuzz::fuzzCheck;

const qp::fuzz::FuzzJob &job() {
    static const qp::fuzz::FuzzJob &started = qp::fuzz::fuzzJob("ews-folder-listing");
    return started;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)job();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string path = job().workDir() + "fullfolders.xml";
    if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, file);
        std::fclose(file);
    } else {
        return 0;
    }
    qp::ews::EwsState state;
    state.logon.gReader = data[0] & 1;
    state.settings.d282 = (data[0] & 2) != 0;
    state.settings.ulmex2 = (data[0] & 4) != 0;
    if (data[0] & 8)
        state.settings.d341 = "IPF.Appointment";
    (void)qp::ews::ParseFolders(state, path);
    fuzzCheck(state.folders.size() <= qp::ews::kMaxFolders, "the table keeps its limit");
    for (const qp::ews::folder_info &entry : state.folders.entries) {
        fuzzCheck(!entry.FolderId.empty() && !entry.DisplayPath.empty(), "every entry has a name and an id");
        fuzzCheck(entry.HierarchyPath.size() >= entry.DisplayPath.size() &&
                      entry.HierarchyPath.compare(entry.HierarchyPath.size() - entry.DisplayPath.size(),
                                                  std::string::npos, entry.DisplayPath) == 0,
                  "a full path ends in the entry's name");
    }
    return 0;
}
