// The run of one folder's item loop made from a ConvertFolder call and a
// reader's choices.
#include <gtest/gtest.h>

#include <string>

#include "connectors/kit/folder_run.h"

namespace qp::connector {
namespace {

int writeNothing(MessageRecord *, char *, char *, int) { return 0; }
int reportNothing(MessageRecord *, char *, int, int *, int *, int *) { return 0; }

TEST(FolderRunTest, CarriesTheCallAndTheReadersChoices) {
    MessageRecord record{};
    char writeText[] = "write";
    char filterText[] = "filter";
    const ConvertFolderArguments call{&record, &writeNothing, writeText, filterText, 2048, &reportNothing};
    char workDir[] = "/work/";

    const FolderRun run = folderRunOf(call, workDir, {.folderName = "Inbox/Sub", .itemLimit = 7, .logUuid = true});
    EXPECT_EQ(run.record, &record);
    EXPECT_EQ(run.writeMsg, &writeNothing);
    EXPECT_EQ(run.writeText, writeText);
    EXPECT_EQ(run.filterText, filterText);
    EXPECT_EQ(run.workDir, workDir);
    EXPECT_EQ(run.statusCallback, &reportNothing);
    EXPECT_EQ(run.folderName, "Inbox/Sub");
    EXPECT_EQ(run.maxAttachSize, 2048);
    EXPECT_EQ(run.itemLimit, 7);
    EXPECT_TRUE(run.logUuid);
}

TEST(FolderRunTest, KeepsTheEngineLimitAndNoUuidMarksUnlessChosen) {
    const ConvertFolderArguments call{};
    const std::string workDir = "/tmp/job/";
    const FolderRun run = folderRunOf(call, workDir, {.folderName = "Calendar"});
    EXPECT_EQ(run.itemLimit, ItemLimit);
    EXPECT_FALSE(run.logUuid);
    // The run reads the reader's own string, not a copy that would die.
    EXPECT_EQ(static_cast<const char *>(run.workDir), workDir.c_str());
    EXPECT_EQ(run.statusCallback, nullptr);
}

} // namespace
} // namespace qp::connector
