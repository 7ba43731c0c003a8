// qpnet runs the reader conformance suite as row 37 (generic mbox): each
// sample folder an mbox file in a directory tree ("Conformance^Mail" is the
// file Conformance/Mail), each item a message after its "From " line. It
// reads mail only and stops a folder on 1235. As a writer it runs the
// writer cases into an mbox folder tree, mail, calendar entries and tasks
// all written as messages.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/conformance/test_partners.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kGenericMboxRow = 37;

// The item after its "From " line, with a blank line after it.
std::string mboxEntry(const SampleItem &item) {
    return "From sender@example.org Fri Mar  1 09:00:00 2024\n" + sampleMessage(item, sampleMailDate(item.date), "\n") +
           "\n";
}

class MboxTreeSource : public SampleSource {
public:
    explicit MboxTreeSource(std::string scratch) : root_(std::move(scratch) + "mail/") {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        std::filesystem::create_directories(root_);
        for (const SampleFolder &folder : folders) {
            std::string path = root_ + folder.path;
            for (char &c : path)
                if (c == '^')
                    c = '/';
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream out(path, std::ios::binary);
            for (const SampleItem &item : folder.items)
                out << mboxEntry(item);
        }
        return {"", "", root_, "", "MBOX", 0};
    }

private:
    std::string root_;
};

std::unique_ptr<SampleSource> makeMboxTree(const std::string &scratch) {
    return std::make_unique<MboxTreeSource>(scratch);
}

// The writer's target: a folder tree of mbox files ("A^B" is the file
// A.sbd/B). Every line that begins "From " is a separator line (the writer
// escapes such body lines); the writer cannot be made to fail an item by
// its subject, so those cases skip.
class MboxTreeTarget : public SampleTarget {
public:
    explicit MboxTreeTarget(std::string scratch) : root_(std::move(scratch) + "written/") {}
    LogonText prepare() override {
        std::filesystem::create_directories(root_);
        return {"sample", "", root_, "", "MBOX", 0};
    }
    std::string contents() override { return folderTreeListing(root_); }
    std::vector<std::string> subjects(const std::string &folder) override {
        std::string path = root_;
        for (char c : folder)
            path += c == '^' ? std::string(".sbd/") : std::string(1, c);
        std::vector<std::string> out;
        if (!std::filesystem::is_regular_file(path))
            return out;
        std::istringstream lines(qp::test::readFile(path));
        bool inHeaders = false;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("From ", 0) == 0)
                inHeaders = true;
            else if (line.empty())
                inHeaders = false;
            else if (inHeaders && line.rfind("Subject: ", 0) == 0) {
                out.push_back(line.substr(9));
                inHeaders = false;
            }
        }
        return out;
    }

private:
    std::string root_;
};

std::unique_ptr<SampleTarget> makeMboxTreeTarget(const std::string &scratch) {
    return std::make_unique<MboxTreeTarget>(scratch);
}

INSTANTIATE_TEST_SUITE_P(Qpnet, WriterConformance,
                         ::testing::Values(WriterProfile{"MboxTree",
                                                         kGenericMboxRow,
                                                         makeMboxTreeTarget,
                                                         {ObjectMail, ObjectCalendar, ObjectTask}}),
                         ProfileName());

INSTANTIATE_TEST_SUITE_P(Qpnet, ReaderConformance,
                         ::testing::Values(ReaderProfile{
                             "Mbox", kGenericMboxRow, makeMboxTree, {ObjectMail}, true, AfterStopFolder::Stops}),
                         ProfileName());

} // namespace
} // namespace qp::conformance
