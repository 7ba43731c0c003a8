// The connector's state of this loaded library.
#include "connectors/amz/amz_state.h"

#ifdef QP_TEST_BUILD
#include "platform/test_clock.h"
#endif

namespace qp::amz {

namespace {

AmzState &makeState() {
#ifdef QP_TEST_BUILD
    // A plug-in under test runs its waits on the environment's clock.
    (void)platform::installTestClockFromEnvironment();
#endif
    static AmzState state;
    return state;
}

} // namespace

AmzState &amzState() {
    static AmzState &state = makeState();
    return state;
}

} // namespace qp::amz
