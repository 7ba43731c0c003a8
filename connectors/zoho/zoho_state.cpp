// The connector's state of this loaded library.
#include "connectors/zoho/zoho_state.h"

#ifdef QP_TEST_BUILD
#include "platform/test_clock.h"
#endif

namespace qp::zoho {

namespace {

ZohoState &makeState() {
#ifdef QP_TEST_BUILD
    // A plug-in under test runs its waits on the environment's clock.
    (void)platform::installTestClockFromEnvironment();
#endif
    static ZohoState state;
    return state;
}

} // namespace

ZohoState &zohoState() {
    static ZohoState &state = makeState();
    return state;
}

} // namespace qp::zoho
