// qpole runs the reader conformance suite as row 16 on the Outlook Express
// store library stand-in: each sample folder a store folder ("A^B" the
// child B of A), each item a message whose source is the sample message.
// It reads mail only and stops a folder on 1235.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/oestore/folder_manager.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/sample_messages.h"
#include "tests/support/test_support.h"

namespace qp::conformance {
namespace {

constexpr int kOleRow = 16;

std::u16string units(const std::string &bytes) {
    std::u16string out;
    for (unsigned char c : bytes)
        out.push_back(c);
    return out;
}

class StandInSource : public SampleSource {
public:
    explicit StandInSource(std::string scratch) : data_(std::move(scratch) + "data/") {}
    LogonText fill(const std::vector<SampleFolder> &folders) override {
        // Each case runs in a process of its own: the store stand-in is
        // found in this case's data folder.
        ::setenv("QP_DATA_DIR", data_.c_str(), 1);
        auto manager = oestore::FolderManager::open(oestore::configuredStoreFolder());
        EXPECT_TRUE(manager.ok()) << manager.message();
        if (!manager.ok())
            return {};
        for (const SampleFolder &folder : folders) {
            int parent = oestore::kRootFolderId;
            std::size_t at = 0;
            for (;;) {
                const std::size_t caret = folder.path.find('^', at);
                auto id = (*manager)->createFolder(parent, platform::utf8ToUtf16(folder.path.substr(
                                                               at, caret == std::string::npos ? caret : caret - at)));
                EXPECT_TRUE(id.ok());
                parent = *id;
                if (caret == std::string::npos)
                    break;
                at = caret + 1;
            }
            auto target = (*manager)->folderById(parent);
            for (const SampleItem &item : folder.items) {
                auto message =
                    target->createMessage(units(sampleMessage(item, sampleMailDate(item.date), "\r\n")), false);
                EXPECT_TRUE(message.ok() && *message->commit());
            }
        }
        return {"", "", "Default user only", "", "", 0};
    }

private:
    std::string data_;
};

std::unique_ptr<SampleSource> makeStandIn(const std::string &scratch) {
    return std::make_unique<StandInSource>(scratch);
}

INSTANTIATE_TEST_SUITE_P(Qpole, ReaderConformance,
                         ::testing::Values(ReaderProfile{
                             "StandIn", kOleRow, makeStandIn, {ObjectMail}, true, AfterStopFolder::Stops}),
                         ProfileName());

} // namespace
} // namespace qp::conformance
