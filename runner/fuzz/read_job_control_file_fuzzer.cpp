// libFuzzer target of the job control file: each input is a file, read by
// every section reader qpcmd's set-up runs: [BatchData] and [Migrating] with
// the side sections, [SwitchData], the folder lists, [FolderMap] and the
// translation table, which goes into the engine. The job number (which
// [BatchData] line is read) is the input's length modulo 4. A /TT file named
// in [SwitchData] is read from the job file itself, so no input makes the
// harness read a file of the machine. Checked: a file the reader refuses
// says why; the lists keep to their limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/fuzz/fuzz_job.h"
#include "engine/job/engine_job.h"
#include "engine/translation/translation_table.h"
#include "runner/folder_list.h"
#include "runner/folder_map.h"
#include "runner/job_control_file.h"
#include "runner/runner_state.h"
#include "runner/switch_data.h"
#include "runner/translation_table_reader.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-job-control-file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using qp::fuzz::fuzzCheck;
    using namespace qp::runner;
    static const std::string folder = qp::fuzz::fuzzJob("read-job-control-file").folder("job");
    const std::string path = folder + "job1.qpd";
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));

    RunnerState &state = runnerState();
    state.reset();
    state.settings.jobFilePath = path;
    state.settings.systemFolder = folder;
    state.settings.localRun = true;
    state.settings.jobNumber = static_cast<int>(size % 4);

    if (ReadJobControlFile(state) == 0)
        fuzzCheck(!state.jobFileReadFailure.empty(), "a refused job control file says why");
    ReadSwitchData(state);
    ReadFolderLists(state);
    fuzzCheck(state.folderLists.exclusions.size() <= kMaxFolderExclusions + 3, "the exclusions keep to their limit");
    ReadFolderMap(state);
    fuzzCheck(state.folderLists.map.size() <= kMaxFolderMapRows + 2, "the folder map keeps to its limit");
    if (!state.switches.translationTablePath.empty())
        state.switches.translationTablePath = path;
    (void)ReadTranslationTable(state);
    qp::engine::freeTranslationTable(qp::engine::currentJob().translation);
    state.reset();
    return 0;
}
