// tools/oestore moves a folder tree into the store stand-in and out again
// unchanged: the folders, every message's bytes (and what Python's email
// package reads from them), and the unread marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the oestore tool as a separate process on a small mail tree: import, list, export, and then
// a comparison of the exported tree with the source. The runs share nothing but the data folder
// named by QP_DATA_DIR, so the messages have to survive in the store between them. readTree
// compares the trees byte by byte, and a Python reader compares what a mail parser makes of them.
// This helper creates the parent folders first, so a test can name a nested file directly.
void makeFile(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    qp::test::writeFile(path, text);
}

// Folder path (relative) -> the .eml bytes in name order and the unread
// positions.
struct FolderContent {
    std::vector<std::string> messages;
    // Runs parallel to messages: the mark at an index belongs to the message at the same index.
    std::vector<bool> unread;
    bool operator==(const FolderContent &) const = default;
};

// Works in two passes: the first enters each folder as a key, the second fills in its messages and
// marks.
std::map<std::string, FolderContent> readTree(const std::string &root) {
    std::map<std::string, FolderContent> tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            continue;
        // The bare index creates an empty entry, so a folder without messages counts in the
        // comparison as well.
        tree[fs::relative(entry.path(), root).string()];
    }
    // The recursive iterator does not give the root itself, so it is added by hand.
    tree["."];
    for (auto &[folder, content] : tree) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(fs::path(root) / folder))
            if (entry.path().extension() == ".eml")
                names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the positions in both trees
        // comparable.
        std::sort(names.begin(), names.end());
        const std::string unread = fs::exists(fs::path(root) / folder / "unread.txt")
                                       ? qp::test::readFile((fs::path(root) / folder / "unread.txt").string())
                                       : "";
        // The file names set the order but are not stored in the result, so the export may name
        // its files differently as long as the order stays the same.
        for (const std::string &name : names) {
            content.messages.push_back(qp::test::readFile((fs::path(root) / folder / name).string()));
            content.unread.push_back(unread.find(name + "\n") != std::string::npos);
        }
    }
    return tree;
}

// What Python's email package reads from each .eml file of a tree, in the
// order of readTree: subject, sender and the decoded text of each part.
constexpr const char *kEmailReader = R"(
import email, email.policy, os, sys
root = sys.argv[1]
folders = sorted(set([os.path.relpath(d, root) for d, _, _ in os.walk(root)]))
for folder in folders:
    path = os.path.join(root, folder)
    for name in sorted(n for n in os.listdir(path) if n.endswith('.eml')):
        with open(os.path.join(path, name), 'rb') as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        parts = [p.get_content() for p in msg.walk() if not p.is_multipart()]
        print(folder, repr(str(msg['subject'])), repr(str(msg['from'])), repr(parts))
)";

TEST(OeStoreTool, TreeImportedAndExportedUnchanged) {
    qp::test::TempDir data, source, exported;
    const std::map<std::string, std::string> env{{"QP_DATA_DIR", data.path()}};
    const std::string tool = qp::test::binDir() + "/oestore";
    // A raw Latin-1 byte in the header and body, with CRLF line ends: import and export must
    // neither re-encode the text nor change its line ends.
    makeFile(source.file("Inbox/a.eml"), "From: Ann <ann@example.com>\r\nSubject: caf\xE9 plain\r\n"
                                         "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nBonjour \xE0 tous\r\n");
    // The counterpart with bare LF line ends, an encoded subject and a binary part whose base64
    // stands for the bytes 00 01 02 FF.
    makeFile(source.file("Inbox/b.eml"),
             "From: Bob <bob@example.com>\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\nMIME-Version: 1.0\n"
             "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\nhello\n--b1\n"
             "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nAAEC/w==\n--b1--\n");
    makeFile(source.file("Inbox/unread.txt"), "b.eml\n");
    // Longer than the 64000 units that one chunk of a message source holds, so the export has to
    // join chunks.
    makeFile(source.file("Inbox/Work/c.eml"), "From: c@example.com\nSubject: work\n\n" + std::string(70000, 'w'));
    // A file system name cannot hold a slash, so the tree writes it as %2F. The store's name is
    // "2024/Q1", as the listing below shows, and the export has to escape it again for the trees
    // to match.
    makeFile(source.file("2024%2FQ1/d.eml"), "From: d@example.com\nSubject: quarter\n\nq\n");
    makeFile(source.file("2024%2FQ1/unread.txt"), "d.eml\n");

    auto imported = qp::test::runCommand({tool, "import", source.path()}, "", env);
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    EXPECT_EQ(imported.output, "4 messages\n");
    auto listed = qp::test::runCommand({tool, "list"}, "", env);
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_NE(listed.output.find("2024/Q1\t"), std::string::npos) << listed.output;
    // Nested folders are listed as one path joined with "^", which keeps a slash inside a name
    // distinct from a step down.
    EXPECT_NE(listed.output.find("Inbox^Work\t"), std::string::npos) << listed.output;
    auto out = qp::test::runCommand({tool, "export", exported.path() + "tree"}, "", env);
    ASSERT_EQ(out.exitCode, 0) << out.errors;
    EXPECT_EQ(out.output, "4 messages\n");

    EXPECT_EQ(readTree(exported.path() + "tree"), readTree(source.path()));
    auto before = qp::test::runCommand({qp::test::python3(), "-c", kEmailReader, source.path()});
    auto after = qp::test::runCommand({qp::test::python3(), "-c", kEmailReader, exported.path() + "tree"});
    ASSERT_EQ(before.exitCode, 0) << before.errors;
    ASSERT_EQ(after.exitCode, 0) << after.errors;
    EXPECT_EQ(after.output, before.output);
    // Two empty outputs would also be equal, so this checks that the reader really decoded the
    // encoded subject.
    EXPECT_NE(before.output.find("Grüße"), std::string::npos) << before.output;
}

// Exit code 2 stands for wrong usage, here no command or an import without a folder; exit code 1
// is for a proper command that fails on the store.
TEST(OeStoreTool, RefusesAnAbsentLibraryAndBadArguments) {
    qp::test::TempDir data;
    const std::map<std::string, std::string> env{{"QP_DATA_DIR", data.path()}};
    const std::string tool = qp::test::binDir() + "/oestore";
    EXPECT_EQ(qp::test::runCommand({tool}, "", env).exitCode, 2);
    EXPECT_EQ(qp::test::runCommand({tool, "import"}, "", env).exitCode, 2);
    makeFile(data.path() + "oestore/oestore.control", "absent\n");
    auto listed = qp::test::runCommand({tool, "list"}, "", env);
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_NE(listed.errors.find("not present"), std::string::npos) << listed.errors;
}

} // namespace
