// The MIME form of the /SMIME pre-pass under the builder settings of this
// connector: /DEDUP gives a missing Message-ID from the item digest, /D68
// and /EIH change nothing (the headers come from the record, never from the
// header-text part), the boundary carries the migrated marker, and the
// parser's settings stay as they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "connectors/mapi/mime_form.h"
#include "connectors/mapi/mime_writer_settings.h"
#include "connectors/mapi/smime_output.h"
#include "connectors/mapi/tests/record_parts.h"
#include "tests/support/engine_job.h"
#include "toolkit/toolkit_state.h"

namespace qp::exh::test {
namespace {

struct Case {
    const char *name;
    std::function<void(ExhSwitches &)> switches;
    bool messageId; // a "Message-ID:" line is written
};

TEST(QpexhMimeWriterSettings, SwitchesAsATable) {
    const Case cases[] = {
        {"Default", [](ExhSwitches &) {}, false},
        {"Dedup", [](ExhSwitches &s) { s.dedup = true; }, true},
        {"D68ChangesNothing", [](ExhSwitches &s) { s.d68 = true; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qp::test::EngineJob job;
        ExhState state(qp::test::binDir());
        c.switches(state.switches);
        toolkit::ToolkitSettings &settings = toolkit::toolkitState().settings;
        settings.NhsMode = true;
        settings.LogSubjects = true;
        ItemRecord item(job.workDir(), 65001);
        (void)record::setText(item.record->Fields.SenderAddress, "ann@example.com");
        (void)record::setText(item.record->Fields.Subject, "from the record");
        addPart(item, "Internet Headers.txt", PartHeaders,
                "Subject: from the header part\r\nX-Copied: yes\r\nMessage-ID: <copied@example.com>\r\n");
        addPart(item, "Message Text", PartText, "hello\r\n");
        ASSERT_TRUE(writeMimeForm(state, *item.record, item.workDir, "").ok());
        const std::string mime = qp::test::readFile(item.workDir + kMimeFileName);
        EXPECT_NE(mime.find("Subject: from the record\r\n"), std::string::npos) << mime;
        EXPECT_EQ(mime.find("from the header part"), std::string::npos) << mime;
        EXPECT_EQ(mime.find("X-Copied"), std::string::npos) << mime;
        EXPECT_EQ(mime.find("copied@example.com"), std::string::npos) << mime;
        EXPECT_EQ(mime.find("\r\nMessage-ID: <") != std::string::npos, c.messageId) << mime;
        EXPECT_NE(mime.find(MigratedMarkerBoundary "/"), std::string::npos) << mime;
        EXPECT_TRUE(settings.Base64LineBreaks);
        EXPECT_FALSE(settings.Base64LfOnly);
        EXPECT_TRUE(settings.NhsMode);
        EXPECT_TRUE(settings.LogSubjects);
        toolkit::resetToolkitState();
    }
}

} // namespace
} // namespace qp::exh::test
