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

#include "platform/rtf/rtf_file_conversion.h"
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
            const auto words = qp::test::runCommand(
                {qp::test::python3(), qp::test::sourceDir() + "/platform/rtf/tests/html_words_in_text.py",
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
        {"rtf_parsing_encapsulated_example.rtf", "rtf_parsing_encapsulated_example.html", "cp1251", {}},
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
        const auto same =
            qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/platform/rtf/tests/html_same_text.py",
                                  dir.file("body.html"), samples + sample.expected, sample.encoding});
        EXPECT_EQ(same.exitCode, 0) << same.output << same.errors << "\n" << html;
    }
}

// The other samples of rtfde have no expected HTML beside them:
// - the wrapped ones with tag groups give HTML with no RTF left in it (one
//   of them, a single character, exactly);
// - rtf_parsing_surrogate_pairs.rtf and rtf_parsing_windows_950.rtf carry
//   "\fromhtml1" but no tag group: the HTML is empty and the result 1;
// - plain_text_quoted_printable_01.rtf, plain_text_japanese_iso_2022.rtf and
//   rtf_parsing_theta.rtf wrap plain text ("\fromtext"), not HTML: result 0
//   and the file is kept.
TEST(WrappedHtmlBodiesTest, RtfdeSamplesWithoutExpectedHtml) {
    QP_REQUIRE_FIXTURES();
    const std::string samples = qp::test::fixturesDir() + "/rtf/rtfde/";
    qp::test::TempDir dir;
    std::vector<std::string> checked = {qp::test::python3(),
                                        qp::test::sourceDir() + "/platform/rtf/tests/html_control_words.py", "cp1252"};
    for (const char *sample :
         {"rtf_parsing_control_chars.rtf", "rtf_parsing_nbs_a0.rtf", "rtf_parsing_surrogates.rtf"}) {
        SCOPED_TRACE(sample);
        int result = 0;
        const std::string html = extract(dir, qp::test::readFile(samples + sample), result);
        EXPECT_EQ(result, 1);
        EXPECT_NE(html.find('<'), std::string::npos) << html;
        checked.push_back(dir.file(std::string(sample) + ".html"));
        qp::test::writeFile(checked.back(), html);
    }
    const auto clean = qp::test::runCommand(checked);
    EXPECT_EQ(clean.exitCode, 0) << clean.output << clean.errors;
    // One tag group, then its "\htmlrtf" version of the same character.
    int result = 0;
    EXPECT_EQ(extract(dir, qp::test::readFile(samples + "rtf_parsing_unicode_HH_replacement.rtf"), result),
              "&#128522;");
    EXPECT_EQ(result, 1);
    for (const char *sample : {"rtf_parsing_surrogate_pairs.rtf", "rtf_parsing_windows_950.rtf"}) {
        SCOPED_TRACE(sample);
        result = 0;
        EXPECT_EQ(extract(dir, qp::test::readFile(samples + sample), result), "");
        EXPECT_EQ(result, 1);
    }
    for (const char *sample :
         {"plain_text_quoted_printable_01.rtf", "plain_text_japanese_iso_2022.rtf", "rtf_parsing_theta.rtf"}) {
        SCOPED_TRACE(sample);
        result = 1;
        const std::string rtf = qp::test::readFile(samples + sample);
        EXPECT_EQ(extract(dir, rtf, result).substr(0, 6), "{\\rtf1");
        EXPECT_EQ(result, 0);
    }
}

} // namespace
