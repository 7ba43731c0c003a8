// The connector's state of this loaded library.
#include "connectors/ews/ews_state.h"

#ifdef QP_TEST_BUILD
#include "platform/test_clock.h"
#endif

namespace qp::ews {

namespace {

EwsState &makeState() {
#ifdef QP_TEST_BUILD
    // A plug-in under test runs its waits on the environment's clock.
    (void)platform::installTestClockFromEnvironment();
#endif
    static EwsState state;
    return state;
}

} // namespace

EwsState &ewsState() {
    static EwsState &state = makeState();
    return state;
}

} // namespace qp::ews
