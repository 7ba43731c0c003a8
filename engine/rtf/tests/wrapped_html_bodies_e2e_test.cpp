// The extraction of wrapped HTML on real bodies: the "\fromhtml" bodies of
// the shared PST and OST fixtures (read out by pypff through
// connectors/pst/tests/pypff_bodies.py) become HTML with no RTF control
// word left, whose words appear in order in the message's plain-text body
// (html_words_in_text.py); and the wrapped samples of rtfde give the HTML
// of their .html file or of their .eml's HTML part.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/rtf/rtf_file_conversion.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Converts a copy of `rtf` in `dir` by extraction; the HTML, or a failure.
std::string extract(const qp::test::TempDir &dir, const std::string &rtf, int &result) {
    const std::string path = dir.file("body.rtf");
    qp::test::writeFile(path, rtf);
    result = rtf::convertRtfFile(path, dir.path(), false).result;
    return qp::test::readFile(path);
}

// Where the first RTF control word is (a backslash and a lower-case
// letter: "\par", "\htmlrtf0", "\f1"), or npos; the HTML bodies of these
// mails hold no backslashes of their own.
std::size_t controlWordAt(const std::string &html) {
    for (std::size_t at = html.find('\\'); at != std::string::npos; at = html.find('\\', at + 1))
        if (at + 1 < html.size() && html[at + 1] >= 'a' && html[at + 1] <= 'z')
            return at;
    return std::string::npos;
}

TEST(WrappedHtmlBodiesTest, FixtureBodiesGiveHtmlWhoseWordsAreThePlainText) {
    QP_REQUIRE_FIXTURES();
    int bodies = 0, compared = 0;
    for (const char *store : {"2003_no-encryption_quickquick.pst", "2003_compressable-encryption_quickquick.pst",
                              "2003_high-encryption_quickquick.pst", "SampleOstFile.ost"}) {
        SCOPED_TRACE(store);
        qp::test::TempDir dir;
        const auto listed =
            qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pypff_bodies.py",
                                  qp::test::fixturesDir() + "/pst/" + store, dir.file("bodies")});
        if (listed.exitCode == 2)
            GTEST_SKIP() << listed.errors;
        ASSERT_EQ(listed.exitCode, 0) << listed.errors;
        for (const auto &entry : fs::directory_iterator(dir.file("bodies"))) {
            if (entry.path().extension() != ".rtf")
                continue;
            const std::string rtf = qp::test::readFile(entry.path().string());
            if (rtf.find("\\fromhtml") == std::string::npos)
                continue;
            SCOPED_TRACE(entry.path().filename().string());
            ++bodies;
            int result = 0;
            const std::string html = extract(dir, rtf, result);
            EXPECT_EQ(result, 1);
            const std::size_t left = controlWordAt(html);
            EXPECT_EQ(left, std::string::npos) << "control word left: " << html.substr(left, 40);
            fs::path text = entry.path();
            text.replace_extension(".txt");
            if (!fs::exists(text))
                continue; // the OST's HTML mails carry no plain-text body
            qp::test::writeFile(dir.file("body.html"), html);
            const auto words = qp::test::runCommand({qp::test::python3(),
                                                     qp::test::sourceDir() + "/engine/rtf/tests/html_words_in_text.py",
                                                     dir.file("body.html"), text.string()});
            EXPECT_EQ(words.exitCode, 0) << words.output << words.errors;
            ++compared;
        }
    }
    EXPECT_EQ(bodies, 56) << "54 HTML mails in the quickquick stores, two in the OST";
    EXPECT_EQ(compared, 54);
}

struct SampleCase {
    const char *rtf;
    const char *expected; // the .html, or the .eml whose HTML part is compared
    const char *encoding; // of the extracted HTML's bytes
    // Listed differences: text of the extraction and what stands in its
    // place in the sample's HTML, put there before the comparison.
    std::vector<std::pair<std::string, std::string>> differences;
};

TEST(WrappedHtmlBodiesTest, RtfdeSamplesGiveTheirHtml) {
    QP_REQUIRE_FIXTURES();
    const std::string samples = qp::test::fixturesDir() + "/rtf/rtfde/";
    const SampleCase cases[] = {
        // Control words outside the HTML tags and outside "\htmlrtf" runs
        // that the table has no entry for are copied as they stand.
        {"rtf_parsing_encapsulated_example.rtf",
         "rtf_parsing_encapsulated_example.html",
         "cp1251",
         {{"\\uc1\\deftab360 \\f0\\fs24", ""}}},
        // The RTF itself holds replacement characters and quoted-printable
        // residue where its mail has U+5B57 and U+05D6.
        {"html_multiple-encodings.rtf",
         "html_multiple-encodings.eml",
         "cp1252",
         {{"&#65533;=AD&#65533;", "&#23383;"}, {"&#65533;=96", "&#1494;"}}},
    };
    for (const SampleCase &sample : cases) {
        SCOPED_TRACE(sample.rtf);
        qp::test::TempDir dir;
        int result = 0;
        std::string html = extract(dir, qp::test::readFile(samples + sample.rtf), result);
        for (const auto &[ours, theirs] : sample.differences) {
            const std::size_t at = html.find(ours);
            ASSERT_NE(at, std::string::npos) << "listed difference not found: " << ours;
            html.replace(at, ours.size(), theirs);
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(controlWordAt(html), std::string::npos) << html;
        qp::test::writeFile(dir.file("body.html"), html);
        const auto words = qp::test::runCommand({qp::test::python3(),
                                                 qp::test::sourceDir() + "/engine/rtf/tests/html_words_in_text.py",
                                                 dir.file("body.html"), samples + sample.expected, sample.encoding});
        EXPECT_EQ(words.exitCode, 0) << words.output << words.errors << "\n" << html;
    }
}

} // namespace
