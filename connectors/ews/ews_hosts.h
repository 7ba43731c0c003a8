// Host names the connector shows or uses as defaults: installation
// settings (settings.conf) whose defaults are the real services' values,
// so tests and sites can change them.
#pragma once

#include <string>

namespace qp::ews {

// The logon dialog's hint for an on-premises Exchange server (tags "EWS"
// and "EWSS").
std::string onPremisesServerHint();
// The host-name pattern of a hosting provider's Exchange service (tag
// "EWSR").
std::string hostedExchangePattern();
// The EWS host of the worldwide Microsoft 365 cloud.
std::string worldwideEwsHost();

} // namespace qp::ews
