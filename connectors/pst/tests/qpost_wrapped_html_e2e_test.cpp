// The HTML bodies the PST connector makes of the stores of the shared
// fixtures (the HTML that mail programs wrapped into RTF bodies, extracted
// in the connector's own job without the converter switch): no RTF is left
// in them (platform/rtf/tests/html_control_words.py: no backslash before a
// letter outside attribute values, scripts and styles).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/pst/tests/convert_folder_harness.h"
#include "qp/com_record.h"

namespace qp::pst::test {
namespace {

namespace fs = std::filesystem;

constexpr int kNoAttachmentLimit = 1000000;

struct HtmlBodies {
    std::string folder; // where the bodies are written, one file each
    int count = 0;
};
HtmlBodies *bodies = nullptr;

void keepHtml(const MessageRecord &record, const std::string &workDir) {
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartEmbedded && part->SubMessage)
            keepHtml(*part->SubMessage, workDir);
        else if (part->Kind == PartHtml)
            fs::copy_file(record::partFileName(workDir, record.Fields.MessageNumber, i),
                          bodies->folder + "/" + std::to_string(++bodies->count) + ".html");
    }
}

int writeItem(MessageRecord *record, char *, char *workDir, int) {
    keepHtml(*record, workDir);
    return WriteMsgWritten;
}

int ignoreReason(MessageRecord *, char *, int, int *, int *, int *) { return 0; }

TEST(QpostWrappedHtml, FixtureHtmlBodiesHoldNoRtf) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir out;
    HtmlBodies found{out.path(), 0};
    bodies = &found;
    std::vector<std::string> stores;
    for (const auto &entry : fs::directory_iterator(qp::test::fixturesDir() + "/pst"))
        if (entry.is_regular_file() && (entry.path().extension() == ".pst" || entry.path().extension() == ".ost"))
            stores.push_back(entry.path().string());
    std::sort(stores.begin(), stores.end());
    for (const std::string &store : stores) {
        SCOPED_TRACE(store);
        ConvertFolderHarness harness;
        if (harness.logOnStore(store) != LogonOk)
            continue; // a store this connector cannot open has no bodies to look at
        for (std::size_t folder = 0; folder < harness.state.folderTable.size(); ++folder)
            (void)harness.convertFolder(writeItem, ignoreReason, static_cast<int>(folder), "", kNoAttachmentLimit);
    }
    bodies = nullptr;
    // 54 wrapped HTML mails in the three quickquick stores, two in the OST.
    EXPECT_GE(found.count, 56);
    std::vector<std::string> argv = {qp::test::python3(),
                                     qp::test::sourceDir() + "/platform/rtf/tests/html_control_words.py", "latin-1"};
    for (int i = 1; i <= found.count; ++i)
        argv.push_back(out.file(std::to_string(i) + ".html"));
    const auto checked = qp::test::runCommand(argv);
    EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
}

} // namespace
} // namespace qp::pst::test
