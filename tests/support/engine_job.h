// A job started through the shared engine's exports, for tests that load
// connector plug-ins (they link libqpcom.so, which the plug-ins use too).
// The job's system and work folders are fresh temporary folders and its log
// is the plain-text "qplog.txt" in the system folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/support/test_support.h"

namespace qp::test {

class EngineJob {
public:
    // `parameters`: the "^"-separated job parameters ("/LTEXT" is added);
    // `programFolder`: where the plug-ins are loaded from.
    explicit EngineJob(const std::string &parameters = "", const std::string &programFolder = binDir()) {
        std::string text = parameters.empty() ? "/LTEXT" : parameters + "^/LTEXT";
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        std::string systemText = systemDir(), workText = workDir();
        std::vector<char> system(256, '\0'), work(256, '\0');
        std::copy(systemText.begin(), systemText.end(), system.begin());
        std::copy(workText.begin(), workText.end(), work.begin());
        com_Initialize(system.data(), work.data(), buffer.data(), programFolder.c_str());
    }
    ~EngineJob() { com_Terminate(); }
    EngineJob(const EngineJob &) = delete;
    EngineJob &operator=(const EngineJob &) = delete;

    std::string systemDir() const { return folder_.path(); }
    std::string workDir() const { return folder_.path() + "work/"; }

    // The job log's lines without their time stamps.
    std::vector<std::string> logLines() const { return readLogLines(systemDir() + "qplog.txt"); }
    bool logHas(const std::string &line) const {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The first line that begins with `prefix`, or "".
    std::string logLineStarting(const std::string &prefix) const {
        for (const auto &line : logLines())
            if (line.rfind(prefix, 0) == 0)
                return line;
        return {};
    }

private:
    struct Folders {
        Folders() { std::filesystem::create_directories(folder.path() + "work"); }
        TempDir folder;
        const std::string &path() const { return folder.path(); }
    } folder_;
};

} // namespace qp::test
