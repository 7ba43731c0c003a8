// The environment's test clock.
#include "platform/test_clock.h"

#include "platform/clock.h"
#include "platform/environment.h"

namespace qp::platform {

bool installTestClockFromEnvironment() {
    const auto mode = environmentVariable("QP_TEST_CLOCK");
    if (!mode || *mode != "manual")
        return false;
    // Static, because setClock() is given its address. It is built on the first call that gets
    // here; later calls install the same clock.
    static ManualClock manual(SystemClock().nowTicks());
    setClock(&manual);
    return true;
}

} // namespace qp::platform
