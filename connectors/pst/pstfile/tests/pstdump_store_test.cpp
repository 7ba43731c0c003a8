// pstdump tree and pstdump messages: the generated complete store prints
// the same in the three layouts, as its manifest says, and pffexport (a
// third-party reader) exports it as the manifest says too; a damaged table
// fails its message only; every fixture store prints what pypff and
// pffexport read from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

// Runs the built pstdump binary as a child process and judges it by its exit code and printed
// text. Small generated stores are held against literal output. Whole stores are dumped to files
// in a temporary directory, because the check scripts take paths, and those scripts compare the
// dumps with a manifest or another reader. run_check folds a script's exit code into a string, so
// an EXPECT_EQ against "" prints the script's own report when it fails.
qp::test::CommandResult pstdump(const std::string &command, const std::string &path) {
    return qp::test::runCommand({qp::test::binDir() + "/pstdump", command, path});
}

// Runs one of the check scripts; "" when it finds no difference, "skip"
// when its third-party reader is missing, else its report.
std::string run_check(const std::vector<std::string> &arguments) {
    std::vector<std::string> command = {qp::test::python3()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = qp::test::runCommand(command);
    // Exit code 2 is tested first because it stands for a missing reader; falling through to the
    // last return would turn a skip into a failure.
    if (result.exitCode == 2)
        return "skip";
    if (result.exitCode == 0)
        return "";
    return result.output + result.errors;
}

std::string script(const std::string &name) { return qp::test::sourceDir() + "/connectors/pst/tests/" + name; }

// The ansi dumps become the reference for unicode and ost, and each layout is also checked against
// its own manifest, so agreeing with each other is not enough.
TEST(PstdumpStore, CompleteStoreReadsAsItsManifestSaysInEveryLayout) {
    const std::string description =
        qp::test::readFile(qp::test::sourceDir() + "/connectors/pst/tests/testdata/complete_store.json");
    std::string first_tree, first_messages;
    for (const char *layout : {"ansi", "unicode", "ost"}) {
        SCOPED_TRACE(layout);
        qp::test::TempDir dir;
        // The description is pasted in unquoted as the JSON object of "store", so the three
        // recipes differ in nothing but the layout. The manifest used below lies beside the store,
        // at its path plus ".manifest".
        const auto file =
            test::generate_file(dir, std::string(layout) + ".pst",
                                R"({"layout": ")" + std::string(layout) + R"(", "store": )" + description + "}");
        ASSERT_FALSE(file.path.empty());
        const auto tree = pstdump("tree", file.path);
        const auto messages = pstdump("messages", file.path);
        ASSERT_EQ(tree.exitCode, 0) << tree.output << tree.errors;
        ASSERT_EQ(messages.exitCode, 0) << messages.output << messages.errors;
        qp::test::writeFile(dir.file("tree.json"), tree.output);
        qp::test::writeFile(dir.file("messages.json"), messages.output);
        EXPECT_EQ(run_check({script("store_manifest_check.py"), "pstdump", file.path + ".manifest",
                             dir.file("tree.json"), dir.file("messages.json")}),
                  "");
        if (first_tree.empty()) {
            first_tree = tree.output;
            first_messages = messages.output;
        } else {
            EXPECT_EQ(tree.output, first_tree);
            EXPECT_EQ(messages.output, first_messages);
        }
        // The script gets the store itself here, not the dumps. This step comes after the pstdump
        // comparisons because a skip leaves the test at once.
        const std::string exported =
            run_check({script("store_manifest_check.py"), "pffexport", file.path + ".manifest", file.path, dir.path()});
        if (exported == "skip")
            GTEST_SKIP() << "pffexport is not installed (pff-tools); scripts/setup test installs it";
        EXPECT_EQ(exported, "");
    }
}

// The damage stays visible in three places: the message keeps an empty recipients array, a
// recipients_error field carries the reason, and the exit code is 1. The second message, 2097220
// (0x200044), must still print whole after it.
TEST(PstdumpStore, DamagedTableFailsItsMessageOnly) {
    const auto store = test::generate_store(R"({"layout": "unicode", "store": {"folders": [{"name": "Inbox",
        "messages": [{"subject": "damaged", "recipients": [{"name": "A", "address": "a@example.com"}],
                      "recipient_table": {"btype": 188}},
                     {"subject": "intact", "recipients": [{"name": "B", "address": "b@example.com"}]}]}]}})");
    ASSERT_TRUE(store->db);
    const auto result = pstdump("messages", store->file.path);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              R"({"folder":32802,"id":2097188,"subject":"damaged","attachments":[],"recipients":[],)"
              R"("recipients_error":"heap_sig_tc expected"})"
              "\n"
              R"({"folder":32802,"id":2097220,"subject":"intact","attachments":[],"recipients":[{"name":"B",)"
              R"("address_type":"SMTP","address":"b@example.com","type":1}]})"
              "\n");
}

// The extra rows name 32802, which is Top itself, and 290, the root above it. Following either
// would recurse without end, so each repeat prints as an entry with an error and no children.
// Inbox is still listed, and the exit code is 1 although the JSON is complete.
TEST(PstdumpStore, HierarchyNamingItsOwnFolderAndTheRootListsEachFolderOnce) {
    const auto store = test::generate_store(R"({"layout": "ansi", "store": {"folders": [
        {"name": "Top", "extra_rows": [32802, 290], "folders": [{"name": "Inbox"}]}]}})");
    ASSERT_TRUE(store->db);
    const auto result = pstdump("tree", store->file.path);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              R"({"id":290,"messages":0,"folders":[{"id":32802,"name":"Top","messages":0,"folders":[)"
              R"({"id":32834,"name":"Inbox","messages":0,"folders":[]},)"
              R"({"id":32802,"error":"folder already listed"},{"id":290,"error":"folder already listed"}]}]})"
              "\n");
}

// A file pstdump cannot read fails with the path and the reason on
// standard error, whichever command was asked for.
TEST(PstdumpStore, FileThatIsNoStoreNamesThePathAndTheReason) {
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("notes.txt"), std::string(1024, 'x')); // longer than any store header
    struct Case {
        const char *name;
        std::string path;
        const char *reason;
    };
    // The first two reasons are the system's own error texts for a missing path and for a
    // directory; the third is raised on the file's content.
    const Case cases[] = {
        {"missing", dir.file("missing.pst"), "No such file or directory"},
        {"folder", dir.path(), "Is a directory"},
        {"text", dir.file("notes.txt"), "Unexpected Database Format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *command : {"header", "tree"}) {
            const auto result = pstdump(command, c.path);
            EXPECT_EQ(result.exitCode, 1);
            // Standard output must stay empty, so a caller reading it does not take an error text
            // for a dump.
            EXPECT_EQ(result.output, "");
            EXPECT_NE(result.errors.find(c.path), std::string::npos) << result.errors;
            EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        }
    }
}

TEST(PstdumpStore, FixtureStoresReadAsPypffAndPffexportReadThem) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir)) {
        SCOPED_TRACE(path);
        // The stores share one temporary directory, so each output file carries its store's file
        // name to keep them apart.
        const std::string name = std::filesystem::path(path).filename().string();
        const auto tree = pstdump("tree", path);
        const auto messages = pstdump("messages", path);
        EXPECT_EQ(tree.exitCode, 0) << tree.errors;
        EXPECT_EQ(messages.exitCode, 0) << messages.errors;
        qp::test::writeFile(dir.file(name + ".tree"), tree.output);
        qp::test::writeFile(dir.file(name + ".messages"), messages.output);
        const std::string tree_differences =
            run_check({script("pypff_store_check.py"), "tree", path, dir.file(name + ".tree")});
        if (tree_differences == "skip")
            GTEST_SKIP() << "pypff or pffexport is not installed (python3-pypff, pff-tools)";
        EXPECT_EQ(tree_differences, "");
        const std::string work = dir.file(name + ".work");
        std::filesystem::create_directories(work);
        // Called directly, not through run_check, which drops the output on exit code 0; the
        // embedded message count below is read from that output.
        const auto checked = qp::test::runCommand({qp::test::python3(), script("pypff_store_check.py"), "messages",
                                                   path, dir.file(name + ".messages"), work});
        if (checked.exitCode == 2)
            GTEST_SKIP() << "pypff or pffexport is not installed (python3-pypff, pff-tools)";
        EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
        // submessage.pst holds one embedded message, which pffexport exports.
        if (name == "submessage.pst") {
            // Without this, the check could succeed without having compared the embedded message.
            EXPECT_NE(checked.output.find("embedded 1"), std::string::npos) << checked.output;
        }
    }
}

} // namespace
} // namespace fairport
