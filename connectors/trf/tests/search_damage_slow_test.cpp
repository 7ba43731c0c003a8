// The search report on every damaged copy that damage_trf.py makes of its
// test archive (cut short, bits flipped, ranges zeroed), each searched as a
// further source of one search: a damaged item ends its folder's search
// with the reader's warnings and the next folder follows; nothing may
// crash or be read past (ASan and UBSan watch), and the output holds what
// was found.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "connectors/trf/tests/search_archive.h"

namespace qp::trf {
namespace {

TEST_F(SearchReport, DamagedCopiesAreSearchedWithWarnings) {
    const std::string copies = folder.file("damaged/");
    std::filesystem::create_directories(copies);
    auto made =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/damage_trf.py",
                              archive->target->path(), copies});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    SearchReportState state;
    std::string out = output(), password = archive->target->password();
    const std::string filter = filterFile("Subject contains budget\nmsgbody contains plan\nattachment contains x\n");
    ASSERT_EQ(tfSearch(state, {archive->target->path(), out.data(), password, filter, nullptr}), SearchDone);
    std::istringstream names(made.output);
    int variants = 0, searched = 0;
    for (std::string name; std::getline(names, name);) {
        SCOPED_TRACE(name);
        ++variants;
        const int result = tfSearch(state, {copies + name, out.data(), password, "", nullptr});
        EXPECT_TRUE(result == SearchDone || result == SearchCannotOpen) << result;
        searched += result == SearchDone ? 1 : 0;
    }
    char examined[SearchCountTextSize] = {};
    const int matched = tfSearch(state, {"finished", examined, "", "", nullptr});
    EXPECT_GT(variants, 50);
    EXPECT_GT(searched, 50);
    EXPECT_LE(matched, 4 * (searched + 1));
    EXPECT_LE(std::stoi(examined), 6 * (searched + 1));
    for (const char *warning : {"QP Warning: Invalid message signature (4)", "QP Warning: "})
        EXPECT_NE(job->logLineStarting(warning), "") << warning;

    // The output holds every match, readable with the first password.
    auto checked = test::checkTransportFile(out, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    EXPECT_EQ(static_cast<int>(checked.of("item").size()), matched);
}

} // namespace
} // namespace qp::trf
