// The tests' certificate authority, made once per test program with
// openssl (make_test_ca.py) in a temporary folder: the CA's certificate, a
// server certificate for 127.0.0.1 and localhost, and one for another host
// name only (other.example).
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace qp::test {

class TestCa {
public:
    // False when the CA could not be made; why() says why.
    bool ready() const { return ready_; }
    const std::string &why() const { return why_; }

    std::string caFile() const { return folder_.file("ca.pem"); }
    std::string serverCertificate() const { return folder_.file("server.pem"); }
    std::string serverKey() const { return folder_.file("server.key"); }
    std::string otherCertificate() const { return folder_.file("other.pem"); }
    std::string otherKey() const { return folder_.file("other.key"); }

private:
    friend const TestCa &testCa();
    TestCa();
    TempDir folder_;
    bool ready_ = false;
    std::string why_;
};

// The program's one test CA, made on first use.
const TestCa &testCa();

// The folder of the kit's scripts (tests/servers in the source tree).
std::string serversFolder();

} // namespace qp::test
