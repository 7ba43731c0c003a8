// The test connectors run the reader/writer conformance suite: the file
// reader reads every item kind and stops a folder on 1235; the recording
// writer writes every kind and can be made to fail items.
#include "tests/conformance/conformance.h"
#include "tests/conformance/test_partners.h"

namespace qp::conformance {
namespace {

INSTANTIATE_TEST_SUITE_P(TestConnectors, ReaderConformance,
                         ::testing::Values(ReaderProfile{"FileReader", kFileReaderRow, makeFileStoreSource}),
                         ProfileName());
INSTANTIATE_TEST_SUITE_P(TestConnectors, WriterConformance,
                         ::testing::Values(WriterProfile{"RecordingWriter", kRecordingWriterRow, makeRecordingTarget}),
                         ProfileName());

} // namespace
} // namespace qp::conformance
