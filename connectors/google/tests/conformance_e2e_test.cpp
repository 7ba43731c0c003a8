// qpggl.so in the reader and writer conformance suites as row 42. As a
// writer its target is an empty account of the fake, whose labels are read
// back from the fake's store; it cannot be made to refuse one item by its
// subject, so the failure cases are skipped. As a reader its source is the fake
// Google service seeded with the sample folders as Gmail labels
// ("Conformance^Mail" is the label Conformance/Mail below Conformance),
// each item an RFC-822 message that the fake hands out raw (dated so that
// Gmail's newest-first listing keeps the sample's order). The Gmail
// reader reads mail folders only and stops a folder on 1235. The fake
// checks every request against Google's discovery documents, which come
// with the shared fixtures: without them the suite has no rows.
#include <cjson/cJSON.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kGoogleRow = 42;
const char *const kAccount = "ann@example.org";

// The fake of the current fill, kept until the next fill (a case's job
// runs after its source object is gone).
std::unique_ptr<test::FakeGoogleService> &fakeService() {
    static std::unique_ptr<test::FakeGoogleService> fake;
    return fake;
}

class SeededAccountSource : public SampleSource {
public:
    explicit SeededAccountSource(std::string scratch) : scratch_(std::move(scratch)) {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        const std::string seed = scratch_ + "seed/";
        for (const SampleFolder &folder : folders) {
            std::string directory = seed + kAccount + "/" + folder.path;
            for (char &c : directory)
                if (c == '^')
                    c = '/';
            std::filesystem::create_directories(directory);
            for (std::size_t i = 0; i < folder.items.size(); ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/item%03zu.eml", i);
                // Gmail lists a label newest first: item i takes the date of
                // item n-1-i, so that the listing keeps the sample's order.
                const SampleItem &item = folder.items[i];
                const SampleItem &dated = folder.items[folder.items.size() - 1 - i];
                test::writeFile(directory + name, sampleMessage(item, sampleMailDate(dated.date), "\r\n"));
            }
        }
        std::filesystem::create_directories(seed + kAccount);
        auto &fake = fakeService();
        fake.reset();
        fake = std::make_unique<test::FakeGoogleService>(seed);
        if (!fake->running()) {
            ADD_FAILURE() << fake->why();
            return {"", "", "no fake Google service", "", "GOOGLE", 0};
        }
        const std::string data = scratch_ + "data/";
        std::filesystem::create_directories(data);
        std::filesystem::copy_file(fake->settingsFile(), data + "settings.conf",
                                   std::filesystem::copy_options::overwrite_existing);
        ::setenv("QP_DATA_DIR", data.c_str(), 1);
        return {"", fake->refreshKey(kAccount), kAccount, "", "GOOGLE", 0};
    }

private:
    std::string scratch_;
};

std::vector<ReaderProfile> googleProfiles() {
    if (test::fixturesDir().empty())
        return {};
    return {ReaderProfile{"Google",
                          kGoogleRow,
                          [](const std::string &scratch) { return std::make_unique<SeededAccountSource>(scratch); },
                          {ObjectMail},
                          true,
                          AfterStopFolder::Stops}};
}

// The writer's fake, kept until the next prepare (the job runs after
// prepare returns, and the checks after the job).
std::unique_ptr<test::FakeGoogleService> &targetService() {
    static std::unique_ptr<test::FakeGoogleService> fake;
    return fake;
}

class EmptyAccountTarget : public SampleTarget {
public:
    explicit EmptyAccountTarget(std::string scratch) : scratch_(std::move(scratch)) {}
    LogonText prepare() override {
        const std::string seed = scratch_ + "target-seed/";
        std::filesystem::create_directories(seed + kAccount);
        auto &fake = targetService();
        fake.reset();
        fake = std::make_unique<test::FakeGoogleService>(seed);
        if (!fake->running()) {
            ADD_FAILURE() << fake->why();
            return {"", "", "no fake Google service", "", "GOOGLE", 0};
        }
        const std::string data = scratch_ + "target-data/";
        std::filesystem::create_directories(data);
        std::filesystem::copy_file(fake->settingsFile(), data + "settings.conf",
                                   std::filesystem::copy_options::overwrite_existing);
        ::setenv("QP_DATA_DIR", data.c_str(), 1);
        return {"", fake->refreshKey(kAccount), kAccount, "", "GOOGLE", 0};
    }
    std::string contents() override { return targetService() ? targetService()->dump() : std::string(); }
    // The subjects of the label's messages in the order they arrived (the
    // fake numbers its messages as they come).
    std::vector<std::string> subjects(const std::string &folder) override {
        std::string label = folder;
        for (char &c : label)
            if (c == '^')
                c = '/';
        if (label == "Inbox")
            label = "INBOX";
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_Parse(contents().c_str()), cJSON_Delete);
        const cJSON *account = tree ? cJSON_GetObjectItemCaseSensitive(tree.get(), kAccount) : nullptr;
        std::string labelId;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(account, "labels")) {
            if (label == cJSON_GetObjectItemCaseSensitive(item, "name")->valuestring)
                labelId = cJSON_GetObjectItemCaseSensitive(item, "id")->valuestring;
        }
        std::map<std::string, std::string> byId;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(account, "messages")) {
            const cJSON *labelIds = cJSON_GetObjectItemCaseSensitive(item, "labelIds");
            const cJSON *one = nullptr;
            cJSON_ArrayForEach(one, labelIds) {
                if (labelId == one->valuestring)
                    byId[cJSON_GetObjectItemCaseSensitive(item, "id")->valuestring] =
                        cJSON_GetObjectItemCaseSensitive(item, "subject")->valuestring;
            }
        }
        std::vector<std::string> out;
        for (const auto &[id, subject] : byId)
            out.push_back(subject);
        return out;
    }

private:
    std::string scratch_;
};

std::vector<WriterProfile> googleWriterProfiles() {
    if (test::fixturesDir().empty())
        return {};
    return {WriterProfile{"Google",
                          kGoogleRow,
                          [](const std::string &scratch) { return std::make_unique<EmptyAccountTarget>(scratch); },
                          {ObjectMail}}};
}

INSTANTIATE_TEST_SUITE_P(Google, WriterConformance, ::testing::ValuesIn(googleWriterProfiles()), ProfileName());

INSTANTIATE_TEST_SUITE_P(Google, ReaderConformance, ::testing::ValuesIn(googleProfiles()), ProfileName());

} // namespace
} // namespace qp::conformance
