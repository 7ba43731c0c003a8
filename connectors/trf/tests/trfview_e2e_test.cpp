// The trfview driver on the viewer's test archive: one run of commands on
// one session, each printing what the entry points gave, and a refused
// logon.
#include <gtest/gtest.h>

#include <sstream>

#include "connectors/trf/tests/viewer_archive.h"

namespace qp::trf {
namespace {

// A newline at the very end adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The party and title columns of the row lines that follow `heading`.
std::vector<std::string> rowsAfter(const std::vector<std::string> &output, const std::string &heading) {
    std::vector<std::string> rows;
    auto at = std::find(output.begin(), output.end(), heading);
    // A missing heading comes back as a row of its own, so the comparison in the test fails with
    // the heading in its message.
    if (at == output.end())
        return {"no line " + heading};
    // The rows end at the first line without exactly six columns, which is normally the next
    // command's heading. getline gives no column for an empty field at the end of a line, so a row
    // with an empty title would end the list too.
    for (++at; at != output.end(); ++at) {
        std::vector<std::string> columns;
        std::istringstream in(*at);
        for (std::string column; std::getline(in, column, '\t');)
            columns.push_back(column);
        if (columns.size() != 6)
            break;
        rows.push_back(columns[4] + " | " + columns[5]);
    }
    return rows;
}

TEST(TrfViewTool, PrintsWhatTheEntryPointsGive) {
    const auto &archive = viewerArchive();
    qp::test::TempDir work;
    // The commands take their arguments from one flat list and run in order on the same session,
    // so sort and search work on what list Inbox left. The password goes in on standard input, not
    // on the command line.
    auto run = qp::test::runCommand({qp::test::binDir() + "/trfview", "--work", work.path(), archive.target->path(),
                                     "folders", "list", "Inbox", "sort", "2", "0", "search", "zebra", "2", "1", "0",
                                     "render", "0", "1", "clean"},
                                    archive.target->password() + "\n");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const auto output = lines(run.output);
    EXPECT_NE(std::find(output.begin(), output.end(), "0\t(All Messages) {QP:14:FCLASS:0}"), output.end())
        << run.output;
    EXPECT_EQ(rowsAfter(output, "rows: 5"),
              (std::vector<std::string>{"Ann Lee | Budget", "bob | RE: Budget", "Cy | FWD: Plan", "dee | RE: Zoo",
                                        "Eve | RE[2]: Alpha"}));
    // The reply and forward prefixes do not count in the order: "RE[2]: Alpha" sorts as Alpha,
    // before Budget, Plan and Zoo. The two Budget rows keep the order they had in the list.
    EXPECT_EQ(rowsAfter(output, "sorted: 0"),
              (std::vector<std::string>{"Eve | RE[2]: Alpha", "Ann Lee | Budget", "bob | RE: Budget", "Cy | FWD: Plan",
                                        "dee | RE: Zoo"}));
    EXPECT_EQ(rowsAfter(output, "found: 1"), std::vector<std::string>{"Ann Lee | Budget"});
    const std::string extracted = work.path() + "quarterly.pdf";
    // Each line is looked for anywhere in the output, so this checks that the lines are there, not
    // their order.
    for (const std::string &line :
         {std::string("rendered: 1"), std::string("subject: Budget"), "page: " + work.path() + "page.html",
          "File Attachment: <A HREF=\"" + extracted + "\">quarterly.pdf</A> (19 bytes)<BR>", std::string("end of page"),
          std::string("cleaned: 0")})
        EXPECT_NE(std::find(output.begin(), output.end(), line), output.end()) << line << "\n" << run.output;
    // Render and clean run in one process, so the files cannot be seen between the two; the page's
    // lines above show what was extracted, and here both files must be gone.
    EXPECT_FALSE(std::filesystem::exists(extracted)) << "clean removed what render extracted";
    EXPECT_FALSE(std::filesystem::exists(work.path() + "page.html"));
    // The password must not show up in the output or in the messages.
    EXPECT_EQ(run.output.find(archive.target->password()), std::string::npos);
    EXPECT_EQ(run.errors.find(archive.target->password()), std::string::npos);
}

TEST(TrfViewTool, RunsASearchReport) {
    const auto &archive = viewerArchive();
    qp::test::TempDir work;
    qp::test::writeFile(work.file("filter.txt"), "Subject contains budget\n");
    auto run = qp::test::runCommand({qp::test::binDir() + "/trfview", archive.target->path(), "tfsearch",
                                     work.file("filter.txt"), work.file("found.trf")},
                                    archive.target->password() + "\n");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The filter's "budget" matches "Budget" whatever the case, in both Ann Lee's item and bob's
    // reply. The 14 items examined are more than the five rows of the Inbox, so the search is not
    // held to that folder.
    EXPECT_EQ(lines(run.output), (std::vector<std::string>{"searched: 0", "matched: 2", "examined: 14"}));
    // No argument names the report: it is expected as tfsearch.txt in the folder that holds the
    // filter and the found archive.
    const std::string report = qp::test::readFile(work.file("tfsearch.txt"));
    // 1/1/1601 is how a FILETIME of zero prints, the date of an item that has none.
    EXPECT_NE(
        report.find("\n\nFolder: Inbox\n\n3/5/2024\tAnn Lee\tBudget\t[ (1)]\n1/1/1601\tbob\tRE: Budget\t[ (1)]\n"),
        std::string::npos)
        << report;
    EXPECT_EQ(run.output.find(archive.target->password()), std::string::npos);
    EXPECT_EQ(run.errors.find(archive.target->password()), std::string::npos);
}

TEST(TrfViewTool, RefusedLogonAndWrongUse) {
    const auto &archive = viewerArchive();
    qp::test::TempDir folder;
    qp::test::writeFile(folder.file("password"), "not the password\n");
    const std::string tool = qp::test::binDir() + "/trfview";
    // The password comes from a file here, and it is the wrong one. The log's lines are expected
    // on the error stream, and the empty output shows that the folders command printed nothing.
    auto refused =
        qp::test::runCommand({tool, "--password-file", folder.file("password"), archive.target->path(), "folders"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("trfview: cannot log on to " + archive.target->path()), std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find("log: QP Error: "), std::string::npos) << refused.errors;
    EXPECT_EQ(refused.output, "");

    // Exit code 2 stands for a command line that cannot be run, 1 for a run that failed. These
    // three get no password, and a refused logon would give 1, so the 2 shows that the arguments
    // are judged first.
    EXPECT_EQ(qp::test::runCommand({tool, archive.target->path(), "sort", "2"}).exitCode, 2) << "an argument missing";
    EXPECT_EQ(qp::test::runCommand({tool, archive.target->path(), "unknown"}).exitCode, 2);
    EXPECT_EQ(qp::test::runCommand({tool, archive.target->path()}).exitCode, 2);
    // Whether a folder exists is known only once the archive is open, so this run needs the right
    // password and ends with 1, not 2. The password has no newline here, and the logon must work
    // all the same.
    auto badList = qp::test::runCommand({tool, archive.target->path(), "list", "Nowhere"}, archive.target->password());
    EXPECT_EQ(badList.exitCode, 1);
    EXPECT_NE(badList.errors.find("trfview: no folder Nowhere"), std::string::npos) << badList.errors;
}

} // namespace
} // namespace qp::trf
