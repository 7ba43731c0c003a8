// The test's kill points.
#include "daemon/kill_points.h"

#include <signal.h>

#include <cstdlib>
#include <string>

#include "platform/environment.h"

namespace qp::daemon {

namespace {

// Kills the process at a chosen named point after a chosen number of passes, as set by one
// environment variable that is read on the first use and then kept as a countdown.
struct KillPoint {
    std::string name;
    long remaining = 0;
};

KillPoint &chosenPoint() {
    static KillPoint point = [] {
        KillPoint chosen;
        const std::string text = platform::environmentVariable("QP_TEST_KILL_POINT").value_or("");
        const std::size_t colon = text.find(':');
        chosen.name = text.substr(0, colon);
        // "job-placed:3" gives the name "job-placed" and 3 passes; "job-placed" alone gives 1.
        chosen.remaining = colon == std::string::npos ? 1 : std::strtol(text.c_str() + colon + 1, nullptr, 10);
        return chosen;
    }();
    return point;
}

} // namespace

void killPoint(const char *name) {
#ifndef QP_TEST_KILL_POINTS
    // Release builds never stop themselves.
    (void)name;
    return;
#endif
    KillPoint &point = chosenPoint();
    if (point.name.empty() || point.name != name)
        return;
    // With 3 remaining, the first two passes leave 2 and 1 and the third reaches 0 and kills.
    if (--point.remaining <= 0)
        ::raise(SIGKILL);
}

} // namespace qp::daemon
