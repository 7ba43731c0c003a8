// The writers' notes in the job folder: a note replaced in place holds
// exactly the new text, whatever the file held before, and the text left
// by a run killed between the write and the cut reads as the new note.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "connectors/google/job_notes.h"
#include "connectors/google/task_note.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

std::string fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(JobNotes, ReplacedNoteHoldsExactlyTheNewText) {
    struct Case {
        const char *name;
        bool exists;
        std::string before, text;
    };
    const Case cases[] = {
        {"none yet", false, "", "address:ann@example.org\n"},
        {"longer before", true, "address:a-much-longer-address@example.org\n", "address:b@example.org\n"},
        {"shorter before", true, "x\n", "names:Family\tGiven\t\n"},
        {"same length", true, "address:aaa@example.org\n", "address:bbb@example.org\n"},
        {"several lines before", true, "one\ttwo\nthree\tfour\n", "five\tsix\n"},
    };
    for (const Case &c : cases) {
        test::TempDir dir;
        const std::string path = dir.file("note.txt");
        if (c.exists)
            writeBytes(path, c.before);
        EXPECT_TRUE(replaceNote(path, c.text)) << c.name;
        EXPECT_EQ(fileBytes(path), c.text) << c.name;
    }
}

TEST(JobNotes, TaskNoteCutShortOfItsOldTailReadsAsTheNewTask) {
    test::TempDir dir;
    const std::string path = dir.file("google-task.txt");
    ASSERT_TRUE(writeTaskNote(path, "A much longer title of the earlier task", "its notes\nover two lines"));
    ASSERT_TRUE(writeTaskNote(path, "Short", "new notes"));
    std::string title, notes;
    ASSERT_TRUE(readTaskNote(path, title, notes));
    EXPECT_EQ(title, "Short");
    EXPECT_EQ(notes, "new notes");

    // A kill after the write and before the cut: the new line, then the
    // end of the old one.
    writeBytes(path, "Short\tnew notes\nthe earlier task\tits notes\\nover two lines\n");
    ASSERT_TRUE(readTaskNote(path, title, notes));
    EXPECT_EQ(title, "Short");
    EXPECT_EQ(notes, "new notes");
}

TEST(JobNotes, UnwritableNoteIsReported) {
    test::TempDir dir;
    EXPECT_FALSE(replaceNote(dir.file("missing-folder/note.txt"), "x\n"));
}

} // namespace
} // namespace qp::google
