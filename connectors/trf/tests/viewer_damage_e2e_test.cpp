// The viewer on damaged files: every damaged copy that damage_trf.py makes
// of the viewer's test archive (cut short, bits flipped, ranges zeroed) is
// listed folder by folder, searched and rendered row by row, as are the
// rows of the intact file against each copy (a file that changed under the
// viewer). Nothing may crash or be read past (ASan and UBSan watch), every
// page that renders is a whole page, clean-up leaves the work folder empty,
// and the damage shows as the signature warnings of listing (3), searching
// (2) and rendering (1).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/text_buffer.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/tests/viewer_archive.h"
#include "connectors/trf/viewer_lists.h"
#include "connectors/trf/viewer_render.h"
#include "connectors/trf/viewer_search.h"

namespace qp::trf {
namespace {

TEST(ViewerDamage, DamagedCopiesAreListedSearchedAndRenderedWithWarnings) {
    const auto &archive = viewerArchive();
    qp::test::EngineJob job;
    SessionState state;
    char database[FilePathLimit + 1] = {}, info[256] = {};
    (void)copyToBuffer(database, archive.target->path());
    ASSERT_EQ(logon(state, {archive.target->password().c_str(), database, "", info, 1, 1, 0}), LogonOk);
    state.targetSystem = 0; // as the viewer has it: "(All Messages)" is listed
    loadFolderList(state);
    auto allMessages = [&] {
        for (std::size_t i = 0; i < state.folderList.size(); ++i)
            if (state.folderList[i].name == AllMessagesFolder)
                return static_cast<int>(i);
        return -1;
    };
    ASSERT_EQ(getFolderMsgList(state, allMessages()), 13);
    const std::vector<MessageListEntry> intactRows = state.viewer.messageList;

    const std::string copies = job.systemDir() + "damaged/", page = job.systemDir() + "page.html";
    std::filesystem::create_directories(copies);
    auto made =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/damage_trf.py",
                              archive.target->path(), copies});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    auto renderEveryRow = [&](int rows) {
        for (int row = 0; row < rows; ++row) {
            char subject[SubjectTextBufferSize] = {};
            if (fetchItemText(state, row, page, subject, job.workDir(), 0) == 1) {
                EXPECT_EQ(qp::test::readFile(page).rfind("<html>\n<META http-equiv=\"Content-Security-Policy\"", 0),
                          0u);
            }
            EXPECT_EQ(fetchItemText(state, -1, page, nullptr, job.workDir(), 0), 0);
            EXPECT_TRUE(std::filesystem::is_empty(job.workDir())) << "row " << row;
        }
    };

    std::istringstream names(made.output);
    int variants = 0;
    for (std::string name; std::getline(names, name);) {
        SCOPED_TRACE(name);
        ++variants;
        state.filePath = copies + name;
        state.salvage.reset();
        loadFolderList(state);

        state.viewer.messageList = intactRows;
        renderEveryRow(static_cast<int>(intactRows.size()));

        for (std::size_t i = 0; i < state.folderList.size(); ++i) {
            const int rows = getFolderMsgList(state, static_cast<int>(i));
            for (int row = 0; row < rows; ++row) {
                char party[RowTextBufferSize], title[RowTextBufferSize], date[DateTextBufferSize],
                    size[SizeTextBufferSize];
                int attachments = -1;
                EXPECT_EQ(fetchItemData(state, row, {party, title, date, size, &attachments}, 0), 0);
                EXPECT_GE(attachments, 0);
            }
            if (static_cast<int>(i) == allMessages()) // every item once
                renderEveryRow(rows);
        }
        const int found = searchMessages(state, {"a", 2, true, false, nullptr});
        EXPECT_EQ(static_cast<std::size_t>(found), state.viewer.searchResults.size());
        const int listed = getFolderMsgList(state, allMessages());
        EXPECT_LE(searchMessages(state, {"e", 0, false, false, nullptr}), listed) << "scope 0: the listed rows";
    }
    ASSERT_GT(variants, 50);

    const auto lines = job.logLines();
    for (int kind = 1; kind <= 3; ++kind) {
        const std::string warning = "QP Warning: Invalid message signature (" + std::to_string(kind) + ")";
        EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << warning;
    }
}

} // namespace
} // namespace qp::trf
