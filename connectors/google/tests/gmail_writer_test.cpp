// The Gmail writer's refusals that need no server: a mail item without a
// label stops the folder, a record whose part file is missing fails with a
// warning naming the message, before anything is composed or sent.
#include <gtest/gtest.h>

#include <memory>

#include "connectors/google/gmail_writer.h"
#include "qp/codes.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

TEST(GmailWriter, RefusesWithoutALabelOrAPartFile) {
    test::EngineJob job;
    test::TempDir work;
    GoogleState state;
    auto record = std::make_unique<MessageRecord>();
    record::setText(record->Fields.Subject, "Lost parts");
    record::setText(record->Fields.MessageId, "<lost@example.net>");
    EXPECT_EQ(writeItem(state, record.get(), "", work.path(), 1), WriteMsgStopFolder);

    state.writer.gLabelId = "Label_1";
    PartRecord part{};
    part.Kind = PartText;
    part.Size = 10;
    record->Parts[0] = &part;
    record->Fields.PartCount = 1;
    EXPECT_EQ(writeItem(state, record.get(), "", work.path(), 1), WriteMsgItemFailed);
    record->Parts[0] = nullptr;
    record->Fields.PartCount = 0;
    EXPECT_TRUE(job.logHas("QP Warning: message <lost@example.net> 'Lost parts' not stored: its part file " +
                           record::partFileName(work.path(), 0, 0) + " is missing"));
}

// An attachment that cannot go to Drive stays in its message: a
// large-attachment part becomes an ordinary attachment, which the composer
// writes (left as it was it would be dropped), after one line naming it.
TEST(GmailWriter, KeepsAnAttachmentThatCannotGoToDrive) {
    test::EngineJob job;
    test::TempDir work;
    GoogleState state;
    state.logon.gWorkDir = work.path();
    state.writer.gLabelId = "Label_1";
    state.switches.gDetach = true;
    state.switches.gDetachSize = 1;
    auto record = std::make_unique<MessageRecord>();
    record::setText(record->Fields.MessageId, "<big@example.net>");
    PartRecord upload{}, missing{};
    record::setText(upload.Name, "big.iso");
    upload.Kind = PartUpload;
    upload.Size = 10;
    test::writeFile(record::partFileName(work.path(), 0, 0), "0123456789");
    record::setText(missing.Name, "gone.bin");
    missing.Kind = PartAttachment;
    missing.Size = 4096;
    record->Parts[0] = &upload;
    record->Parts[1] = &missing;
    record->Fields.PartCount = 2;
    // No transport: the upload is never answered, and neither is the message.
    EXPECT_EQ(writeItem(state, record.get(), "", work.path(), 1), WriteMsgItemFailed);
    EXPECT_EQ(upload.Kind, PartAttachment);
    EXPECT_EQ(missing.Kind, PartAttachment);
    EXPECT_TRUE(job.logHas("QP Info: unable to upload attachment big.iso, http error 0"));
    EXPECT_TRUE(job.logHas("QP Info: unable to upload attachment gone.bin: its part file " +
                           record::partFileName(work.path(), 0, 1) + " cannot be read"));
    record->Parts[0] = record->Parts[1] = nullptr;
    record->Fields.PartCount = 0;
}

} // namespace
} // namespace qp::google
