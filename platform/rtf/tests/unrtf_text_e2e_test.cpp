// The text of the converter's HTML against the text Debian's unrtf reads
// from the same RTF: the RTF bodies of real PST and OST stores (taken out
// with pffexport), the RTF samples of the shared fixtures and a small
// hand-written corpus (platform/rtf/testdata). unrtf_text.py does the
// comparison and documents how both texts are read.
//
// Documents that differ by design, left out below:
// - rtf_parsing_control_chars.rtf: a field whose instruction is not a group
//   of its own; the converter writes nothing of such a field, unrtf writes
//   its result.
// - plain_text_japanese_iso_2022.rtf: double-byte text of code page 932,
//   which unrtf reads in byte pairs and the converter byte by byte.
// Raw 8-bit bytes in text (translated by the converter, dropped by unrtf)
// and pictures (written by neither) are not in the corpus, but for one
// newsletter whose pictures are binary data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

bool installed(const char *program) { return fs::exists(std::string("/usr/bin/") + program); }

#define REQUIRE_PROGRAM(program)                                                                                       \
    do {                                                                                                               \
        if (!installed(program))                                                                                       \
            GTEST_SKIP() << program << " is not installed; skipping";                                                  \
    } while (0)

// Runs the comparison over `documents`, with the groups that start with
// the control words `leftOut` (comma-separated) taken out of the copy both
// read, and those of `leftOutForUnrtf` out of unrtf's copy only; its report
// is the failure text.
void expectSameText(const std::vector<std::string> &documents, bool ignoreCase = false, const std::string &leftOut = "",
                    const std::string &leftOutForUnrtf = "") {
    ASSERT_FALSE(documents.empty());
    std::vector<std::string> argv = {qp::test::python3(), qp::test::sourceDir() + "/platform/rtf/tests/unrtf_text.py"};
    if (ignoreCase)
        argv.push_back("--ignore-case");
    if (!leftOut.empty())
        argv.push_back("--without=" + leftOut);
    if (!leftOutForUnrtf.empty())
        argv.push_back("--unrtf-without=" + leftOutForUnrtf);
    argv.push_back(qp::test::binDir() + "/rtfconv");
    argv.insert(argv.end(), documents.begin(), documents.end());
    qp::test::CommandResult compared = qp::test::runCommand(argv);
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
}

// The RTF bodies pffexport takes out of `store` into `folder`, without the
// NUL bytes it appends; with `fromTextOnly`, only bodies made from plain
// text.
std::vector<std::string> exportedBodies(const std::string &store, const std::string &folder, bool fromTextOnly) {
    qp::test::CommandResult exported = qp::test::runCommand({"pffexport", "-f", "all", "-t", folder + "store", store});
    EXPECT_EQ(exported.exitCode, 0) << exported.errors;
    std::vector<std::string> bodies;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().filename() != "Message.rtf")
            continue;
        std::string rtf = qp::test::readFile(entry.path().string());
        while (!rtf.empty() && rtf.back() == '\0')
            rtf.pop_back();
        if (fromTextOnly && rtf.find("\\fromtext") == std::string::npos)
            continue;
        qp::test::writeFile(entry.path().string(), rtf);
        bodies.push_back(entry.path().string());
    }
    std::sort(bodies.begin(), bodies.end());
    return bodies;
}

std::vector<std::string> rtfFilesIn(const std::string &folder, const std::set<std::string> &leftOut = {}) {
    std::vector<std::string> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".rtf" && !leftOut.count(entry.path().filename().string()))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(UnrtfTextTest, PstRtfBodies) {
    QP_REQUIRE_FIXTURES();
    REQUIRE_PROGRAM("unrtf");
    REQUIRE_PROGRAM("pffexport");
    qp::test::TempDir folder;
    std::vector<std::string> bodies =
        exportedBodies(qp::test::fixturesDir() + "/pst/97_outlook_pass12345.pst", folder.path(), false);
    EXPECT_GT(bodies.size(), 100u);
    expectSameText(bodies);
}

TEST(UnrtfTextTest, OstBodiesMadeFromText) {
    QP_REQUIRE_FIXTURES();
    REQUIRE_PROGRAM("unrtf");
    REQUIRE_PROGRAM("pffexport");
    qp::test::TempDir folder;
    std::vector<std::string> bodies =
        exportedBodies(qp::test::fixturesDir() + "/pst/SampleOstFile.ost", folder.path(), true);
    EXPECT_GT(bodies.size(), 10u);
    expectSameText(bodies);
}

// A newsletter whose ten pictures are stored as binary data ("\binN"):
// the bytes of the pictures must not be read as RTF. unrtf reads them as
// RTF, so its copy goes without them (unrtf_text.py); fields, shapes and
// list bullets are left out of both, since the two read those differently
// by design (a hyperlink's target against its result, a shape's result
// group, a Symbol-font bullet).
TEST(UnrtfTextTest, OstNewsletterWithPicturesAsBinaryData) {
    QP_REQUIRE_FIXTURES();
    REQUIRE_PROGRAM("unrtf");
    REQUIRE_PROGRAM("pffexport");
    qp::test::TempDir folder;
    std::vector<std::string> newsletters;
    for (const std::string &body :
         exportedBodies(qp::test::fixturesDir() + "/pst/SampleOstFile.ost", folder.path(), false)) {
        const fs::path headers = fs::path(body).parent_path() / "OutlookHeaders.txt";
        if (fs::exists(headers) &&
            qp::test::readFile(headers.string()).find("RTF newsletter copy") != std::string::npos &&
            qp::test::readFile(body).find("\\bin") != std::string::npos)
            newsletters.push_back(body);
    }
    EXPECT_EQ(newsletters.size(), 2u) << "the newsletter in Inbox and in Sent Items";
    expectSameText(newsletters, false, "field,listtext", "shp");
}

TEST(UnrtfTextTest, RtfSamples) {
    QP_REQUIRE_FIXTURES();
    REQUIRE_PROGRAM("unrtf");
    expectSameText(rtfFilesIn(qp::test::fixturesDir() + "/rtf/rtfde",
                              {"rtf_parsing_control_chars.rtf", "plain_text_japanese_iso_2022.rtf"}));
}

TEST(UnrtfTextTest, HandWrittenCorpus) {
    REQUIRE_PROGRAM("unrtf");
    std::string corpus = qp::test::sourceDir() + "/platform/rtf/testdata";
    expectSameText(rtfFilesIn(corpus, {"small-caps.rtf"}));
    // Capitals and small capitals are capital letters in the HTML only.
    expectSameText({corpus + "/small-caps.rtf"}, true);
}

} // namespace
