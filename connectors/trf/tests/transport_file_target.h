// The Transport File writer as a conformance target: a file in the test's
// scratch folder, read back through the independent checker.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "connectors/trf/tests/trf_test_support.h"
#include "tests/conformance/conformance.h"

namespace qp::conformance {

inline constexpr int kTransportFileRow = 22;

// The path and password are fixed at construction and prepare() only hands them out without
// creating the file, so contents() must cope with a file that is not there yet. Both readers run
// the checker afresh on each call and keep nothing between calls.
class TransportFileTarget : public SampleTarget {
public:
    explicit TransportFileTarget(std::string scratch) : path_(std::move(scratch) + "archive.trf") {}

    LogonText prepare() override { return {"", password_, path_, "", "TF", 0}; }

    // What the checker reads from the file, less the header's times.
    std::string contents() override {
        std::error_code error;
        // A missing file reads as empty text, while one the checker refuses gives a message, so a
        // comparison can tell the two apart. With the error code, exists() does not throw.
        if (!std::filesystem::exists(path_, error))
            return {};
        auto checked = trf::test::checkTransportFile(path_, password_);
        if (checked.exitCode != 0)
            return "the checker refused the file: " + checked.errors;
        std::string text;
        for (const auto &line : checked.lines) {
            text += line.kind;
            // The fields come out of a map, so they are in name order whatever order the checker
            // printed them in. The two times are dropped from the header line only.
            for (const auto &[name, value] : line.fields)
                if (line.kind != "header" || (name != "created" && name != "lastOpened"))
                    text += "\t" + name + "=" + value;
            text += "\n";
        }
        return text;
    }

    std::vector<std::string> subjects(const std::string &folder) override {
        auto checked = trf::test::checkTransportFile(path_, password_);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        std::vector<std::string> subjects;
        // An item belongs to the last folder line before it, so the flag is set anew at every
        // folder line. Two folders of the same name would both add their items.
        bool inFolder = false;
        for (const auto &line : checked.lines) {
            if (line.kind == "folder")
                inFolder = line["name"] == folder;
            else if (line.kind == "item" && inFolder)
                subjects.push_back(line["subject"]);
        }
        return subjects;
    }

    const std::string &path() const { return path_; }
    const std::string &password() const { return password_; }

private:
    std::string path_;
    std::string password_ = "conformance password";
};

inline std::unique_ptr<SampleTarget> makeTransportFileTarget(const std::string &scratch) {
    return std::make_unique<TransportFileTarget>(scratch);
}

} // namespace qp::conformance
