// The task reader's work file: records written and read back whole,
// whatever their texts hold, and a file cut anywhere gives only the
// records before the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "connectors/google/task_work_file.h"

namespace qp::google {
namespace {

// unique_ptr does not call its deleter for a null pointer, so fclose gets an open file. Closing a
// tmpfile() also removes it.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using TempFile = std::unique_ptr<std::FILE, FileCloser>;

// The texts mix what the format must tell apart: a real line end and a backslash followed by "n",
// the end line "{endcomment}" inside and as the whole of the notes, and a backslash as the last
// character. The last entry has nothing but long notes.
std::vector<TaskEntry> sampleEntries() {
    return {
        {"id1", "Plain", "needsAction", "", "", "notes"},
        {"id2", "End line in notes", "completed", "2024-03-05T15:20:00.000Z", "2024-03-04T00:00:00.000Z",
         "before\n{endcomment}\nafter"},
        {"id3", "Only the end line", "needsAction", "", "", "{endcomment}"},
        {"id4", "Escapes \\n and \\ and {", "needsAction", "", "", "a\\nb\r\nc\\\\{endcomment}\\"},
        {"id5", "Title\nover two lines", "needsAction", "", "", ""},
        {"", "", "", "", "", std::string(2000, 'x')},
    };
}

// Gives the file's exact bytes: tmpfile() opens in binary mode, so line ends are not converted.
std::string fileText(const std::vector<TaskEntry> &entries) {
    TempFile file(std::tmpfile());
    for (const TaskEntry &entry : entries)
        EXPECT_TRUE(appendTaskEntry(file.get(), entry));
    std::string text;
    // C requires a repositioning between writing to a stream and reading from it.
    std::rewind(file.get());
    // c is an int so that a byte 0xFF is not taken for EOF.
    for (int c = std::getc(file.get()); c != EOF; c = std::getc(file.get()))
        text.push_back(static_cast<char>(c));
    return text;
}

std::vector<TaskEntry> readBack(const std::string &text) {
    TempFile file(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    TaskWorkFileReader reader(file.get());
    std::vector<TaskEntry> entries;
    // One entry is reused for all records, so a text left over from the record before would show
    // up in expectSame.
    TaskEntry entry;
    while (reader.next(entry))
        entries.push_back(entry);
    return entries;
}

void expectSame(const std::vector<TaskEntry> &got, const std::vector<TaskEntry> &wanted, std::size_t count) {
    // Keeps the indexes below in range, but leaves only this helper; the caller runs on.
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(got[i].id, wanted[i].id);
        EXPECT_EQ(got[i].title, wanted[i].title);
        EXPECT_EQ(got[i].status, wanted[i].status);
        EXPECT_EQ(got[i].completed, wanted[i].completed);
        EXPECT_EQ(got[i].due, wanted[i].due);
        EXPECT_EQ(got[i].notes, wanted[i].notes) << i;
    }
}

TEST(TaskWorkFile, RecordsComeBackWholeWhateverTheirTextsHold) {
    const std::vector<TaskEntry> entries = sampleEntries();
    const std::string text = fileText(entries);
    expectSame(readBack(text), entries, entries.size());
    // Seven lines a record: no text of a task adds or ends one.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), entries.size() * 7);
}

TEST(TaskWorkFile, CutAnywhereGivesTheWholeRecordsBeforeTheCut) {
    const std::vector<TaskEntry> entries = sampleEntries();
    const std::string text = fileText(entries);
    std::vector<std::size_t> ends; // where each record ends
    // A file of the first count records ends where record count ends in the full file.
    for (std::size_t count = 1; count <= entries.size(); ++count)
        ends.push_back(fileText(std::vector<TaskEntry>(entries.begin(), entries.begin() + count)).size());
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        std::size_t whole = 0;
        // A cut exactly at an end leaves that record whole, hence <=. With ends at 50 and 120, cut
        // 49 gives 0 records, 50 gives 1 and 119 still 1.
        while (whole < ends.size() && ends[whole] <= cut)
            ++whole;
        expectSame(readBack(text.substr(0, cut)), entries, whole);
        // Stops at the first bad cut; the loop makes over 2,000 of them and would repeat the
        // failure for many.
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "cut at byte " << cut;
            return;
        }
    }
}

} // namespace
} // namespace qp::google
