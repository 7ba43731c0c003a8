// The cost of a large body: a 20 MB Unicode text body (10 million
// characters of 100-character lines) streams from the stand-in into its
// part file in reads of 16 KB, the connector's buffers keeping their
// sizes. (The process's peak memory is no measure under the sanitizers,
// whose quarantine keeps what the stand-in's SQLite frees.)
#include <gtest/gtest.h>

#include <string>

#include "connectors/mapi/body_extraction.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"

namespace qp::exh::test {
namespace {

TEST(QpexhBodyCost, TwentyMegabyteBodyStreamsInSixteenKilobyteReads) {
    MapiWorld world;
    constexpr std::size_t kLines = 100000;
    const std::string line = std::string(99, 'z') + "\\n"; // 100 characters in the store
    std::string description = R"({"folders": [{"path": "Inbox", "messages": [{"props": {"0x1000001F": ")";
    description.reserve(kLines * line.size() + 200);
    for (std::size_t i = 0; i < kLines; ++i)
        description += line;
    description += "\"}}]}]}";
    // Loaded by mapisim, in a process of its own.
    const std::string storePath = world.store("large.mst", description);
    description.clear();
    description.shrink_to_fit();

    ConnectorRun run;
    StoreMessages store(run.state, storePath);
    auto item = store.message(0);
    ItemRecord record(run.job.workDir(), 65001);
    const unsigned long reads = mapiCalls("Read");
    ASSERT_EQ(extractBodies(run.state, *record.record, item.get(), record.workDir), BodyResult::Done) << run.logText();
    // 20,000,000 bytes of UTF-16 in reads of 16,384 bytes, and the read that finds the end.
    EXPECT_EQ(mapiCalls("Read") - reads, (kLines * 100 * 2 + 16383) / 16384 + 1);
    // The connector held one chunk at a time: its buffers kept their sizes.
    EXPECT_EQ(run.state.bodies.body.size(), kBodyBufferSize);
    EXPECT_LE(run.state.bodies.line.capacity(), kLineBufferSize + 16);
    EXPECT_LE(run.state.bodies.text.capacity(), 4 * kBodyChunkSize);
    ASSERT_EQ(record::get(record.record->Fields.PartCount), 1);
    // 99 letters and CR LF a line; the body already ends with a line end, so none is added.
    EXPECT_EQ(record::get(record.record->Parts[0]->Size), kLines * 101);
}

} // namespace
} // namespace qp::exh::test
