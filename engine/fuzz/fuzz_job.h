// The engine job a fuzz harness runs in. Its system folder (which is also
// the data folder, through QP_DATA_DIR, so the registry and its time-zone
// database stay inside) and its work folder lie in the harness's private
// folder, which goes when the process ends. The job starts through
// com_Initialize with the job log and the report file off: damaged inputs
// make warnings by the million, and nothing reads them.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fuzz/fuzz_input.h"
#include "qp/message_record.h"

namespace qp::fuzz {

class FuzzJob {
public:
    // `parameters`: further "^"-separated job parameters.
    explicit FuzzJob(std::string_view target, std::string_view parameters = "");

    const std::string &systemDir() const { return systemDir_; }
    const std::string &workDir() const { return workDir_; }
    // A folder inside the private folder, created when missing; ends in "/".
    std::string folder(std::string_view name) const { return folder_.folder(name); }

private:
    FuzzFolder folder_;
    std::string systemDir_, workDir_;
};

// The job of this process, started by the first call; later calls return
// it whatever they name. Harnesses call it from LLVMFuzzerInitialize (the
// corpus tests call that too) or at their first input.
FuzzJob &fuzzJob(std::string_view target, std::string_view parameters = "");

// A zeroed record for a harness's items; the handle frees the record itself,
// its parts and recipients are the engine's to free (com_Deallocate_All).
struct FreeRecord {
    void operator()(MessageRecord *record) const { std::free(record); }
};
using RecordHandle = std::unique_ptr<MessageRecord, FreeRecord>;
inline RecordHandle newRecord() {
    return RecordHandle(static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord))));
}

} // namespace qp::fuzz
