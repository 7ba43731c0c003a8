// The tests' certificate authority.
#include "tests/servers/test_ca.h"

namespace qp::test {

// Locates the helper scripts and runs make_test_ca.py once to fill the CA's folder. A failure is
// kept in why_, not retried.
std::string serversFolder() { return sourceDir() + "/tests/servers/"; }

TestCa::TestCa() {
    CommandResult made = runCommand({python3(), serversFolder() + "make_test_ca.py", folder_.path()});
    ready_ = made.exitCode == 0;
    if (!ready_)
        why_ = "cannot make the test CA (is openssl installed?): " + made.output + made.errors;
}

const TestCa &testCa() {
    // A function-local static is built on the first call, even with several threads, and the
    // constructor is private, so others go through testCa().
    static const TestCa ca;
    return ca;
}

} // namespace qp::test
