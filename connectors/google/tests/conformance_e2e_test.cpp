// qpggl.so in the reader conformance suite as row 42: its source is the fake
// Google service seeded with the sample folders as Gmail labels
// ("Conformance^Mail" is the label Conformance/Mail below Conformance),
// each item an RFC-822 message that the fake hands out raw (dated so that
// Gmail's newest-first listing keeps the sample's order). The Gmail
// reader reads mail folders only and stops a folder on 1235. The fake
// checks every request against Google's discovery documents, which come
// with the shared fixtures: without them the suite has no rows.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/filetime.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/connectors/common/record_fields.h"
#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kGoogleRow = 42;
const char *const kAccount = "ann@example.org";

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
                test::writeFile(directory + name, sampleMessage(item, mailDate(dated.date), "\r\n"));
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

INSTANTIATE_TEST_SUITE_P(Google, ReaderConformance, ::testing::ValuesIn(googleProfiles()), ProfileName());

} // namespace
} // namespace qp::conformance
