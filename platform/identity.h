// Identifiers and names of this machine: version-4 UUIDs from /dev/urandom,
// the host name and its addresses. Tests install a fixed source.
#pragma once

#include <string>
#include <vector>

namespace qp::platform {

class MachineIdentity {
public:
    virtual ~MachineIdentity() = default;
    // A new random UUID, lower-case "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
    virtual std::string newUuid() = 0;
    virtual std::string hostName() const = 0;
    // Numeric addresses of the host name (IPv4 first), without duplicates.
    virtual std::vector<std::string> hostAddresses() const = 0;
};

class SystemIdentity : public MachineIdentity {
public:
    std::string newUuid() override;
    std::string hostName() const override;
    std::vector<std::string> hostAddresses() const override;
};

// Test double: counting UUIDs ("00000000-0000-4000-8000-000000000001", ...)
// and the names it was given.
class FixedIdentity : public MachineIdentity {
public:
    FixedIdentity(std::string host, std::vector<std::string> addresses);
    std::string newUuid() override;
    std::string hostName() const override { return host_; }
    std::vector<std::string> hostAddresses() const override { return addresses_; }

private:
    std::string host_;
    std::vector<std::string> addresses_;
    unsigned long counter_ = 0;
};

MachineIdentity &identity();
// nullptr restores the system identity; the caller keeps ownership.
void setIdentity(MachineIdentity *replacement);

} // namespace qp::platform
