// libFuzzer target of the filing of an agent's results: the input is a
// member name, then (after the section marker) the bytes of a ".status"
// file. Checked: a name that is filed lands directly inside one of the
// daemon's folders, under a base name without separators and never ".."
// or empty; the status walk passes at most one pipe record per whole
// status record plus the closing one, and pipe.dat holds whole records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "daemon/agent_results.h"
#include "daemon/daemon_folders.h"
#include "daemon/status_pipe.h"
#include "platform/folders.h"
#include "platform/fuzz/fuzz_input.h"
#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qp::daemon;
    using qp::fuzz::fuzzCheck;
    static qp::fuzz::FuzzFolder folder("file_agent_results");
    static qp::platform::FixedFolders folders("/nowhere/", folder.path(), folder.path(), folder.path());
    static qp::platform::MemorySettings settings;
    qp::platform::setFolders(&folders);
    qp::platform::setSettings(&settings);
    static const bool ready = InitDaemonFolders(false).ok();
    fuzzCheck(ready, "the daemon's folders are made");

    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto sections = qp::fuzz::splitSections(input);
    const std::string name(sections[0]);
    const std::string_view status = sections.size() > 1 ? sections[1] : std::string_view();

    const ResultDestination destination = resultDestinationOf(name);
    if (destination.kind == ResultDestination::File) {
        const DaemonFolders &f = daemonFolders();
        const std::filesystem::path parent = std::filesystem::path(destination.path).parent_path();
        bool inside = false;
        for (const std::string *allowed : {&f.jobResults, &f.jobLogs, &f.duplicates, &f.artifacts})
            inside |= parent == std::filesystem::path(*allowed).parent_path();
        fuzzCheck(inside, "a filed member lands directly in one of the daemon's folders");
        const std::string leaf = std::filesystem::path(destination.path).filename().string();
        fuzzCheck(!leaf.empty() && leaf != "." && leaf != "..", "a filed member has a real name");
    }
    if (destination.kind != ResultDestination::Refused)
        fuzzCheck(destination.baseName.find_first_of("/\\:") == std::string::npos && destination.baseName != "..",
                  "a base name has no separator");

    const std::string statusPath = daemonFolders().temp + "fuzz.status";
    const std::string pipePath = daemonFolders().data + kStatusPipeFileName;
    std::remove(pipePath.c_str());
    if (std::FILE *file = std::fopen(statusPath.c_str(), "wbe")) {
        if (!status.empty())
            std::fwrite(status.data(), 1, status.size(), file);
        std::fclose(file);
    }
    DaemonLoopState state;
    state.config.settings.sendLastRecordOnly = !status.empty() && (status[0] & 1);
    OpenStatusPipe(state);
    walkStatusRecords(state, statusPath);
    CloseStatusPipe(state);
    std::error_code error;
    const auto written = std::filesystem::file_size(pipePath, error);
    if (!error) {
        fuzzCheck(written % kPipeStatusRecordSize == 0, "pipe.dat holds whole records");
        fuzzCheck(written / kPipeStatusRecordSize <= status.size() / kJobStatusRecordSize + 1,
                  "at most one pipe record per status record and the closing one");
    }
    for (const auto &entry : std::filesystem::directory_iterator(daemonFolders().jobResults, error))
        std::filesystem::remove(entry.path(), error);
    qp::platform::setFolders(nullptr);
    qp::platform::setSettings(nullptr);
    return 0;
}
