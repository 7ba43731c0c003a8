// Stores imported from every fixture PST and OST file (mapisim import-pst)
// and listed through qpcmd /INVENT, OUTLOOK on a mapisim profile of the
// store, against QPOST's listing ("OST") of the same file: the classes,
// folder paths and item counts agree but for a listed set of differences,
// each of a known kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// The inventory lines ("class<TAB>path<TAB>count") of a qpcmd /INVENT run
// whose every source section reads `source` (tag, user, database).
std::vector<std::string> inventory(const qp::test::TempDir &dir, const std::string &name, const std::string &tag,
                                   const std::string &database, const std::string &switches = "") {
    std::string job = "[SwitchData]\n/LTEXT\n" + switches + "[Migrating]\n1 1 1 1\n";
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\n" + tag + "\n" + database + "\n\n\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + dir.file(name + ".trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    const std::string work = dir.file(name + "-work/");
    std::filesystem::create_directories(work);
    qp::test::writeFile(work + "job1.qpd", job);
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", work + "job1.qpd", "/JOBNO", "1", "/D", work, "/INVENT"}, "",
        {{"QP_DATA_DIR", dir.path()}, {"HOME", dir.file("home")}});
    const std::string text = qp::test::readFile(work + "job1/inv1.txt");
    EXPECT_FALSE(text.empty()) << name << " " << tag << "\n" << run.output << run.errors;
    EXPECT_EQ(run.errors.find("runtime error"), std::string::npos) << run.errors;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> minus(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += "  " + line + "\n";
    return text;
}

TEST(QpexhPstListing, ImportedFixturesListAsQpostListsTheFiles) {
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(qp::test::fixturesDir() + "/pst")) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && (path.ends_with(".pst") || path.ends_with(".ost")))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::string &file : files) {
        const std::string name = std::filesystem::path(file).filename().string();
        SCOPED_TRACE(name);
        qp::test::TempDir dir;
        const std::string store = dir.file(name + ".mst");
        const std::map<std::string, std::string> env{{"QP_DATA_DIR", dir.path()}};
        const auto imported =
            qp::test::runCommand({qp::test::binDir() + "/mapisim", "import-pst", store, file}, "", env);
        ASSERT_EQ(imported.exitCode, 0) << imported.output << imported.errors;
        const auto added = qp::test::runCommand(
            {qp::test::binDir() + "/mapisim", "profile", "add", "Imported", "--store", store}, "", env);
        ASSERT_EQ(added.exitCode, 0) << added.errors;
        const std::vector<std::string> outlook = inventory(dir, "outlook", "OUTLOOK", "Imported");
        const std::vector<std::string> ost = inventory(dir, "ost", "OST", file);
        const std::vector<std::string> onlyOutlook = minus(outlook, ost), onlyOst = minus(ost, outlook);
        const std::string lists = "only OUTLOOK:\n" + joined(onlyOutlook) + "only OST:\n" + joined(onlyOst);
        EXPECT_FALSE(minus(outlook, onlyOutlook).empty()) << lists;
        // The listed differences: OUTLOOK lists the IPM subtree itself
        // under the store's name; QPOST lists the subtree (its top folder,
        // under the same name) only when it holds items itself, and then
        // the two lines agree. Search folders are listed by neither.
        const bool subtreeListedByBoth = std::any_of(
            ost.begin(), ost.end(), [](const std::string &l) { return l.rfind("0\tPersonal Folders\t", 0) == 0; });
        EXPECT_EQ(onlyOutlook,
                  subtreeListedByBoth ? std::vector<std::string>{} : std::vector<std::string>{"0\tPersonal Folders\t0"})
            << lists;
        EXPECT_EQ(onlyOst, std::vector<std::string>{}) << lists;
    }
}

} // namespace
