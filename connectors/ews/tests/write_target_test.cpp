// The writer's folder names and marks without a server: InitWrite's name
// clean-up and refusals, the class folder in front (or the levels
// flattened), the drafts and notes marks of folders the table already
// holds, CloseWrite with nothing pending and InitRead's root name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectors/ews/read_side_entry_points.h"
#include "connectors/ews/target_folders.h"
#include "connectors/ews/write_target.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"

namespace qp::ews {
namespace {

// A level loses the blanks at its end but keeps those in front of it unless it is the first: "
// Inbox ^ Sub \r\n" becomes "Inbox^ Sub". A control character turns into one blank, so "\r\n"
// inside a name leaves two. Empty levels vanish, and "^^" leaves nothing.
TEST(TargetName, IsCleanedLevelByLevel) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Inbox ^ Sub \r\n", "Inbox^ Sub"},   {"A^^B", "A^B"},           {"^A^", "A"},
        {"Line\r\nEnd\tTab", "Line  End Tab"},  {"One   ^Two", "One^Two"}, {"^^", ""},
        {"Q&A <x> \"y\"/z", "Q&A <x> \"y\"/z"},
    };
    for (const auto &[given, cleaned] : cases)
        EXPECT_EQ(cleanTargetName(given), cleaned) << given;
}

// An empty problem text means the name is accepted. The length limit counts bytes and is tested on
// both sides: 1,023 pass, 1,024 do not. "\xE9" alone is a broken UTF-8 sequence, while "\xC3\xA9"
// is a whole one.
TEST(TargetName, ProblemsNameTheReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"Inbox", ""},
        {std::string(1023, 'x'), ""},
        {std::string(1024, 'x'), "the path is longer than 1,023 characters"},
        {"", "the name has no level"},
        {"Caf\xE9", "the name is not UTF-8 text"},
        {"Caf\xC3\xA9", ""},
        {"Bell\x07", "the name holds a control character"},
        {"Del\x7F", "the name holds a control character"},
    };
    for (const auto &[name, problem] : cases)
        EXPECT_EQ(targetNameProblem(name), problem) << name;
}

// The expected paths show what the type numbers select: 1 the contacts folder, 2 the calendar, 3
// the tasks. A path that already starts with its class folder, in whatever case, keeps its own
// spelling and gets no second one.
TEST(ClassFolder, GoesInFrontOrTheLevelsAreFlattened) {
    EwsState state;
    state.settings.ContactsFolderName = "Kontakte";
    state.settings.CalendarFolderName = "Calendar";
    state.settings.TasksFolderName = "Tasks";
    struct Case {
        std::string path;
        int type;
        bool flat;
        std::string result;
    };
    const Case cases[] = {
        {"Friends", 1, false, "Kontakte^Friends"},
        {"kontakte^Friends", 1, false, "kontakte^Friends"},
        {"Trips^2024", 2, false, "Calendar^Trips^2024"},
        {"Chores", 3, false, "Tasks^Chores"},
        {"Work^Team", 1, true, "Work-Team"},
        {"Calendar^A^B", 2, true, "Calendar-A-B"},
    };
    for (const Case &c : cases) {
        // This switch chooses flattening: the "^" between levels becomes "-" and no class folder
        // goes in front, so "Work^Team" gives "Work-Team".
        state.settings.d219 = c.flat;
        // PrefixClassFolder rewrites the path in place, so it works on a copy and the table row
        // stays available for the failure text.
        std::string path = c.path;
        PrefixClassFolder(state, path, c.type);
        EXPECT_EQ(path, c.result) << c.path;
    }
}

TEST(WriterMarks, DraftsAndNotesTargetsAreMarked) {
    test::EngineJob job;
    EwsState state;
    // The folders must be in the table before InitWrite runs, since it takes the target's id from
    // there and no server is at hand.
    for (const char *path : {"Drafts", "Notes", "Inbox"})
        ASSERT_TRUE(AddFolderInfo(state.folders, 0, std::string("id-") + path, "", path, 0, 0, 1));
    auto record = std::make_unique<MessageRecord>();
    (void)record::setText(record->Fields.GroupFolder, "root");
    struct Case {
        const char *name;
        int drafts, notes;
        const char *id;
    };
    // The drafts mark ignores case, the notes mark does not: "notes" still finds the folder but
    // stays unmarked. The rows share one state, so the row after "Notes" also proves that
    // InitWrite clears an old mark.
    const Case cases[] = {
        {"drafts", 1, 0, "id-Drafts"}, {"Notes", 0, 1, "id-Notes"},   {"notes", 0, 0, "id-Notes"},
        {"Inbox", 0, 0, "id-Inbox"},   {"DRAFTS", 1, 0, "id-Drafts"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(InitWrite(state, record.get(), c.name, 0), 0) << c.name;
        EXPECT_EQ(state.target.gDraftsTarget, c.drafts) << c.name;
        EXPECT_EQ(state.target.gNotesTarget, c.notes) << c.name;
        EXPECT_EQ(state.target.gTargetFolderId, c.id) << c.name;
    }
    EXPECT_EQ(CloseWrite(state, 0), 0);
    EXPECT_EQ(CloseWrite(state, 1), 0);
}

TEST(WriterMarks, FakeEwsAndGroupModeOpenNothing) {
    test::EngineJob job;
    EwsState state;
    // A marker value: it survives to the end only if neither InitWrite call below sets a target.
    state.target.gTargetFolderId = "kept";
    state.settings.fakeEws = true;
    // The null record shows that this mode returns before it touches the record.
    EXPECT_EQ(InitWrite(state, nullptr, "Anything", 0), 0);
    state.settings.fakeEws = false;
    state.settings.gGroupId = "group-1";
    auto record = std::make_unique<MessageRecord>();
    (void)record::setText(record->Fields.GroupFolder, "Old/Sub");
    EXPECT_EQ(InitWrite(state, record.get(), "Anything", 0), 0);
    EXPECT_EQ(std::string(record::text(record->Fields.GroupFolder)), "Old^Sub") << "a \"/\" is a level";
    EXPECT_EQ(state.target.gTargetFolderId, "kept");
}

TEST(ReadSide, InitReadHandsOnTheRootName) {
    EwsState state;
    auto record = std::make_unique<MessageRecord>();
    EXPECT_EQ(InitRead(state, record.get()), 0);
    EXPECT_EQ(std::string(record::text(record->Fields.GroupFolder)), "root");
    // With no group name set, the root name was "root"; a set name replaces it in the same record.
    state.settings.gGroupName = "Old Mail";
    EXPECT_EQ(InitRead(state, record.get()), 0);
    EXPECT_EQ(std::string(record::text(record->Fields.GroupFolder)), "Old Mail");
}

} // namespace
} // namespace qp::ews
