// The Transport File writer runs the writer conformance cases. It cannot be
// made to fail an item by its subject, so the failure cases skip.
#include "tests/conformance/conformance.h"
#include "tests/trf/transport_file_target.h"

namespace qp::conformance {
namespace {

INSTANTIATE_TEST_SUITE_P(TransportFile, WriterConformance,
                         ::testing::Values(WriterProfile{"TransportFile", kTransportFileRow, makeTransportFileTarget}),
                         ProfileName());

} // namespace
} // namespace qp::conformance
