// libFuzzer target of the folder table: the bytes after the first, laid
// out as the transport stores an answer, read by ParseFolders (a reader's
// table when the first byte is odd) with the root "ROOT". Checked: the
// table keeps its limit; every entry was reached from the root, has a
// path of at most 1,023 characters and a name of at most 511, its display
// path is its path in slash form, and its parent's path begins its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "connectors/amz/folder_table.h"
#include "connectors/kit/xml_line_layout.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/fuzz/fuzz_input.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)qp::fuzz::fuzzJob("amz-folder-listing");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view answer(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string laidOut;
    qp::connector::XmlLineLayout layout;
    layout.layOut(answer, laidOut);
    const std::string path = qp::fuzz::fuzzJob("amz-folder-listing").workDir() + "fullfolders.xml";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(laidOut.data(), 1, laidOut.size(), file);
    std::fclose(file);
    qp::amz::FolderTable table;
    (void)qp::amz::ParseFolders(table, path, "ROOT", (data[0] & 1) != 0);
    std::remove(path.c_str());
    fuzzCheck(table.size() <= qp::amz::kMaxFolders, "the table keeps its limit");
    std::unordered_map<std::string, std::string> pathOfId;
    for (const qp::amz::WorkMailFolder &entry : table.entries)
        pathOfId.emplace(entry.FolderId, entry.Path);
    for (const qp::amz::WorkMailFolder &entry : table.entries) {
        fuzzCheck(!entry.Path.empty(), "every entry was reached from the root");
        fuzzCheck(entry.Path.size() <= qp::amz::kMaxFolderPathLength, "a path keeps to its field");
        fuzzCheck(entry.Name.size() <= qp::amz::kMaxFolderNameLength, "a name keeps to its field");
        fuzzCheck(entry.DisplayPath == qp::amz::displayPathOf(entry.Path), "the display path is the path");
        const auto parent = pathOfId.find(entry.ParentId);
        if (entry.ParentId != "ROOT" && parent != pathOfId.end() && entry.Path.size() < qp::amz::kMaxFolderPathLength)
            fuzzCheck(entry.Path.starts_with(parent->second) || parent->second.size() >= qp::amz::kMaxFolderPathLength,
                      "a parent's path begins its child's");
    }
    return 0;
}
