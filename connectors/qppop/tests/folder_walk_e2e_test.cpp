// The message-file folder walk on small trees made here, each read by a
// whole job into the recording writer: symbolic links to folders (a loop,
// one to a folder read already, one into a hidden folder, one leading out of
// the tree), links and special files among the message files (a FIFO must
// not hold the job), a "^" in a folder name, and a folder deep enough that
// its name passes what the runner's folder texts hold.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connectors/qppop/tests/qppop_job.h"

namespace qp::qppop::test {
namespace {

namespace fs = std::filesystem;
using qp::test::writeFile;

std::string message(const std::string &subject) {
    return "From: Ann Lee <ann@example.org>\r\nTo: Bob Roe <bob@example.org>\r\nSubject: " + subject +
           "\r\nDate: Tue, 12 Mar 2024 09:00:00 +0000\r\n\r\nBody of " + subject + "\r\n";
}

// The folders of a case: the source tree and a folder outside it.
struct Tree {
    std::string root;    // ends in "/"
    std::string outside; // ends in "/"
};

// A folder of 19 levels of 200 letters each, holding one message: its name
// passes 480 bytes, its path stays below 4,096.
std::string deepRelative() {
    std::string path;
    for (int i = 0; i < 19; ++i)
        path += std::string(200, static_cast<char>('a' + i)) + "/";
    return path;
}

struct WalkCase {
    const char *label;
    std::function<void(const Tree &)> build;
    std::vector<std::string> folders;  // folder texts as reported, in order
    std::vector<std::string> written;  // "<folder>=<subject>" of every item written, in order
    std::vector<std::string> logLines; // <root> the source, <real> its canonical path, <outside> the other folder
};

void PrintTo(const WalkCase &c, std::ostream *out) { *out << c.label; }

const WalkCase kWalkCases[] = {
    {"LinkToAFolderAboveLoopsNot",
     [](const Tree &t) {
         fs::create_directories(t.root + "Links");
         writeFile(t.root + "Links/a.eml", message("A"));
         fs::create_directory_symlink("..", t.root + "Links/loop");
     },
     {"Links {QP:1:FCLASS:0}"},
     {"Links=A"},
     {"QP Warning: the folder link <root>Links/loop leads to <real>, which is read already; not followed"}},
    {"LinkToAFolderReadAlreadyIsNotFollowed",
     [](const Tree &t) {
         fs::create_directories(t.root + "Real");
         writeFile(t.root + "Real/a.eml", message("A"));
         fs::create_directory_symlink("Real", t.root + "Alias");
     },
     {"Real {QP:1:FCLASS:0}"},
     {"Real=A"},
     {"QP Warning: the folder link <root>Alias leads to <real>/Real, which is read already; not followed"}},
    {"LinkIntoAHiddenFolderIsFollowed",
     [](const Tree &t) {
         fs::create_directories(t.root + ".store/Sub");
         writeFile(t.root + ".store/Sub/a.eml", message("A"));
         fs::create_directory_symlink(".store/Sub", t.root + "Alias");
     },
     {"Alias {QP:1:FCLASS:0}"},
     {"Alias=A"},
     {}},
    {"LinkOutOfTheTreeIsNotFollowed",
     [](const Tree &t) {
         fs::create_directories(t.root + "Inbox");
         writeFile(t.root + "Inbox/a.eml", message("A"));
         writeFile(t.outside + "b.eml", message("Outside"));
         fs::create_directory_symlink(t.outside, t.root + "Out");
     },
     {"Inbox {QP:1:FCLASS:0}"},
     {"Inbox=A"},
     {"QP Warning: the folder link <root>Out leads to <outside-real>, outside <root>; not followed"}},
    {"LinksAndSpecialFilesAmongTheMessages",
     [](const Tree &t) {
         fs::create_directories(t.root + "Inbox");
         writeFile(t.root + "Inbox/a.eml", message("A"));
         fs::create_symlink("a.eml", t.root + "Inbox/link.eml");
         fs::create_symlink("missing.eml", t.root + "Inbox/gone.eml");
         writeFile(t.outside + "secret.eml", message("Outside"));
         fs::create_symlink(t.outside + "secret.eml", t.root + "Inbox/out.eml");
         ASSERT_EQ(::mkfifo((t.root + "Inbox/p.eml").c_str(), 0600), 0);
     },
     {"Inbox {QP:1:FCLASS:0}"},
     {"Inbox=A"},
     {"QP Warning: <root>Inbox/gone.eml skipped: a symbolic link that leads nowhere",
      "QP Warning: <root>Inbox/link.eml skipped: a symbolic link",
      "QP Warning: <root>Inbox/out.eml skipped: a symbolic link",
      "QP Warning: <root>Inbox/p.eml skipped: not a regular file (a FIFO, socket or device)"}},
    {"CaretInAFolderName",
     [](const Tree &t) {
         fs::create_directories(t.root + "Q^A/Sub");
         writeFile(t.root + "Q^A/a.eml", message("A"));
         writeFile(t.root + "Q^A/Sub/b.eml", message("B"));
     },
     {"Q_A {QP:1:FCLASS:0}", "Q_A^Sub {QP:1:FCLASS:0}"},
     {"Q_A=A", "Q_A^Sub=B"},
     {"QP Warning: the folder <root>Q^A holds \"^\", which separates folder levels; it is listed as Q_A"}},
    {"DeepFolder",
     [](const Tree &t) {
         fs::create_directories(t.root + deepRelative());
         writeFile(t.root + deepRelative() + "a.eml", message("Deep"));
     },
     {"<deep> {QP:1:FCLASS:0}"},
     {"<deep>=Deep"},
     {"QP Warning: the folder name <deep-full> is longer than 480 bytes; it is listed as <deep>"}},
};

class FolderWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(FolderWalk, ListsEachFolderOnceAndSaysWhatItPassesOver) {
    const WalkCase &c = GetParam();
    QppopJob job;
    const Tree tree{job.scratch.path() + "mail/", job.scratch.path() + "elsewhere/"};
    fs::create_directories(tree.root);
    fs::create_directories(tree.outside);
    c.build(tree);

    job.run({"ann", "", tree.root, "", "EML", 0});
    ASSERT_EQ(job.outcome.sourceLogon, LogonOk);

    // The deep folder's name: its levels joined by "^", then cut to 480
    // bytes with "~" and a digest; the digest is taken from the report.
    std::string deepFull = deepRelative();
    deepFull.pop_back();
    for (char &ch : deepFull)
        if (ch == '/')
            ch = '^';
    std::string deep;
    for (const auto &folder : job.outcome.folders)
        if (folder.path.size() == 480 && folder.path.compare(0, 471, deepFull, 0, 471) == 0 && folder.path[471] == '~')
            deep = folder.path;
    auto expand = [&](std::string text) {
        const std::pair<std::string, std::string> marks[] = {
            {"<root>", tree.root},
            {"<real>", fs::canonical(tree.root).string()},
            {"<outside-real>", fs::canonical(tree.outside).string()},
            {"<deep-full>", deepFull},
            {"<deep>", deep},
        };
        for (const auto &[mark, value] : marks)
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), value);
        return text;
    };

    std::vector<std::string> folders, wanted;
    for (const auto &folder : job.outcome.folders)
        folders.push_back(folder.text);
    for (const std::string &text : c.folders)
        wanted.push_back(expand(text));
    EXPECT_EQ(folders, wanted);

    std::vector<std::string> written, wantedItems;
    for (const auto &item : job.recording.items)
        written.push_back(item.folder + "=" + item.field("Subject"));
    for (const std::string &text : c.written)
        wantedItems.push_back(expand(text));
    EXPECT_EQ(written, wantedItems);

    for (const std::string &line : c.logLines)
        EXPECT_TRUE(job.engine.logHas(expand(line))) << expand(line);
}

INSTANTIATE_TEST_SUITE_P(Trees, FolderWalk, ::testing::ValuesIn(kWalkCases),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::qppop::test
