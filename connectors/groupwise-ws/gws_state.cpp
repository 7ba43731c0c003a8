// The connector's state of this loaded library.
#include "connectors/groupwise-ws/gws_state.h"

#ifdef QP_TEST_BUILD
#include "platform/test_clock.h"
#endif

namespace qp::gws {

namespace {

GwsState &makeState() {
#ifdef QP_TEST_BUILD
    // A plug-in under test runs its waits on the environment's clock.
    (void)platform::installTestClockFromEnvironment();
#endif
    static GwsState state;
    return state;
}

} // namespace

GwsState &gwsState() {
    static GwsState &state = makeState();
    return state;
}

} // namespace qp::gws
