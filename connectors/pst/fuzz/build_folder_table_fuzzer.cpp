// libFuzzer target of the PST connector's folder table: an input is a PST
// or OST file, opened as the logon opens it and walked as the logon walks
// it. Checked: the walk ends (a damaged tree that names a folder again is
// not walked again), the table keeps to its limit with one folder object
// per entry and each folder node listed once, the texts keep to their
// fields, and Logoff leaves nothing open.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "connectors/pst/folder_table.h"
#include "connectors/pst/logon.h"
#include "connectors/pst/logon_state.h"
#include "engine/fuzz/fuzz_job.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("build-folder-table");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    static const std::string path = qp::fuzz::fuzzJob("build-folder-table").folder("store") + "input.pst";
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));

    qp::pst::PstLogonState state;
    if (qp::pst::OpenStore(state, path)) {
        qp::pst::BuildFolderTable(state);
        fuzzCheck(state.folderTable.size() <= qp::pst::kMaxFolderEntries, "the table keeps to its limit");
        fuzzCheck(state.folderTable.size() == state.folderObjects.size(), "one folder object per entry");
        std::set<std::uint32_t> listed;
        for (std::size_t i = 0; i < state.folderTable.size(); ++i) {
            const qp::pst::FolderEntry &entry = state.folderTable[i];
            fuzzCheck(!entry.Path.empty() && entry.Path.size() < qp::pst::kFolderPathSize, "a path fits its field");
            fuzzCheck(entry.SlashPath.size() == entry.Path.size(), "the slash path is the path");
            fuzzCheck(entry.ContainerClass.size() < qp::pst::kContainerClassSize, "a class fits its field");
            fuzzCheck(listed.insert(state.folderObjects[i].get_id()).second, "a folder node is listed once");
        }
    }
    qp::pst::Logoff(state);
    fuzzCheck(state.folderTable.empty() && !state.StoreOpen && !state.PstStore, "Logoff leaves nothing open");
    return 0;
}
