// The two test connectors as conformance partners: the file reader's
// source (a store folder of item files) and the recording writer's target
// (a recording file). Each is the partner of the other side's cases, and
// both run the suite themselves.
#pragma once

#include <memory>
#include <string>

#include "tests/conformance/conformance.h"

namespace qp::conformance {

// Their rows of the system table.
inline constexpr int kFileReaderRow = 47;
inline constexpr int kRecordingWriterRow = 48;

// The file reader's store under `scratch` + "store/" (tests/connectors/README.md).
class FileStoreSource : public SampleSource {
public:
    explicit FileStoreSource(std::string scratch);
    LogonText fill(const std::vector<SampleFolder> &folders) override;
    const std::string &store() const { return store_; }

private:
    std::string store_;
};

// The recording writer's output folder under `scratch` + "target/".
class RecordingTarget : public SampleTarget {
public:
    explicit RecordingTarget(std::string scratch);
    LogonText prepare() override;
    std::string contents() override;
    std::vector<std::string> subjects(const std::string &folder) override;
    bool failSubject(const std::string &subject, int result) override;
    const std::string &folder() const { return folder_; }

private:
    std::string folder_;
};

std::unique_ptr<SampleSource> makeFileStoreSource(const std::string &scratch);
std::unique_ptr<SampleTarget> makeRecordingTarget(const std::string &scratch);

} // namespace qp::conformance
