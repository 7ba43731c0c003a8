// The Graph mail writer's note of the message in flight against the Graph
// fake, the writer's state pointed at it by hand: a message a killed run
// left noted while its attachments were added is deleted and made again
// whole, and one left noted before its create was answered is found and
// not made again, also when another message comes to the writer first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/graph_message_journal.h"
#include "connectors/ews/graph_message_writer.h"
#include "connectors/ews/tests/graph_fixture.h"
#include "platform/filetime.h"

namespace qp::ews::test {
namespace {

class GraphMessageRerun : public GraphFixture {
protected:
    int write(const std::string &subject) {
        auto record = std::make_unique<MessageRecord>();
        record->Fields.MessageNumber = 1;
        (void)record::setText(record->Fields.Subject, subject);
        (void)record::setText(record->Fields.MessageId, "<" + subject + "@example.org>");
        SYSTEMTIME when{};
        when.wYear = 2024, when.wMonth = 3, when.wDay = 5, when.wHour = 10;
        FILETIME date{};
        EXPECT_TRUE(platform::systemTimeToFileTime(when, &date));
        record->Fields.MessageDate = date;
        PartRecord part{};
        part.Kind = PartAttachment;
        (void)record::setText(part.Name, "a.txt");
        record->Parts[0] = &part;
        record->Fields.PartCount = 1;
        qp::test::writeFile(record::partFileName(state_.logon.gWorkDir, 1, 0), "attached");
        const int result = WriteGraphMessage(state_, record.get(), state_.logon.gWorkDir);
        record->Parts[0] = nullptr;
        return result;
    }
    std::size_t created(const std::string &subject) {
        std::size_t count = 0;
        for (const auto &request : graph_->requests())
            count += request.method == "POST" && request.path.size() > 9 &&
                     request.path.compare(request.path.size() - 9, 9, "/messages") == 0 &&
                     request.body.find("\"subject\":\"" + subject + "\"") != std::string::npos;
        return count;
    }
};

TEST_F(GraphMessageRerun, ANoteLeftDuringAttachmentsRemakesTheMessageAndOneBeforeTheAnswerFindsIt) {
    if (!std::filesystem::exists(qp::test::serversFolder() +
                                 "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts"))
        GTEST_SKIP() << "the Graph types are not installed (scripts/setup test)";
    qp::test::TempDir kept;
    QP_START_GRAPH(R"(, "created_folder": ")" + kept.path() + "\"");
    state_.target.gGraphTargetFolderId = "inbox";
    ASSERT_EQ(write("partial"), 0) << qp::test::readFile(job_->systemDir() + "qplog.txt");
    EXPECT_FALSE(std::filesystem::exists(graphMessageNotePath(state_))) << "settled";
    std::string id;
    ASSERT_EQ(
        FindGraphMessage(state_, "inbox", "<partial@example.org>", "partial", "2024-03-05T10:00:00.0000+00:00", id),
        StoredItem::Found);

    // A kill while its attachments were added: the next run removes it
    // and makes it again.
    GraphMessageNote note =
        makeGraphMessageNote("inbox", "<partial@example.org>", "partial", "2024-03-05T10:00:00.0000+00:00");
    note.createdId = id;
    ASSERT_TRUE(writeGraphMessageNote(graphMessageNotePath(state_), note));
    ASSERT_EQ(write("partial"), 0);
    std::size_t deletes = 0;
    for (const auto &request : graph_->requests())
        deletes += request.method == "DELETE" && request.path.find(id) != std::string::npos;
    EXPECT_EQ(deletes, 1u);
    EXPECT_EQ(created("partial"), 2u);
    std::string again;
    EXPECT_EQ(
        FindGraphMessage(state_, "inbox", "<partial@example.org>", "partial", "2024-03-05T10:00:00.0000+00:00", again),
        StoredItem::Found);
    EXPECT_NE(again, id) << "the partial one is gone, the new one is found";
    EXPECT_TRUE(logHas("QP Info: message \"partial\" was left without all its attachments by an earlier run; it is "
                       "made again"));

    // A kill before the create's answer: found, not made again.
    note.createdId.clear();
    ASSERT_TRUE(writeGraphMessageNote(graphMessageNotePath(state_), note));
    ASSERT_EQ(write("partial"), 0);
    EXPECT_EQ(created("partial"), 2u);
    EXPECT_TRUE(logHas("QP Info: message \"partial\" is in the target folder already; it is not created again"));
    EXPECT_FALSE(std::filesystem::exists(graphMessageNotePath(state_)));

    // Its note still open when another message comes first (a kill, or a
    // lost answer whose look-up failed): set aside, so that the message,
    // when it comes again, is still found and not made again.
    ASSERT_TRUE(writeGraphMessageNote(graphMessageNotePath(state_), note));
    ASSERT_EQ(write("other"), 0);
    EXPECT_EQ(created("other"), 1u);
    ASSERT_EQ(write("partial"), 0);
    EXPECT_EQ(created("partial"), 2u) << "not made a third time";
    const std::filesystem::path journal = std::filesystem::path(graphMessageNotePath(state_)).parent_path();
    for (const auto &entry : std::filesystem::directory_iterator(journal))
        EXPECT_NE(entry.path().filename().string().rfind("graph-message.txt", 0), 0u) << entry.path() << " is settled";
    for (const auto &request : graph_->requests())
        EXPECT_EQ(request.schemaError, "") << request.body;
    EXPECT_EQ(answerProblems(), "");
}

} // namespace
} // namespace qp::ews::test
