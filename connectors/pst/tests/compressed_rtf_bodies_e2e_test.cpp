// Every compressed RTF body of the shared PST and OST fixtures, read out by
// pypff (tests/pypff_bodies.py), decompresses to the RTF that libpff makes
// of it: per message the RTF pypff gives; and every Message.rtf file that
// `pffexport -f all` writes, less the NUL it appends, is one of the bodies
// decoded. (The two walks differ a little: pffexport also writes the
// bodies of messages inside attachments, which pypff does not reach, and
// writes no Message.rtf for a distribution list or for a meeting it
// exports as HTML.) Each body compressed by our encoder reads back to
// itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/pst/compressed_rtf.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> fixtureStores() {
    std::vector<std::string> stores;
    for (const auto &entry : fs::directory_iterator(qp::test::fixturesDir() + "/pst")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".pst") || name.ends_with(".ost"))
            stores.push_back(entry.path().string());
    }
    std::sort(stores.begin(), stores.end());
    return stores;
}

// Each distinct RTF text and how many times it occurs.
using TextCounts = std::map<std::string, int>;

TEST(CompressedRtfBodiesTest, EveryFixtureBodyDecompressesAsLibpffDoes) {
    QP_REQUIRE_FIXTURES();
    if (!fs::exists("/usr/bin/pffexport"))
        GTEST_SKIP() << "pffexport is not installed (pff-tools); skipping";
    int bodies = 0;
    for (const std::string &store : fixtureStores()) {
        SCOPED_TRACE(store);
        qp::test::TempDir dir;
        const auto listed =
            qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pypff_bodies.py",
                                  store, dir.file("bodies")});
        if (listed.exitCode == 2)
            GTEST_SKIP() << listed.errors;
        if (listed.exitCode != 0)
            continue; // a store pypff cannot open (none of the fixtures today)
        TextCounts ours;
        for (const auto &entry : fs::directory_iterator(dir.file("bodies"))) {
            if (entry.path().extension() != ".lzfu")
                continue;
            const std::string decoded = entry.path().string() + ".out";
            std::string reason;
            ASSERT_EQ(qp::pst::DecompressRtfFile(entry.path().string(), decoded, &reason), 1) << reason;
            const std::string rtf = qp::test::readFile(decoded);
            fs::path pypffRtf = entry.path();
            pypffRtf.replace_extension(".rtf");
            EXPECT_EQ(rtf, qp::test::readFile(pypffRtf.string())) << entry.path();
            ++ours[rtf];
            ++bodies;
            // Our encoder's stream of the body reads back to it, with its
            // size, CRC and "LZFu" header right.
            const std::vector<std::uint8_t> raw(rtf.begin(), rtf.end());
            const std::vector<std::uint8_t> compressed = qp::CompressRtf(raw);
            ASSERT_GE(compressed.size(), 16u);
            EXPECT_EQ(std::string(compressed.begin() + 8, compressed.begin() + 12), "LZFu");
            std::vector<std::uint8_t> back;
            EXPECT_EQ(qp::decompressRtfStream(compressed, raw.size(), back), 1) << entry.path();
            EXPECT_TRUE(back == raw) << "our stream of " << entry.path() << " does not read back";
        }

        const auto exported =
            qp::test::runCommand({"/usr/bin/pffexport", "-q", "-f", "all", "-t", dir.file("export"), store});
        ASSERT_EQ(exported.exitCode, 0) << exported.errors;
        TextCounts theirs;
        for (const auto &entry : fs::recursive_directory_iterator(dir.file("export.export"))) {
            if (entry.path().filename() != "Message.rtf" ||
                entry.path().string().find("/Attachments/") != std::string::npos)
                continue;
            std::string rtf = qp::test::readFile(entry.path().string());
            if (rtf.ends_with('\0'))
                rtf.pop_back();
            ++theirs[rtf];
        }
        for (const auto &[rtf, count] : theirs)
            EXPECT_GE(ours[rtf], count) << "a Message.rtf of pffexport that no decoded body matches:\n"
                                        << rtf.substr(0, 300);
    }
    EXPECT_GT(bodies, 400) << "the fixtures hold some 420 compressed RTF bodies";
}

} // namespace
