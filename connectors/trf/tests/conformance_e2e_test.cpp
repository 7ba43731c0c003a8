// The Transport File connector runs the conformance cases as a writer and as
// a reader. As a writer it cannot be made to fail an item by its subject, so
// those cases skip; as a reader it goes on with the next item after its
// writer answered 1235.
#include "connectors/trf/tests/transport_file_source.h"
#include "connectors/trf/tests/transport_file_target.h"
#include "tests/conformance/conformance.h"

namespace qp::conformance {
namespace {

INSTANTIATE_TEST_SUITE_P(TransportFile, WriterConformance,
                         ::testing::Values(WriterProfile{"TransportFile", kTransportFileRow, makeTransportFileTarget}),
                         ProfileName());

ReaderProfile transportFileReader() {
    ReaderProfile profile{"TransportFile", kTransportFileRow, makeTransportFileSource};
    profile.afterStopFolder = AfterStopFolder::GoesOn;
    return profile;
}

INSTANTIATE_TEST_SUITE_P(TransportFile, ReaderConformance, ::testing::Values(transportFileReader()), ProfileName());

} // namespace
} // namespace qp::conformance
