// qpamz.so in the writer conformance suite as row 49: its target is an
// empty mailbox on the EWS fake in its WorkMail mode, read back from the
// fake's store of written messages; the fake refuses a subject on demand
// (ErrorItemSave inside a 200 answer, which the writer answers 1234). The
// WorkMail writer never stops a folder (1235), and writes mail only so far.
// The fake checks every request against Exchange's schema, which comes
// with the shared fixtures: without them the suite has no rows.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conformance/conformance.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kWorkMailRow = 49;
const char *const kUser = "ann@example.org";
const char *const kPassword = "Conformance-Pw-49";

class WorkMailTarget : public SampleTarget {
public:
    explicit WorkMailTarget(std::string scratch) : scratch_(std::move(scratch)) {}
    LogonText prepare() override {
        for (const char *folder : {"workmail-seed/", "workmail-store/", "data/"})
            std::filesystem::create_directories(scratch_ + folder);
        refuseFile_ = scratch_ + "refuse.txt";
        test::writeFile(refuseFile_, "");
        server_ = std::make_unique<test::FakeEwsServer>(
            scratch_ + "workmail-seed/", kUser, kPassword, R"({"refuse_file": ")" + refuseFile_ + R"("})",
            std::vector<std::string>{"--workmail", "--service-token", "unused", "--store",
                                     scratch_ + "workmail-store/"});
        if (!server_->running()) {
            ADD_FAILURE() << server_->why();
            return {"no fake EWS server", "", "", "", "EWSAMZ", 0};
        }
        test::writeFile(scratch_ + "data/settings.conf", "QP_CA_FILE = " + test::testCa().caFile() + "\n");
        ::setenv("QP_DATA_DIR", (scratch_ + "data/").c_str(), 1);
        return {kUser,
                kPassword,
                "https://workmail.us-east-1.localhost:" + std::to_string(server_->port()) + "/EWS/Exchange.asmx",
                "",
                "EWSAMZ",
                0};
    }
    std::string contents() override {
        const test::CommandResult listed =
            test::runCommand({test::python3(), test::sourceDir() + "/connectors/amz/tests/workmail_store_check.py",
                              "--store", scratch_ + "workmail-store/", "--list"});
        EXPECT_EQ(listed.exitCode, 0) << listed.errors;
        return listed.output;
    }
    std::vector<std::string> subjects(const std::string &folder) override {
        std::string path = folder;
        for (char &c : path)
            if (c == '^')
                c = '/';
        std::vector<std::string> out;
        std::istringstream lines(contents());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(path + "\t", 0) == 0)
                out.push_back(line.substr(path.size() + 1));
        return out;
    }
    bool failSubject(const std::string &subject, int result) override {
        if (result != WriteMsgItemFailed)
            return false;
        std::ofstream(refuseFile_, std::ios::app) << subject << "\tErrorItemSave\n";
        return true;
    }

private:
    std::string scratch_, refuseFile_;
    std::unique_ptr<test::FakeEwsServer> server_;
};

std::vector<WriterProfile> workMailWriterProfiles() {
    if (test::fixturesDir().empty())
        return {};
    return {WriterProfile{"WorkMail",
                          kWorkMailRow,
                          [](const std::string &scratch) { return std::make_unique<WorkMailTarget>(scratch); },
                          {ObjectMail}}};
}

INSTANTIATE_TEST_SUITE_P(WorkMail, WriterConformance, ::testing::ValuesIn(workMailWriterProfiles()), ProfileName());

} // namespace
} // namespace qp::conformance
