// mapisim import-pst: every fixture PST and OST file imports whole, and the
// store holds what pypff and pffexport read from the file (every property
// the store keeps, named values, recipients, attachments and their bytes,
// embedded messages, folders, the folders left out as listed); embedded
// messages nest at most 32 deep, also in a file whose attachment holds
// itself; a store left by a killed import is replaced by a rerun.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using qp::test::runCommand;

std::string tool() { return qp::test::binDir() + "/mapisim"; }

std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

class PstImport : public ::testing::Test {
protected:
    // A generated Unicode PST whose subtree ("Top of Personal Folders")
    // holds an Inbox with `messages` (pst_store_description.py's form).
    std::string generate(const std::string &name, const std::string &messages) {
        const std::string path = dir_.file(name);
        const std::string recipe = R"({"layout": "unicode", "store": {"folders": [{"name": "Top of Personal Folders",)"
                                   R"( "folders": [{"name": "Inbox", "class": "IPF.Note", "messages": [)" +
                                   messages + "]}]}]}}";
        auto made = runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pst_generator.py",
                                path, path + ".manifest"},
                               recipe);
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        return path;
    }

    qp::test::TempDir dir_;
};

TEST_F(PstImport, EveryFixtureImportsAsPypffReadsIt) {
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(qp::test::fixturesDir() + "/pst"))
        if (entry.is_regular_file() && (entry.path().extension() == ".pst" || entry.path().extension() == ".ost"))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 10u);
    for (const std::string &file : files) {
        const std::string name = std::filesystem::path(file).filename().string();
        SCOPED_TRACE(name);
        const std::string store = dir_.file(name + ".mst");
        auto imported = runCommand({tool(), "import-pst", store, file});
        ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.errors;
        EXPECT_EQ(imported.errors, "");
        EXPECT_FALSE(std::filesystem::exists(store + ".importing"));
        const std::string listed = dir_.file(name + ".out"), dumped = dir_.file(name + ".json");
        qp::test::writeFile(listed, imported.output);
        auto dump = runCommand({tool(), "dump", store, "--json"});
        ASSERT_EQ(dump.exitCode, 0) << dump.errors;
        qp::test::writeFile(dumped, dump.output);
        const std::string work = dir_.file(name + "-work");
        std::filesystem::create_directories(work);
        auto same =
            runCommand({qp::test::python3(), qp::test::sourceDir() + "/platform/mapi/tests/compare_pst_import.py", file,
                        dumped, work, listed});
        if (same.exitCode == 2)
            GTEST_SKIP() << same.errors;
        EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
        EXPECT_EQ(same.output.rfind("messages ", 0), 0u) << same.output;
    }
}

// The fixtures' message counts and nesting, so a comparison that found
// nothing to compare cannot pass unseen.
TEST_F(PstImport, SubmessageAndRecipientsFixturesKeepTheirParts) {
    QP_REQUIRE_FIXTURES();
    const std::string submessage = dir_.file("submessage.mst"), recipients = dir_.file("recipients.mst");
    ASSERT_EQ(runCommand({tool(), "import-pst", submessage, qp::test::fixturesDir() + "/pst/submessage.pst"}).exitCode,
              0);
    ASSERT_EQ(
        runCommand({tool(), "import-pst", recipients, qp::test::fixturesDir() + "/pst/multiple_to_cc.pst"}).exitCode,
        0);
    const std::string nested = runCommand({tool(), "dump", submessage}).output;
    EXPECT_NE(nested.find("0x0037001F \"This is a message which has an embedded message attached\""),
              std::string::npos);
    const std::size_t embedded = nested.find("      message\n");
    ASSERT_NE(embedded, std::string::npos) << nested;
    EXPECT_NE(nested.find("        0x0037001F \"This is an embedded message\"", embedded), std::string::npos) << nested;
    const std::string listed = runCommand({tool(), "dump", recipients}).output;
    EXPECT_EQ(occurrences(listed, "    recipient "), 4u) << listed;
    EXPECT_NE(listed.find("0x3003001F \"pst-test-4@aranetic.com\""), std::string::npos);
}

// Embedded messages nest at most 32 deep: one nested 33 deep loses its
// innermost message, and an attachment that holds its own message ends
// there too, each with its line; the messages themselves are kept.
TEST_F(PstImport, EmbeddedMessagesNestAtMostThirtyTwoDeep) {
    std::string nested = R"({"subject": "level 33", "body": "innermost"})";
    for (int level = 32; level >= 0; --level)
        nested =
            R"({"subject": "level )" + std::to_string(level) + R"(", "attachments": [{"message": )" + nested + "}]}";
    struct Case {
        const char *name;
        std::string messages;
        std::size_t embedded; // messages nested in the dump
        const char *lastSubject;
    } cases[] = {
        {"deep", nested, 32, "level 32"},
        {"loop", R"({"subject": "Holds itself", "attachments": [{"loop": "Inner"}]})", 32, "Inner"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = generate(std::string(c.name) + ".pst", c.messages);
        const std::string store = dir_.file(std::string(c.name) + ".mst");
        auto imported = runCommand({tool(), "import-pst", store, file});
        EXPECT_EQ(imported.exitCode, 0) << imported.errors;
        EXPECT_EQ(occurrences(imported.errors, "an embedded message nested deeper than 32; left out"), 1u)
            << imported.errors;
        auto dump = runCommand({tool(), "dump", store, "--json"});
        ASSERT_EQ(dump.exitCode, 0) << dump.errors;
        EXPECT_EQ(occurrences(dump.output, "\"message\":"), c.embedded) << dump.output.substr(0, 2000);
        EXPECT_NE(dump.output.find(std::string("\"0x0037001F\":\t\"") + c.lastSubject + "\""), std::string::npos);
    }
}

// A store left under the temporary name by a killed import is replaced by
// the rerun; the named store itself is never overwritten.
TEST_F(PstImport, RerunReplacesAKilledImportsLeftover) {
    const std::string file = generate("small.pst", R"({"subject": "Kept", "body": "text",
        "recipients": [{"name": "Ann", "address": "ann@example.com"}],
        "attachments": [{"name": "a.txt", "text": "hello"}]})");
    const std::string store = dir_.file("small.mst");
    qp::test::writeFile(store + ".importing", "left by a killed import");
    auto imported = runCommand({tool(), "import-pst", store, file});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    EXPECT_FALSE(std::filesystem::exists(store + ".importing"));
    const std::string dumped = runCommand({tool(), "dump", store}).output;
    EXPECT_NE(dumped.find("0x0037001F \"Kept\""), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("0x3003001F \"ann@example.com\""), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("size 5 sha1 aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"), std::string::npos) << dumped;
    auto again = runCommand({tool(), "import-pst", store, file});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.errors.find("already exists"), std::string::npos) << again.errors;
}

} // namespace
