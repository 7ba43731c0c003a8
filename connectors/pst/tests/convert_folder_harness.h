// The PST connector's own state inside a started engine job, for the tests
// that call its Logon and ConvertFolder directly on generated or fixture
// stores: the logon, one ConvertFolder call with the test's writer and
// StatusCallback, the files left in the work folder and the job log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/pst/convert_folder.h"
#include "connectors/pst/logon.h"
#include "qp/com_record.h"
#include "qp/connector.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::pst::test {

class ConvertFolderHarness {
public:
    // `parameters`: the job's "^"-separated parameters.
    explicit ConvertFolderHarness(const std::string &parameters = "") : job(parameters) {
        record = std::make_unique<MessageRecord>();
        com_ResetObject(record.get());
    }
    ~ConvertFolderHarness() { Logoff(state); }
    ConvertFolderHarness(const ConvertFolderHarness &) = delete;
    ConvertFolderHarness &operator=(const ConvertFolderHarness &) = delete;

    // Logon's result for the store at `path`: the real call, no probe.
    int logOnStore(const std::string &path) {
        char misc[1024] = "", logonInfo[1024] = "";
        LogonRequest request;
        request.database = path;
        request.misc = misc;
        request.logonInfo = logonInfo;
        request.param = 1;
        return Logon(state, request);
    }

    // One ConvertFolder call on the folder table's row `folderNumber`,
    // handing items to `writeMsg` and reasons to `statusCallback`;
    // `filter` is the filter text, `maxAttachSize` com_AttachSize's limit.
    ConvertFolderResult convertFolder(WriteMsgProc writeMsg, StatusCallback statusCallback, int folderNumber = 0,
                                      const std::string &filter = "", int maxAttachSize = 0) {
        std::string workDir = job.workDir();
        std::string filterText = filter;
        char empty[1] = "";
        ConvertFolderRequest request;
        request.record = record.get();
        request.writeMsg = writeMsg;
        request.folderNumber = folderNumber;
        request.writeText = empty;
        request.filterText = filterText.data();
        request.maxAttachSize = maxAttachSize;
        request.workDir = workDir.data();
        request.statusCallback = statusCallback;
        return ConvertFolder(state, request);
    }

    // Files left in the work folder.
    std::vector<std::string> workFiles() const {
        std::vector<std::string> out;
        for (const auto &entry : std::filesystem::directory_iterator(job.workDir()))
            out.push_back(entry.path().filename().string());
        return out;
    }

    // How many job log lines are exactly `line`.
    int logCount(const std::string &line) const {
        int n = 0;
        for (const std::string &l : job.logLines())
            n += l == line;
        return n;
    }

    // How many job log lines begin with `prefix`.
    int logCountStarting(const std::string &prefix) const {
        int n = 0;
        for (const std::string &line : job.logLines())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

    qp::test::TempDir dir; // where the tests generate their stores
    qp::test::EngineJob job;
    PstLogonState state;
    std::unique_ptr<MessageRecord> record;
};

} // namespace qp::pst::test
