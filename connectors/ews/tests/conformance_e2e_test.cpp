// qpews.so in the reader conformance suite as row 40: its source is the fake
// EWS server seeded with the sample folders ("Conformance^Mail" is the
// folder Mail below Conformance under the top of the information store),
// each item an RFC-822 message that the fake hands out as MIME content.
// The EWS mail reader reads mail folders only and stops a folder on 1235.
// In the writer suite its target is an empty fake mailbox, read back by
// python3-exchangelib; the fake refuses a subject on demand (ErrorItemSave
// for an item that fails, ErrorQuotaExceeded for a full mailbox).
// The fake checks every request against Exchange's schema, which comes
// with the shared fixtures: without them the suite has no rows.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/filetime.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kEwsRow = 40;
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Conformance-Pw-1";

// "Fri, 01 Mar 2024 09:00:00 +0000" of a "YYYY-MM-DD hh:mm:ss" UTC text.
std::string mailDate(const std::string &text) {
    const std::uint64_t ticks = testconnector::parseDate(text).value_or(0);
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(record::fileTime(ticks), &st);
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char out[64];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[st.wDayOfWeek], st.wDay,
                  months[st.wMonth - 1], st.wYear, st.wHour, st.wMinute, st.wSecond);
    return out;
}

// The fake of the current fill: a case's job runs after its source object
// is gone, so the server outlives it until the next fill (or the program's
// end).
std::unique_ptr<test::FakeEwsServer> &fakeServer() {
    static std::unique_ptr<test::FakeEwsServer> server;
    return server;
}

class FakeMailboxSource : public SampleSource {
public:
    explicit FakeMailboxSource(std::string scratch) : scratch_(std::move(scratch)) {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        const std::string seed = scratch_ + "mailbox/";
        for (const SampleFolder &folder : folders) {
            std::string directory = seed + folder.path;
            for (char &c : directory)
                if (c == '^')
                    c = '/';
            std::filesystem::create_directories(directory);
            for (std::size_t i = 0; i < folder.items.size(); ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/item%03zu.eml", i);
                const SampleItem &item = folder.items[i];
                test::writeFile(directory + name, sampleMessage(item, mailDate(item.date), "\r\n"));
            }
        }
        auto &server = fakeServer();
        server.reset();
        server = std::make_unique<test::FakeEwsServer>(seed, kUser, kPassword);
        if (!server->running()) {
            ADD_FAILURE() << server->why();
            return {"no fake EWS server", "", "", "", "EWSS", 0};
        }
        // The job trusts the test CA through the data folder's settings.
        const std::string data = scratch_ + "data/";
        std::filesystem::create_directories(data);
        test::writeFile(data + "settings.conf", "QP_CA_FILE = " + test::testCa().caFile() + "\n");
        ::setenv("QP_DATA_DIR", data.c_str(), 1);
        return {kUser, kPassword, "127.0.0.1:" + std::to_string(server->port()), "", "EWSS", 0};
    }

private:
    std::string scratch_;
};

std::unique_ptr<SampleSource> makeFakeMailboxSource(const std::string &scratch) {
    return std::make_unique<FakeMailboxSource>(scratch);
}

// The writer's target: a fake mailbox of its own, empty at the start.
class FakeMailboxTarget : public SampleTarget {
public:
    explicit FakeMailboxTarget(std::string scratch) : scratch_(std::move(scratch)) {}
    LogonText prepare() override {
        std::filesystem::create_directories(scratch_ + "target/");
        refuseFile_ = scratch_ + "refuse.txt";
        test::writeFile(refuseFile_, "");
        server_ = std::make_unique<test::FakeEwsServer>(
            scratch_ + "target/", kUser, kPassword, R"({"auth": ["NTLM"], "refuse_file": ")" + refuseFile_ + R"("})");
        if (!server_->running()) {
            ADD_FAILURE() << server_->why();
            return {"no fake EWS server", "", "", "", "EWSS", 0};
        }
        const std::string data = scratch_ + "data/";
        std::filesystem::create_directories(data);
        test::writeFile(data + "settings.conf", "QP_CA_FILE = " + test::testCa().caFile() + "\n");
        ::setenv("QP_DATA_DIR", data.c_str(), 1);
        return {kUser, kPassword, "127.0.0.1:" + std::to_string(server_->port()), "", "EWSS", 0};
    }
    std::string contents() override {
        const test::CommandResult listed =
            test::runCommand({test::python3(), test::sourceDir() + "/connectors/ews/tests/exchangelib_subjects.py",
                              "--url", server_->url(), "--ca", test::testCa().caFile(), "--user", kUser, "--password",
                              kPassword, "--servers", test::serversFolder()});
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
        std::ofstream(refuseFile_, std::ios::app)
            << subject << "\t" << (result == WriteMsgStopFolder ? "ErrorQuotaExceeded" : "ErrorItemSave") << "\n";
        return true;
    }

private:
    std::string scratch_, refuseFile_;
    std::unique_ptr<test::FakeEwsServer> server_;
};

std::unique_ptr<SampleTarget> makeFakeMailboxTarget(const std::string &scratch) {
    return std::make_unique<FakeMailboxTarget>(scratch);
}

std::vector<WriterProfile> ewsWriterProfiles() {
    if (test::fixturesDir().empty())
        return {};
    return {WriterProfile{"Ews", kEwsRow, makeFakeMailboxTarget, {ObjectMail}}};
}

INSTANTIATE_TEST_SUITE_P(Ews, WriterConformance, ::testing::ValuesIn(ewsWriterProfiles()), ProfileName());

std::vector<ReaderProfile> ewsProfiles() {
    if (test::fixturesDir().empty())
        return {};
    return {ReaderProfile{"Ews", kEwsRow, makeFakeMailboxSource, {ObjectMail}, true, AfterStopFolder::Stops}};
}

INSTANTIATE_TEST_SUITE_P(Ews, ReaderConformance, ::testing::ValuesIn(ewsProfiles()), ProfileName());

} // namespace
} // namespace qp::conformance
