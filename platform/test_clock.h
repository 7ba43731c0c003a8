// The clock of a plug-in under test. A loaded plug-in has its own copy of
// the platform, so a test cannot hand it a ManualClock; in test builds
// only, the plug-in asks the environment instead: QP_TEST_CLOCK=manual
// makes its clock a ManualClock that starts at the system's present time,
// so that a wait of the plug-in moves its time on at once and a job with
// throttled requests runs without waiting. Release builds do not compile
// this file.
#pragma once

namespace qp::platform {

// Makes a ManualClock the clock in use when the environment variable
// QP_TEST_CLOCK is "manual" and returns true; otherwise changes nothing
// and returns false. The clock lives as long as the program.
bool installTestClockFromEnvironment();

} // namespace qp::platform
