// The vCard parser on real cards from many clients (the shared fixtures'
// vcard/ folder and the three .vcf files of contacts-csv-ldif/) and on the
// project's own group card, against python3-vobject (vcard_oracle.h lists
// what the comparison allows for).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "toolkit/tests/vcard_oracle.h"

namespace qp::toolkit::test {
namespace {

namespace fs = std::filesystem;

TEST(VCardFixtures, CardsAgreeWithVobject) {
    QP_REQUIRE_FIXTURES();
    qp::test::EngineJob job;
    resetToolkitState();
    std::vector<std::string> paths;
    for (const auto &entry : fs::recursive_directory_iterator(qp::test::fixturesDir() + "/vcard"))
        if (entry.path().extension() == ".vcf")
            paths.push_back(entry.path().string());
    for (const auto &entry : fs::directory_iterator(qp::test::fixturesDir() + "/contacts-csv-ldif/thunderbird-import"))
        if (entry.path().extension() == ".vcf")
            paths.push_back(entry.path().string());
    paths.push_back(qp::test::sourceDir() + "/toolkit/tests/data/group.vcf");
    std::sort(paths.begin(), paths.end());
    ASSERT_GE(paths.size(), 20u);

    auto oracle = runVobject(paths);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        auto ours = parseCardFile(path, job);
        const auto &theirs = oracle[path];
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE("card " + std::to_string(i + 1));
            EXPECT_EQ(ours[i].result, 0);
            compareCard(ours[i], theirs[i]);
        }
    }
}

} // namespace
} // namespace qp::toolkit::test
