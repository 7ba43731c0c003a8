// Detach notices followed by the search report's attachment searches: the
// engine's built-in ".htm" notice and a ".txt" template's notice lead to
// the copy when it is a regular file; anything else (no notice, a link, a
// FIFO, a missing copy) leaves the part itself to be searched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "connectors/trf/detach_note.h"
#include "tests/support/test_support.h"

namespace qp::trf {
namespace {

// The engine's built-in notice of a copied attachment (see
// docs/formats/detach-notice.md), with the copy's path as the engine
// escapes it.
std::string htmlNotice(const std::string &escapedPath) {
    return "This attachment, originally named report.pdf,\nwas removed because its size of 2345678 was larger than\n"
           "the maximum specified.  It has been copied to:\n<BR><A HREF=\"file:///" +
           escapedPath.substr(1) + "\">" + escapedPath + "</A><BR>\n\n";
}
// Here the path stands bare and unescaped on the fourth line, and the lines end in CR LF.
std::string textNotice(const std::string &path) {
    return "This attachment, originally named report.pdf,\r\nwas removed, size 2345678.\r\n"
           "It has been copied to:\r\n" +
           path + "\r\n";
}

// One notice and what the search must make of it.
struct NoteCase {
    // Ends up in the test's name, so it must be unique and hold no spaces or punctuation.
    const char *name;
    // The part's file on disk is PRT00000.TMP in each case; this name alone carries the extension
    // that tells the notice's form.
    const char *partName;
    // The notice, given the folder of the test's files.
    std::string (*notice)(const std::string &folder);
    // True when the bytes read must be the copy's own.
    bool followed;
};

class DetachNotes : public ::testing::TestWithParam<NoteCase> {};

// Each case gets the same folder, holding a regular copy, a link to it and a FIFO, so only the
// notice and the part name decide the outcome.
TEST_P(DetachNotes, LeadToRegularCopiesOnly) {
    qp::test::TempDir folder;
    const std::string dir = folder.path();
    // The space and the ampersand make the name differ from its escaped form: "&amp;" in the HTML
    // notice must become "&" before the file can be found.
    qp::test::writeFile(dir + "copy & more.pdf", "the copy");
    std::filesystem::create_symlink(dir + "copy & more.pdf", dir + "link.pdf");
    // Nothing ever writes to the FIFO, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo((dir + "fifo.pdf").c_str(), 0600), 0);
    qp::test::writeFile(dir + "PRT00000.TMP", GetParam().notice(dir));

    // A file is expected in the cases that are not followed too, since the part itself is then
    // searched.
    FileHandle file = openPartForSearch(dir + "PRT00000.TMP", GetParam().partName);
    ASSERT_TRUE(file);
    char buffer[64] = {};
    // The count from fread sets the length, so the buffer needs no terminator. A notice longer
    // than 64 bytes is cut, which still differs from "the copy".
    std::string read(buffer, std::fread(buffer, 1, sizeof buffer, file.get()));
    EXPECT_EQ(read == "the copy", GetParam().followed) << read;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetachNotes,
    ::testing::Values(NoteCase{"BuiltInHtmlNotice", "report.pdf.htm",
                               [](const std::string &d) { return htmlNotice(d + "copy &amp; more.pdf"); }, true},
                      NoteCase{"TextTemplateNotice", "report.pdf.TXT",
                               [](const std::string &d) { return textNotice(d + "copy & more.pdf"); }, true},
                      NoteCase{"NameWithoutNoticeExtension", "report.pdf",
                               [](const std::string &d) { return htmlNotice(d + "copy &amp; more.pdf"); }, false},
                      NoteCase{"SymbolicLink", "report.pdf.htm",
                               [](const std::string &d) { return htmlNotice(d + "link.pdf"); }, false},
                      NoteCase{"Fifo", "report.pdf.txt",
                               [](const std::string &d) { return textNotice(d + "fifo.pdf"); }, false},
                      NoteCase{"Folder", "report.pdf.txt", [](const std::string &d) { return textNotice(d); }, false},
                      NoteCase{"MissingCopy", "report.pdf.txt",
                               [](const std::string &d) { return textNotice(d + "gone.pdf"); }, false},
                      NoteCase{"NotANotice", "notes.txt",
                               [](const std::string &d) {
                                   // The copying line and a valid path are both present; only the
                                   // opening lines are not those of a notice.
                                   return "Some notes,\nabout\nIt has been copied to:\n" + d + "copy & more.pdf\n";
                               },
                               false},
                      NoteCase{"ThreeLinesOnly", "report.pdf.txt",
                               [](const std::string &) {
                                   // The text ends right after the line that announces the path,
                                   // so there is no fourth line to take it from.
                                   return std::string(
                                       "This attachment, originally named a,\nb\nIt has been copied to:");
                               },
                               false}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks the path as text only; the test creates none of these files.
TEST(DetachNotes, ThePathComesFromTheLinkText) {
    EXPECT_EQ(detachedCopyPath("a.htm", htmlNotice("/srv/detach/a&lt;b&gt;&quot;c&apos;.pdf")),
              "/srv/detach/a<b>\"c'.pdf");
    // A bare path does not count under an .htm name, though the same text is accepted under .txt
    // in the next check.
    EXPECT_EQ(detachedCopyPath("a.htm", textNotice("/srv/plain.pdf")), std::nullopt) << "an .htm notice links";
    EXPECT_EQ(detachedCopyPath("a.txt", textNotice("/srv/plain.pdf")), "/srv/plain.pdf");
}

} // namespace
} // namespace qp::trf
